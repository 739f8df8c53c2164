#pragma once

#include <sigc++/connection.h>
#include <webkit/webkit.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "load_failure.h"
#include "web_view.h"

namespace Gtk {
class Widget;
}

namespace tessaline {

class WebKitPageMenu;
class WebKitController;
class WebKitDownloadLimit;
class WebKitNavigation;
class WebKitPageFinder;
class WebKitPageRequests;

// What the user's last input in the page has left the page free to do. Each press of a key, a
// button or a finger renews all of it.
struct UserGestures {
  // A page gets at most one hand-off to the desktop per user input: a click handler that opens
  // mail, then calls, then maps, opens the first only.
  bool handOff = true;
  // Likewise one pop-up per user input: a click that opens a hundred windows opens one.
  bool popup = true;
  // The user's last press in the page, while no download has followed it.
  std::optional<std::chrono::steady_clock::time_point> unspentPress;
};

// The print choices the user made last for this view's page, and the dialog open for it, if any.
struct PrintMemory {
  PrintMemory() = default;
  PrintMemory(const PrintMemory&) = delete;
  PrintMemory& operator=(const PrintMemory&) = delete;
  ~PrintMemory();
  void keep(GtkPrintSettings* settings, GtkPageSetup* pageSetup);

  GtkPrintSettings* settings = nullptr;
  GtkPageSetup* pageSetup = nullptr;
  GtkWindow* openDialog = nullptr;
};

// One WebKit web view as a screen holds it, and the one owner of what the program knows about it:
// the page on screen (what WebKit committed, never the address still being loaded), whether its
// process is gone, a load held back, the address marked for "save as", the print choices, and the
// budget of what the page may do after the user's input and until the user's next step. Every
// decision about whose page is on screen asks here; the view's requests, navigation, context menu,
// download limit and finder are its parts.
class WebKitWebViewBackend final : public WebView {
 public:
  WebKitWebViewBackend(WebKitNetworkSession* session, WebKitSettings* settings, WebKitWebView* related,
                       WebViewEvents events);
  ~WebKitWebViewBackend() override;
  WebKitWebViewBackend(const WebKitWebViewBackend&) = delete;
  WebKitWebViewBackend& operator=(const WebKitWebViewBackend&) = delete;

  // The owner of a view of ours while both live, or nullptr (a view WebKit made for itself, or one
  // whose screen has let go of it).
  static WebKitWebViewBackend* of(WebKitWebView* view);

  // Asks for the page; `related` is the view this one was made related to, if any.
  void start(const std::string& url, WebKitWebView* related);
  // As start(), with the page asked for later: see takeHeldLoad().
  void startHeld(const std::string& url);
  // For a view WebKit loads by itself (a pop-up): reports its controller without loading.
  void startLoaded();
  // The address held by startHeld(), once.
  std::optional<std::string> takeHeldLoad();

  Gtk::Widget& widget() override { return *widget_; }
  WebKitWebView* view() const { return view_; }
  const WebViewEvents& events() const { return events_; }

  // The page on screen: the address WebKit last committed (or moved to within the same document)
  // and its origin. A load that has not committed changes nothing here.
  const PageAddress& page() const { return page_; }
  // Marks a web process that died and has not been started again. A new view must not be related
  // to it: it would be tied to a process that is gone, and the dead view's own reload would then
  // wait on the new view's process for good.
  bool processGone() const { return processGone_; }

  UserGestures& gestures() { return gestures_; }
  // The user's own step towards another page: a link or control of the page followed with the
  // user's gesture, back, forward or reload from the bars or the keys, a new screen's first page.
  // The next page to commit starts afresh what a page may do by itself (its free download, its
  // print dialogs); a page that reloads itself, or moves on without the user, carries its count
  // along, and so does a refusal the user gave it.
  void userStartsPage() { userStep_ = true; }
  // The user's step led to no page after all: it turned into a download.
  void userStepEnded() { userStep_ = false; }
  // Whether the page may open one more print dialog by itself (see kPagePrints); spends it if so.
  bool spendPagePrint();

  // A pop-up's opener, while its view lives; nullptr for a screen's own view.
  void setOpener(WebKitWebView* opener);
  WebKitWebViewBackend* opener() const;
  WebKitWebView* openerView() const;
  bool isPopup() const { return popup_; }
  WebKitPageRequests& requests() { return *pageRequests_; }
  WebKitDownloadLimit& downloadLimit() { return *downloadLimit_; }
  PrintMemory& printMemory() { return print_; }

  // The user asked, through the context menu, to choose where this address is saved: the next
  // download of it from this view asks where. takeSaveAs() answers once per mark.
  void markSaveAs(std::string url) { saveAs_ = std::move(url); }
  bool takeSaveAs(const std::string& url);

 private:
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer data);
  static void onUriChanged(WebKitWebView* view, GParamSpec*, gpointer data);

  // The program's page instead of WebKit's, and no exception is ever made for the certificate: there
  // is no way past.
  static gboolean onTlsFailed(WebKitWebView* view, gchar* uri, GTlsCertificate*, GTlsCertificateFlags flags,
                              gpointer data);

  // In place of the failed page and at its address, as WebKit shows its own: the history holds the
  // address the user tried, back leaves it and reload tries it again.
  void showFailure(LoadFailure failure, const std::string& url);
  static void onProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
  static void onHistoryMoved(gpointer data);
  static void onResponsiveness(gpointer data);
  static void onProgress(WebKitWebView* view, GParamSpec*, gpointer data);
  static void onTitle(WebKitWebView* view, GParamSpec*, gpointer data);

  // The page's window.print(): the screen decides, and the dialog, if any, is opened through the
  // controller like the user's own request, so WebKit's built-in dialog never shows.
  static gboolean onPrint(WebKitWebView*, WebKitPrintOperation*, gpointer data);
  static void onMouseTarget(WebKitWebView*, WebKitHitTestResult* target, guint, gpointer data);

  // WebKit's own handling goes on: it makes the window fullscreen and back.
  static gboolean onEnterFullscreen(WebKitWebView*, gpointer data);
  static gboolean onLeaveFullscreen(WebKitWebView*, gpointer data);
  void reportFullscreen(bool fullscreen);

  void commit();
  void reportPage();
  void askPageForOrigin();
  void watchInput();

  WebViewEvents events_;
  std::optional<std::string> hovered_;
  sigc::connection pendingFailure_;
  bool fullscreen_ = false;
  WebKitWebView* view_;
  Gtk::Widget* widget_;

  PageAddress page_;
  // A load has started and not committed: the view's address is the one being loaded.
  bool provisional_ = false;
  // The next commit is the program's own page for a failed load, whatever its address.
  bool failurePageComing_ = false;
  // How many times the page on screen changed: an answer about a page's origin counts only for
  // the page it was asked about.
  unsigned pageSerial_ = 0;
  bool processGone_ = false;
  std::optional<std::string> heldLoad_;
  std::optional<std::string> saveAs_;
  UserGestures gestures_;
  bool userStep_ = false;
  unsigned pagePrints_ = 0;
  bool popup_ = false;
  GWeakRef opener_;
  PrintMemory print_;
  GtkEventController* inputController_ = nullptr;

  std::shared_ptr<WebKitController> controller_;
  std::unique_ptr<WebKitPageRequests> pageRequests_;
  std::unique_ptr<WebKitDownloadLimit> downloadLimit_;
  std::unique_ptr<WebKitNavigation> navigation_;
  std::unique_ptr<WebKitPageMenu> pageMenu_;
  std::unique_ptr<WebKitPageFinder> finder_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tessaline
