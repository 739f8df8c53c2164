#include "web_view_screen.h"

#include "accessible_name.h"
#include "bars_aside.h"
#include "bottom_bar.h"
#include "connectivity_query.h"
#include "connectivity_watch.h"
#include "desktop_launcher.h"
#include "download_strip.h"
#include "find_bar.h"
#include "link_notice.h"
#include "link_target_label.h"
#include "navigation_policy.h"
#include "offline_panel.h"
#include "other_site_strip.h"
#include "permission_bar.h"
#include "script_dialog_overlay.h"
#include "top_bar.h"
#include "web_view.h"

#include <giomm/cancellable.h>
#include <glibmm/main.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/overlay.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/shortcutcontroller.h>

#include <algorithm>

namespace tessaline {

// Everything about a browser screen that changes while it lives. Changes to `progress` and
// `isConnected` go through update(), which schedules one redraw; the redraw makes the widgets
// match the fields.
class WebViewScreenState {
 public:
  WebViewScreenState(WebViewScreen& screen, const ScreenContext& context);
  ~WebViewScreenState();

  void checkConnectivity();
  void backRequested(Screen::BackAnswer answer);
  void takeFocus();

  std::weak_ptr<WebViewController> webViewController;
  double progress = 0.0;
  bool isConnected = true;
  unsigned redraws = 0;

 private:
  template <typename Change>
  void update(Change change);
  void redraw();
  void applyConnectivity(ConnectivityKind kind);
  void checkConnectivityCalmly();
  void followNetworkChanges(bool follow);
  WebViewEvents webViewEvents();
  void addDesktopShortcuts();
  void addPageStrips();
  WebViewEvents pageEvents(bool inPopup);
  void addFindBarAndNames();
  void followLinkTargets();
  void applyTitle(const std::string& title);
  void printForPage();
  bool progressShown() const { return progress < 1.0; }
  bool otherSiteStripShown() {
    otherSiteStrip_.showFor(webView_ ? std::optional<PageAddress>(address) : std::nullopt, siteHost_);
    return otherSiteStrip_.get_visible();
  }

  WebViewScreen& screen_;
  ScreenContext context_;

  TopBar topBar_;
  Gtk::ProgressBar progressBar_;
  Gtk::Box content_;
  OfflinePanel offlinePanel_;
  BottomBar bottomBar_;
  std::unique_ptr<WebView> webView_;

  // Set when the screen went offline, so that the web view is dropped at the next redraw even if
  // a connected answer arrives before that redraw runs: a screen that lost its network starts
  // again at the home page.
  bool webViewInvalidated_ = false;

  sigc::connection pendingRedraw_;
  Glib::RefPtr<Gio::Cancellable> cancellable_ = Gio::Cancellable::create();
  // Lets answers that arrive after the screen has gone find that out without touching it.
  std::shared_ptr<WebViewScreenState*> alive_ = std::make_shared<WebViewScreenState*>(this);

  // Held while the offline panel shows. A network that flaps sends bursts of changes; they cost
  // one check in flight and at most one more after it, which sees the latest state.
  std::unique_ptr<ConnectivityWatch::Subscription> networkChanges_;
  bool calmCheckInFlight_ = false;
  bool calmCheckQueued_ = false;
  PermissionBar permissionBar_;
  ScriptDialogOverlay dialogs_;
  LinkNotice linkNotice_;
  // The page area with the dialogs over it, between the bars.
  Gtk::Overlay pageOverlay_;
  // Where the page is, for the other-site strip; and where the home page is, which is the site.
  PageAddress address;
  std::string siteHost_;
  OtherSiteStrip otherSiteStrip_{[](const std::string& url) { openWithDesktop(url); }};
  DownloadStrip downloadStrip_{[this](const Download& download) {
    if (context_.downloadFinished) context_.downloadFinished(download);
  }};
  FindBar findBar_{[this](const std::string& text, FindStep step) { find(webViewController, text, step); },
                   [this] {
                     stopFinding(webViewController);
                     takeFocus();
                   }};
  // Where the link under the pointer leads, over the page's bottom edge.
  LinkTargetLabel linkTarget_;
  // How many print dialogs the page itself has asked for since it loaded.
  unsigned pagePrints_ = 0;
  // Out of the way while the page shows something fullscreen. The permission bar and the find bar
  // stay: each waits on the user, who must be able to see it to answer.
  BarsAside barsAside_{{
      {&topBar_, [] { return true; }},
      {&progressBar_, [this] { return progressShown(); }},
      {&otherSiteStrip_, [this] { return otherSiteStripShown(); }},
      {&downloadStrip_, [this] { return downloadStrip_.get_first_child() != nullptr; }},
      {&bottomBar_, [] { return true; }},
  }};
};

namespace {
// A page may call window.print() in a loop, and each dialog would come straight back after the
// last one closed; past this many in one page load, the page's requests are ignored and the
// user's own Ctrl+P still prints.
constexpr unsigned kPrintsPerPage = 3;
}  // namespace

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

