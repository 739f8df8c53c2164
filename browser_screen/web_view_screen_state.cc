#include "web_view_screen_state.h"

#include <initializer_list>

#include "accessible_name.h"
#include "navigation_policy.h"

#include <gtkmm/eventcontrollermotion.h>

#include <algorithm>

namespace tessaline {

WebViewScreenState::WebViewScreenState(WebViewScreen& screen, const ScreenContext& context)
    : screen_(screen), context_(context),
      topBar_([this] { context_.openHome(); }),
      content_(Gtk::Orientation::VERTICAL),
      offlinePanel_([this] { checkConnectivity(); }),
      // The buttons call the controller directly: they never close the screen, and back and
      // forward do not ask first whether a step is possible.
      bottomBar_([this] { goBack(webViewController); }, [this] { goForward(webViewController); },
                 [this] { reload(webViewController); }),
      permissionBar_(context.permissionAnswers ? context.permissionAnswers : std::make_shared<PermissionAnswers>()),
      handOffBar_(hostOf(context.homeUrl).value_or("")),
      dialogs_([this](bool showing) {
        // The page is held still under its dialog, and has the keyboard back afterwards.
        content_.set_sensitive(!showing);
        if (!showing) takeFocus();
      }) {
  progressBar_.set_name("load-progress");
  progressBar_.add_css_class("load-progress");
  content_.set_name("content-area");
  content_.set_vexpand(true);
  content_.set_hexpand(true);
  content_.append(offlinePanel_);

  siteHost_ = hostOf(context_.homeUrl).value_or("");
  pageOverlay_.set_name("page-area");
  setAccessibleRoleAndName(pageOverlay_, GTK_ACCESSIBLE_ROLE_GROUP, "Zone de la page");
  pageOverlay_.set_child(content_);
  pageOverlay_.add_overlay(linkTarget_);
  pageOverlay_.add_overlay(linkNotice_);
  pageOverlay_.add_overlay(dialogs_);
  // Above the dialogs too: nothing the page raises may hide whose page it is.
  pageOverlay_.add_overlay(fullscreenNotice_);
  setAccessibleName(progressBar_, "Chargement de la page");
  // The screen's column, top to bottom, as the user sees it; the redraw shows and hides its parts.
  topBar_.set_visible(!context_.topBarInWindow);
  for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{&topBar_, &progressBar_, &otherSiteStrip_,
                                                               &permissionBar_, &handOffBar_, &pageOverlay_,
                                                               &downloadStrip_, &findBar_, &bottomBar_}) {
    screen_.append(*part);
  }

  addDesktopShortcuts();
  followLinkTargets();
  watchTopEdge();

  checkConnectivity();
  redraw();
}

WebViewEvents WebViewScreenState::pageEvents(bool inPopup) {
  WebViewEvents events;
  events.decideNavigation = [site = siteHost_, inPopup](const NavigationRequest& request) {
    return decideNavigation(request, site, inPopup);
  };
  // A pop-up may outlive the screen whose page opened it: its downloads join the program's list,
  // which every screen's strip shows, not this screen's.
  events.downloads = context_.downloads;
  return events;
}

void WebViewScreenState::followLinkTargets() {
  // WebKit says nothing when the pointer leaves the page over a link's edge.
  auto motion = Gtk::EventControllerMotion::create();
  motion->signal_leave().connect([this] { linkTarget_.showFor(std::nullopt, siteHost_); });
  content_.add_controller(motion);
}

void WebViewScreenState::setFullscreen(bool fullscreen) {
  barsAside_.setAside(fullscreen);
  if (fullscreen) {
    fullscreenNotice_.showFor(address, siteHost_);
  } else {
    fullscreenNotice_.close();
  }
}

void WebViewScreenState::watchTopEdge() {
  // The notice comes back whenever the pointer reaches the top of a fullscreen page, where a
  // user looks for the bar that is gone. Only arriving there counts: moving along the edge does
  // not keep it up.
  constexpr double kTopEdge = 4.0;
  auto motion = Gtk::EventControllerMotion::create();
  motion->signal_motion().connect([this](double, double y) {
    const bool atTop = y < kTopEdge;
    if (atTop && !pointerAtTop_ && barsAside_.aside()) fullscreenNotice_.showFor(address, siteHost_);
    pointerAtTop_ = atTop;
  });
  motion->signal_leave().connect([this] { pointerAtTop_ = false; });
  content_.add_controller(motion);
}

void WebViewScreenState::applyTitle(const std::string& title) {
  // Screen readers name the screen and the page area after the page; GTK would otherwise give
  // them the toolkit's names for the widgets.
  screen_.setTitle(title.empty() ? "Tessaline" : title);
  if (webView_) {
    const std::string area = title.empty() ? "Page sans titre" : title;
    setAccessibleName(webView_->widget(), area.c_str());
  }
}

