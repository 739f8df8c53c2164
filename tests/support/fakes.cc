/*
 * Plays the program's connectivity, web view and push back ends in tests, so that the test settles
 * what they answer. Pending calls, live views and recorded events sit in containers the test can
 * inspect. Several answers go through an idle call, so they arrive only once the main loop runs,
 * after the asking call has returned.
 */
#include "fakes.h"

#include <glibmm/main.h>

#include <algorithm>

namespace tessaline::test {

void ScriptedConnectivityQuery::query(const Glib::RefPtr<Gio::Cancellable>& cancellable, Done done) {
  ++asked_;
  pending_.push_back({cancellable, std::move(done)});
  if (hasAutomatic_) {
    // Answers the oldest pending call, which need not be the one that queued this. The query
    // object must live until the idle call has run.
    Glib::signal_idle().connect_once([this] {
      if (!pending_.empty()) answer(automatic_);
    });
  }
}

void ScriptedConnectivityQuery::answer(std::optional<ConnectivityKind> kind, std::size_t index) {
  if (index >= pending_.size()) return;
  // Taken out of the queue before `done` runs, so a callback may start another query.
  Pending call = std::move(pending_[index]);
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
  // A cancelled call still leaves the queue, only without its callback.
  if (honourCancellation && call.cancellable && call.cancellable->is_cancelled()) return;
  call.done(kind);
}

std::size_t ScriptedConnectivityQuery::cancelledPending() const {
  return static_cast<std::size_t>(std::count_if(pending_.begin(), pending_.end(), [](const Pending& p) {
    return p.cancellable && p.cancellable->is_cancelled();
  }));
}

// `history` is read now; changing it before the loop runs does not alter this answer.
void FakeController::canGoBack(std::function<void(bool)> answer) {
  Glib::signal_idle().connect_once([answer = std::move(answer), can = history] { answer(can); });
}

// In the initializers a bare `url` is the parameter, already moved from, so the label reads the
// member, which is declared before it.
FakeWebView::FakeWebView(std::string url, WebViewEvents events)
    : url(std::move(url)), events(std::move(events)), label_(this->url) {
  label_.set_name("fake-web-view");
}

FakeWebView::~FakeWebView() = default;

std::unique_ptr<WebView> FakeWebViewFactory::create(const std::string& url, WebViewEvents events) {
  ++created;
  auto view = std::make_unique<FakeWebView>(url, std::move(events));
  FakeWebView* raw = view.get();
  live.push_back(raw);
  if (raw->events.created) raw->events.created(raw->controller);
  // Wrap so the factory learns when the screen drops the view.
  struct Tracked final : WebView {
    std::unique_ptr<FakeWebView> inner;
    FakeWebViewFactory* factory;
    // Runs before `inner` is destroyed, so the pointer looked up is still valid. The factory must
    // outlive its views.
    ~Tracked() override {
      auto& l = factory->live;
      l.erase(std::remove(l.begin(), l.end(), inner.get()), l.end());
    }
    Gtk::Widget& widget() override { return inner->widget(); }
  };
  auto tracked = std::make_unique<Tracked>();
  tracked->inner = std::move(view);
  tracked->factory = this;
  return tracked;
}

// Each load event is recorded, then passed to the program, then followed by afterEvent. The
// wrapped handlers are called untested, so the caller must set them.
std::unique_ptr<WebView> RecordingFactory::create(const std::string& url, WebViewEvents events) {
  ++created;
  WebViewEvents recorded = events;
  recorded.created = [this, inner = events.created](std::weak_ptr<WebViewController> controller) {
    lastController = controller;
    inner(controller);
  };
  recorded.loadStarted = [this, inner = events.loadStarted](const std::optional<std::string>& uri) {
    this->events.push_back({Event::Kind::started});
    inner(uri);
    if (afterEvent) afterEvent();
  };
  recorded.progressChanged = [this, inner = events.progressChanged](int percent) {
    this->events.push_back({Event::Kind::progress, percent});
    inner(percent);
    if (afterEvent) afterEvent();
  };
  recorded.loadFinished = [this, inner = events.loadFinished](const std::optional<std::string>& uri) {
    this->events.push_back({Event::Kind::finished});
    ++finished;
    inner(uri);
    if (afterEvent) afterEvent();
  };
  return real_->create(url, std::move(recorded));
}

void FakePushClient::initialize(const std::string& id, Completion done) {
  calls.push_back({"initialize", windowVisible()});
  appId = id;
  const bool failing = fail;
  Glib::signal_idle().connect_once([done = std::move(done), failing] {
    done(failing ? std::optional<std::string>("push service unreachable") : std::nullopt);
  });
}

void FakePushClient::requestPermission(bool fallback, PermissionAnswer answer) {
  calls.push_back({"requestPermission", windowVisible()});
  fallbackToSettings = fallback;
  const bool failing = fail;
  Glib::signal_idle().connect_once([answer = std::move(answer), failing] { answer(!failing); });
}

std::unique_ptr<ConnectivityWatch::Subscription> FakeConnectivityWatch::subscribe(Changed changed) {
  struct Ends final : Subscription {
    // Weak, so a subscription may outlive the watch.
    std::weak_ptr<std::vector<std::shared_ptr<Changed>>> live;
    std::shared_ptr<Changed> changed;
    ~Ends() override {
      if (auto l = live.lock()) l->erase(std::remove(l->begin(), l->end(), changed), l->end());
    }
  };
  auto ends = std::make_unique<Ends>();
  ends->live = live_;
  // Functions cannot be compared, so the shared pointer's identity tells subscribers apart.
  ends->changed = std::make_shared<Changed>(std::move(changed));
  live_->push_back(ends->changed);
  return ends;
}

void FakeConnectivityWatch::announce() {
  // Walks a copy, as a callback may add or end subscriptions: one ended during the round is
  // skipped, one added waits for the next.
  const auto now = *live_;
  for (const auto& changed : now) {
    if (std::find(live_->begin(), live_->end(), changed) != live_->end()) (*changed)();
  }
}

std::size_t FakeConnectivityWatch::subscribers() const { return live_->size(); }

}  // namespace tessaline::test