  screen_.append(topBar_);
  screen_.append(progressBar_);
  screen_.append(permissionBar_);
  pageOverlay_.set_name("page-area");
  setAccessibleRoleAndName(pageOverlay_, GTK_ACCESSIBLE_ROLE_GROUP, "Zone de la page");
  pageOverlay_.set_child(content_);
  pageOverlay_.add_overlay(linkTarget_);
  pageOverlay_.add_overlay(linkNotice_);
  pageOverlay_.add_overlay(dialogs_);
  screen_.append(pageOverlay_);
  screen_.append(bottomBar_);

  addDesktopShortcuts();
  addPageStrips();
  addFindBarAndNames();
  followLinkTargets();

  checkConnectivity();
  redraw();
}

void WebViewScreenState::addPageStrips() {
  siteHost_ = hostOf(context_.homeUrl).value_or("");
  screen_.insert_child_after(otherSiteStrip_, progressBar_);
  screen_.insert_child_after(downloadStrip_, pageOverlay_);
}

WebViewEvents WebViewScreenState::pageEvents(bool inPopup) {
  WebViewEvents events;
  events.decideNavigation = [site = siteHost_, inPopup](const NavigationRequest& request) {
    return decideNavigation(request, site, inPopup);
  };
  // A pop-up may outlive the screen whose page opened it; its downloads are then saved unseen.
  events.downloadStarted = [alive = std::weak_ptr<WebViewScreenState*>(alive_),
                            started = context_.downloadStarted](std::shared_ptr<Download> download) {
    if (started) started(download);
    if (auto self = alive.lock(); self && *self) (*self)->downloadStrip_.add(std::move(download));
  };
  return events;
}

void WebViewScreenState::addDesktopShortcuts() {
  // Captured before the page sees them, as a browser's own keys are: a page cannot take the way
  // back away from the user.
  auto keys = Gtk::ShortcutController::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->set_scope(Gtk::ShortcutScope::LOCAL);
  auto add = [&keys](const char* triggers, std::function<void()> action) {
    keys->add_shortcut(Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string(triggers),
                                             Gtk::CallbackAction::create([action](Gtk::Widget&, const Glib::VariantBase&) {
                                               action();
                                               return true;
                                             })));
  };
  add("<Alt>Left|Back", [this] { context_.requestBack(); });
  add("<Alt>Right|Forward", [this] { goForward(webViewController); });
  add("F5|<Control>r|Reload|Refresh", [this] { reload(webViewController); });
  add("<Alt>Home|HomePage", [this] { context_.openHome(); });
  add("<Control>plus|<Control>equal|<Control>KP_Add", [this] { zoom(webViewController, Zoom::in); });
  add("<Control>minus|<Control>KP_Subtract", [this] { zoom(webViewController, Zoom::out); });
  add("<Control>0|<Control>KP_0", [this] { zoom(webViewController, Zoom::reset); });
  // In the find field, Ctrl+G reaches the bar through here too.
  add("<Control>f|Find", [this] {
    if (isConnected) findBar_.open();
  });
  add("<Control>g|F3", [this] { findBar_.step(FindStep::next); });
  add("<Control><Shift>g|<Shift>F3", [this] { findBar_.step(FindStep::previous); });
  add("<Control>p|Print", [this] { print(webViewController); });
  screen_.add_controller(keys);

  auto wheel = Gtk::EventControllerScroll::create();
  wheel->set_flags(Gtk::EventControllerScroll::Flags::VERTICAL);
  wheel->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  wheel->signal_scroll().connect(
      [this, controller = wheel.get()](double, double dy) {
        if ((controller->get_current_event_state() & Gdk::ModifierType::CONTROL_MASK) != Gdk::ModifierType::CONTROL_MASK ||
            dy == 0) {
          return false;
        }
        zoom(webViewController, dy < 0 ? Zoom::in : Zoom::out);
        return true;
      },
      false);
  screen_.add_controller(wheel);
}

void WebViewScreenState::followLinkTargets() {
  // WebKit says nothing when the pointer leaves the page over a link's edge.
  auto motion = Gtk::EventControllerMotion::create();
  motion->signal_leave().connect([this] { linkTarget_.showFor(std::nullopt, siteHost_); });
  content_.add_controller(motion);
}

