#pragma once

#include "connectivity_query.h"
#include "connectivity_watch.h"
#include "push_client.h"
#include "web_view.h"

#include <gtkmm/label.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tessaline::test {

// A connectivity query whose answers the test gives, one pending call at a time, in any order.
class ScriptedConnectivityQuery final : public ConnectivityQuery {
 public:
  struct Pending {
    Glib::RefPtr<Gio::Cancellable> cancellable;
    Done done;
  };

  void query(const Glib::RefPtr<Gio::Cancellable>& cancellable, Done done) override;

  std::size_t pending() const { return pending_.size(); }
  std::size_t asked() const { return asked_; }
  // Answers the oldest (or the index-th oldest) pending call, honouring cancellation as the real
  // query does. An empty answer is a failed query.
  void answer(std::optional<ConnectivityKind> kind, std::size_t index = 0);
  // Answers every call made from now on at once with this kind (asynchronously).
  void answerAutomatically(std::optional<ConnectivityKind> kind) { automatic_ = kind; hasAutomatic_ = true; }

  // A misbehaving back end that answers even after its caller cancelled.
  bool honourCancellation = true;
  // How many calls were cancelled by their caller while still pending.
  std::size_t cancelledPending() const;

 private:
  std::deque<Pending> pending_;
  std::size_t asked_ = 0;
  std::optional<ConnectivityKind> automatic_;
  bool hasAutomatic_ = false;
};

class FakeController final : public WebViewController {
 public:
  void canGoBack(std::function<void(bool)> answer) override;
  void goBack() override { ++backs; }
  void goForward() override { ++forwards; }
  void reload() override { ++reloads; }
  void zoom(Zoom step) override { zoomLevel = nextZoomLevel(zoomLevel, step); }

  bool history = false;
  int backs = 0, forwards = 0, reloads = 0;
  double zoomLevel = 1.0;

  void find(const std::string& text, FindStep step) override { finds.push_back({text, step}); }
  void stopFinding() override { ++findStops; }
  void print() override { ++prints; }
  std::vector<std::pair<std::string, FindStep>> finds;
  int findStops = 0, prints = 0;
};

// A web view that is only a label; the test fires its events by hand.
class FakeWebView final : public WebView {
 public:
  FakeWebView(std::string url, WebViewEvents events);
  ~FakeWebView() override;
  Gtk::Widget& widget() override { return label_; }

  const std::string url;
  WebViewEvents events;
  std::shared_ptr<FakeController> controller = std::make_shared<FakeController>();

 private:
  Gtk::Label label_;
};

class FakeWebViewFactory final : public WebViewFactory {
 public:
  std::unique_ptr<WebView> create(const std::string& url, WebViewEvents events) override;

  // The live web views, oldest first; destroyed ones drop out.
  std::vector<FakeWebView*> live;
  int created = 0;
};

// Passes web views through from another factory, noting every load event they report, as
// reported, and the controller of the latest one. What the program makes of the events (the
// progress) is for the test to read from the program, e.g. in `afterEvent`.
class RecordingFactory final : public WebViewFactory {
 public:
  struct Event {
    enum class Kind { started, progress, finished } kind;
    int percent = -1;  // progress events only
  };

  explicit RecordingFactory(WebViewFactory& real) : real_(&real) {}
  explicit RecordingFactory(std::unique_ptr<WebViewFactory> owned) : owned_(std::move(owned)), real_(owned_.get()) {}

  std::unique_ptr<WebView> create(const std::string& url, WebViewEvents events) override;
  void allowSiteNotifications(const std::string& homeUrl, bool allowed) override {
    real_->allowSiteNotifications(homeUrl, allowed);
  }

  std::vector<Event> events;
  int created = 0;
  int finished = 0;
  std::weak_ptr<WebViewController> lastController;
  // Called after each load event has reached the program.
  std::function<void()> afterEvent;

 private:
  std::unique_ptr<WebViewFactory> owned_;
  WebViewFactory* real_;
};

class FakePushClient final : public PushClient {
 public:
  struct Call {
    std::string what;
    bool windowVisible;
  };
  void initialize(const std::string& appId, Completion done) override;
  void requestPermission(bool fallbackToSettings, PermissionAnswer answer) override;

  // Tells, at each call, whether the application's window was already on screen.
  std::function<bool()> windowVisible = [] { return false; };
  bool fail = false;
  std::vector<Call> calls;
  std::string appId;
  std::optional<bool> fallbackToSettings;
};

// A connectivity watch whose announcements the test makes.
class FakeConnectivityWatch final : public ConnectivityWatch {
 public:
  std::unique_ptr<Subscription> subscribe(Changed changed) override;

  // Calls every live subscriber, as a change on the network would.
  void announce();
  std::size_t subscribers() const;

 private:
  std::shared_ptr<std::vector<std::shared_ptr<Changed>>> live_ = std::make_shared<std::vector<std::shared_ptr<Changed>>>();
};

}  // namespace tessaline::test