WebViewScreenState::~WebViewScreenState() {
  networkChanges_.reset();
  *alive_ = nullptr;
  cancellable_->cancel();
  // The web view may still report while it is taken out and destroyed, and a report schedules a
  // redraw; only once it is gone can no redraw be left behind to run on a freed state.
  if (webView_) {
    content_.remove(webView_->widget());
    webView_.reset();
  }
  pendingRedraw_.disconnect();
}

void WebViewScreenState::redraw() {
  pendingRedraw_.disconnect();
  ++redraws;

  progressBar_.set_fraction(std::clamp(progress, 0.0, 1.0));
  progressBar_.set_visible(progressShown());

  if (webView_ && (!isConnected || webViewInvalidated_)) {
    content_.remove(webView_->widget());
    webView_.reset();
    // A page that goes says nothing more, fullscreen or not.
    setFullscreen(false);
  }
  webViewInvalidated_ = false;
  if (isConnected && !webView_) {
    webView_ = context_.webViews.create(context_.homeUrl, webViewEvents());
    // Named after its page below; a plain widget's name newer GTK would not read.
    setAccessibleRole(webView_->widget(), GTK_ACCESSIBLE_ROLE_GROUP);
    content_.append(webView_->widget());
    applyTitle({});
  }
  offlinePanel_.set_visible(!isConnected);
  if (!webView_) linkTarget_.showFor(std::nullopt, siteHost_);
  otherSiteStrip_.showFor(webView_ ? std::optional<PageAddress>(address) : std::nullopt, siteHost_);
  // There is no page to search while offline.
  if (!isConnected) findBar_.close();
}

WebViewEvents WebViewScreenState::webViewEvents() {
  // The web view never reports after it is destroyed, and this state owns it, so `this` is safe.
  // Where its pages may go and where their downloads show are as for the pop-ups they open.
  WebViewEvents events = pageEvents(false);
  events.created = [this](std::weak_ptr<WebViewController> controller) {
    webViewController = std::move(controller);
  };
  events.loadStarted = [this](const std::optional<std::string>&) {
    dialogs_.pageChanged();
    linkTarget_.showFor(std::nullopt, siteHost_);
    update([this] { progress = 0.1; });
  };
  events.progressChanged = [this](int percent) {
    update([this, percent] { progress = static_cast<double>(percent) / 100.0; });
  };
  events.loadFinished = [this](const std::optional<std::string>&) {
    update([this] { progress = 1.0; });
    // An open find bar searches the new page.
    if (findBar_.isOpen() && !findBar_.text().empty()) find(webViewController, findBar_.text(), FindStep::first);
  };
  // The page may have failed because the network went: if so the offline panel says it better
  // than the error page. Any other answer leaves the error page, which tells what went wrong.
  events.loadFailedForNetwork = [this](const std::string&) { checkConnectivityCalmly(); };
  events.permissionRequested = [this](std::shared_ptr<PermissionRequest> request) {
    permissionBar_.ask(std::move(request));
  };
  events.scriptDialogRequested = [this](std::shared_ptr<ScriptDialogRequest> request) {
    dialogs_.show(std::move(request));
  };
  events.handOffRequested = [this](std::shared_ptr<HandOffRequest> request) { handOffBar_.ask(std::move(request)); };
  events.addressChanged = [this](const PageAddress& page) { update([this, page] { address = page; }); };
  events.popupRequested = [this](PopupRequest& request) {
    if (context_.showPopup) context_.showPopup(request, pageEvents(true));
  };
  events.titleChanged = [this](const std::string& title) { applyTitle(title); };
  events.linkNotOpened = [this] { linkNotice_.show(); };
  events.findResult = [this](const FindResult& result) { findBar_.showResult(result); };
  // The web view has counted the page's requests already (see kPagePrints).
  events.printRequested = [this] { print(webViewController); };
  events.linkHovered = [this](const std::optional<std::string>& url) { linkTarget_.showFor(url, siteHost_); };
  events.fullscreenChanged = [this](bool fullscreen) { setFullscreen(fullscreen); };
  return events;
}

void WebViewScreenState::backRequested(Screen::BackAnswer answer) {
  std::weak_ptr<WebViewScreenState*> alive = alive_;
  canGoBack(webViewController, [alive, answer = std::move(answer)](bool can) {
    auto self = alive.lock();
    if (!self || !*self) return;
    if (can) {
      goBack((*self)->webViewController);
      answer(false);
    } else {
      answer(true);
    }
  });
}

void WebViewScreenState::takeFocus() {
  if (dialogs_.showing() && dialogs_.child_focus(Gtk::DirectionType::TAB_FORWARD)) return;
  // The page first, so that the keyboard scrolls it; the offline panel's button otherwise.
  if (webView_ && webView_->widget().grab_focus()) return;
  screen_.child_focus(Gtk::DirectionType::TAB_FORWARD);
}

}  // namespace tessaline
