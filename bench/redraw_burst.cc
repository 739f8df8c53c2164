// How much of the UI process a stream of load-progress events costs the browser screen, with a web
// view that is only a label so that the engine's own work is left out. Prints one line per way of
// delivering the events:
//
//   burst:  all events at once, then the main context drained (what the screen coalesces)
//   turns:  one event per main-loop turn, each followed by a drain (no coalescing possible)
//
// with the CPU time the process used (getrusage), the redraws the screen made and the web views
// it created, which must stay at one: a progress event must never rebuild the page.
//
//   tessaline-bench-redraw-burst [EVENTS]

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "connectivity_query.h"
#include "resources.h"
#include "web_view.h"
#include "web_view_screen.h"

namespace {

using namespace tessaline;

// Always connected, answered from the main loop as the real query is.
class ConnectedQuery final : public ConnectivityQuery {
 public:
  void query(const Glib::RefPtr<Gio::Cancellable>& cancellable, Done done) override {
    Glib::signal_idle().connect_once([cancellable, done = std::move(done)] {
      if (!cancellable || !cancellable->is_cancelled()) done(ConnectivityKind::wifi);
    });
  }
};

class InertController final : public WebViewController {
 public:
  void canGoBack(std::function<void(bool)> answer) override {
    Glib::signal_idle().connect_once([answer = std::move(answer)] { answer(false); });
  }
  void goBack() override {}
  void goForward() override {}
  void reload() override {}
  void zoom(Zoom) override {}
  void find(const std::string&, FindStep) override {}
  void stopFinding() override {}
  void print() override {}
};

class LabelWebView final : public WebView {
 public:
  LabelWebView(const std::string& url, WebViewEvents events) : events(std::move(events)), label_(url) {}
  Gtk::Widget& widget() override { return label_; }

  WebViewEvents events;
  std::shared_ptr<InertController> controller = std::make_shared<InertController>();

 private:
  Gtk::Label label_;
};

class CountingFactory final : public WebViewFactory {
 public:
  std::unique_ptr<WebView> create(const std::string& url, WebViewEvents events) override {
    ++created;
    auto view = std::make_unique<LabelWebView>(url, std::move(events));
    latest = view.get();
    if (latest->events.created) latest->events.created(latest->controller);
    return view;
  }

  int created = 0;
  LabelWebView* latest = nullptr;
};

void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs the main loop for a while, so that a frame the events asked for is really laid out and
// painted; the waiting itself costs no CPU time.
void settle(std::chrono::milliseconds period) {
  bool done = false;
  auto timer = Glib::signal_timeout().connect(
      [&done] {
        done = true;
        return false;
      },
      static_cast<unsigned>(period.count()));
  while (!done) g_main_context_iteration(nullptr, TRUE);
  drain();
}

double cpuMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Result {
  double cpuMs;
  double wallMs;
  unsigned redraws;
};

template <typename Deliver>
Result measure(WebViewScreen& screen, Deliver deliver) {
  const unsigned redrawsBefore = screen.redrawCount();
  const double cpuBefore = cpuMilliseconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  deliver();
  drain();
  settle(std::chrono::milliseconds(50));
  const double cpu = cpuMilliseconds() - cpuBefore;
  const double wall =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore).count();
  return {cpu, wall, screen.redrawCount() - redrawsBefore};
}

}  // namespace

int main(int argc, char* argv[]) {
  const int events = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (events <= 0) {
    std::fprintf(stderr, "usage: %s [EVENTS]\n", argv[0]);
    return 2;
  }
  gtk_init();
  Gtk::init_gtkmm_internals();
  installStyleSheet();

  ConnectedQuery connectivity;
  CountingFactory webViews;
  int homes = 0;
  Gtk::Window window;
  window.set_default_size(420, 820);
  auto screen = std::make_unique<WebViewScreen>(
      ScreenContext{connectivity, webViews, "https://site.example/app-home/", [&homes] { ++homes; }, [] {}});
  window.set_child(*screen);
  window.present();
  // The first frames (style, icons, layout of the bars) are start-up, not the cost measured here.
  settle(std::chrono::milliseconds(300));
  if (!webViews.latest) {
    std::fprintf(stderr, "tessaline-bench-redraw-burst: the screen made no web view\n");
    return 1;
  }

  auto fire = [&webViews](int i) {
    // The view the screen holds now, in case an event made it replace the first one.
    webViews.latest->events.progressChanged(i % 100);
  };
  const Result burst = measure(*screen, [&] {
    for (int i = 0; i < events; ++i) fire(i);
  });
  const Result turns = measure(*screen, [&] {
    for (int i = 0; i < events; ++i) {
      fire(i);
      drain();
    }
  });

  for (const auto& [name, result] : {std::pair{"burst", burst}, std::pair{"turns", turns}}) {
    std::printf("%s events=%d cpu_ms=%.2f wall_ms=%.2f redraws=%u web_views=%d\n", name, events, result.cpuMs,
                result.wallMs, result.redraws, webViews.created);
  }
  window.unset_child();
  screen.reset();
  drain();
  return 0;
}