void WebViewScreenState::addFindBarAndNames() {
  screen_.insert_child_after(findBar_, downloadStrip_);
  setAccessibleName(progressBar_, "Chargement de la page");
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

void WebViewScreenState::printForPage() {
  if (pagePrints_ >= kPrintsPerPage) {
    g_message("Ignoring the page's request to print: it has asked %u times already", pagePrints_);
    return;
  }
  ++pagePrints_;
  print(webViewController);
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

template <typename Change>
void WebViewScreenState::update(Change change) {
  change();
  // Several updates before the redraw runs still make one redraw, as the toolkit's frame would.
  if (!pendingRedraw_.connected()) {
    pendingRedraw_ = Glib::signal_idle().connect(
        [this] {
          redraw();
          return false;
        },
        Glib::PRIORITY_HIGH_IDLE);
  }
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
    barsAside_.setAside(false);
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
    // A new page: its own print requests count afresh.
    pagePrints_ = 0;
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
  events.addressChanged = [this](const PageAddress& page) { update([this, page] { address = page; }); };
  events.popupRequested = [this](PopupRequest& request) {
    if (context_.showPopup) context_.showPopup(request, pageEvents(true));
  };
  events.titleChanged = [this](const std::string& title) { applyTitle(title); };
  events.linkNotOpened = [this] { linkNotice_.show(); };
  events.findResult = [this](const FindResult& result) { findBar_.showResult(result); };
  events.printRequested = [this] { printForPage(); };
  events.linkHovered = [this](const std::optional<std::string>& url) { linkTarget_.showFor(url, siteHost_); };
  events.fullscreenChanged = [this](bool fullscreen) { barsAside_.setAside(fullscreen); };
  return events;
}

void WebViewScreenState::checkConnectivity() {
  std::weak_ptr<WebViewScreenState*> alive = alive_;
  context_.connectivity.query(cancellable_, [alive](std::optional<ConnectivityKind> kind) {
    auto self = alive.lock();
    if (!self || !*self) return;
    // A failed query has been logged by the query itself and leaves everything as it was.
    if (kind) (*self)->applyConnectivity(*kind);
  });
}

void WebViewScreenState::checkConnectivityCalmly() {
  if (calmCheckInFlight_) {
    calmCheckQueued_ = true;
    return;
  }
  calmCheckInFlight_ = true;
  std::weak_ptr<WebViewScreenState*> alive = alive_;
  context_.connectivity.query(cancellable_, [alive](std::optional<ConnectivityKind> kind) {
    auto self = alive.lock();
    if (!self || !*self) return;
    WebViewScreenState& state = **self;
    state.calmCheckInFlight_ = false;
    if (kind) state.applyConnectivity(*kind);
    if (state.calmCheckQueued_) {
      state.calmCheckQueued_ = false;
      state.checkConnectivityCalmly();
    }
  });
}

void WebViewScreenState::followNetworkChanges(bool follow) {
  if (!follow) {
    networkChanges_.reset();
  } else if (!networkChanges_ && context_.networkChanges) {
    // Only an offline screen listens: going offline while a page shows changes nothing by
    // itself, since dropping the page would lose what the user was reading or typing.
    networkChanges_ = context_.networkChanges->subscribe([this] {
      if (!isConnected) checkConnectivityCalmly();
    });
  }
}

void WebViewScreenState::applyConnectivity(ConnectivityKind kind) {
  update([this, kind] {
    const bool connected = kind != ConnectivityKind::none;
    if (isConnected && !connected) webViewInvalidated_ = true;
    isConnected = connected;
  });
  // At once rather than at the redraw: a change announced right after this answer must not slip
  // between the two.
  followNetworkChanges(!isConnected);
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

WebViewScreen::WebViewScreen(const ScreenContext& context)
    : state_(std::make_unique<WebViewScreenState>(*this, context)) {
  set_name("web-view-screen");
}

WebViewScreen::~WebViewScreen() = default;

void WebViewScreen::backRequested(BackAnswer answer) { state_->backRequested(std::move(answer)); }
void WebViewScreen::forwardRequested() { goForward(state_->webViewController); }
void WebViewScreen::takeFocus() { state_->takeFocus(); }
double WebViewScreen::progress() const { return state_->progress; }
bool WebViewScreen::isConnected() const { return state_->isConnected; }
unsigned WebViewScreen::redrawCount() const { return state_->redraws; }

}  // namespace tessaline
