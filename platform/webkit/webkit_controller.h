#pragma once

#include <glib-object.h>
#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <string>

#include "web_view.h"

typedef struct _WebKitWebView WebKitWebView;

namespace tessaline {

class WebKitPageFinder;

// What the screen asks of one WebKit web view: the user's steps through the history, zoom, find
// and print. A step the page's process does not take, because a script or a dialog loop holds it,
// is taken again in a new process.
class WebKitController final : public WebViewController,
                               public std::enable_shared_from_this<WebKitController> {
 public:
  explicit WebKitController(WebKitWebView* view);
  ~WebKitController() override;

  // Called by the owning web view just before the WebKit object goes away.
  void detach();
  void canGoBack(std::function<void(bool)> answer) override;
  void goBack() override { navigate(Navigation::back); }
  void goForward() override { navigate(Navigation::forward); }
  void reload() override { navigate(Navigation::reload); }
  // The screen's first page, asked for as the user's step. In the process it shares with `related`,
  // that view's page may be holding it (a script that spins): WebKit then starts nothing and flags
  // nothing for the new page, which would stay blank. A page that has not started a few seconds
  // later, while `related` does not answer either, is opened afresh in a new process; a slow
  // process that still answers is waited for.
  void open(const std::string& url, WebKitWebView* related);
  void zoom(Zoom step) override;
  void find(const std::string& text, FindStep step) override;
  void stopFinding() override;
  void print() override;
  void setFinder(WebKitPageFinder* finder) { finder_ = finder; }

  // Called by the owning web view when the page's process shows that it took the user's step: a
  // load started or ended (failed loads end too), or the history moved without one, as a step
  // within the same document does.
  void stepTaken() { disarm(); }

  // A page that spins in a script never lets its web process take the next navigation, so the
  // user's way out would be dead. WebKit notices such a process a few seconds after it is asked
  // something; if that happens while the user's step waits, the process is ended and the step
  // taken afresh in a new one (the history lives in this process and survives). Screens share
  // the process, so this costs every screen its page: it is done only for a step still waiting.
  // A page that answers the user's navigation with a dialog, again and again, holds its process
  // the same way, and WebKit does not count a process that shows dialogs as unresponsive.
  void pageHoldsNavigation();
  void responsivenessChanged();

 private:
  enum class Navigation { none, back, forward, reload, open };

  static const char* nameOf(Navigation step);
  void navigate(Navigation step);
  void restart(const char* why);
  void disarm();
  void checkOpening();

  // WebKit itself waits three seconds for an answer before it flags a process.
  static constexpr unsigned kUnresponsiveGraceMs = 5000;
  // A page starts within milliseconds in a process that answers.
  static constexpr unsigned kOpenGraceMs = 3000;

  Navigation pending_ = Navigation::none;
  std::string opening_;  // the address open() asks for
  GWeakRef related_;     // the view whose process the opening page shares, while it lives
  sigc::connection stillUnresponsive_;
  WebKitWebView* view_;
  WebKitPageFinder* finder_ = nullptr;
};

}  // namespace tessaline
