#pragma once

#include <gtkmm/widget.h>

#include <functional>
#include <vector>

namespace tessaline {

// The screen's bars, hidden together while the page shows something fullscreen. A bar that shows
// itself meanwhile (a load starts, a download begins) is hidden again at once; when they come
// back, each shows as its owner says it should by then.
class BarsAside {
 public:
  struct Bar {
    Gtk::Widget* widget;
    // Whether the bar shows now, were it not set aside.
    std::function<bool()> wanted;
  };

  explicit BarsAside(std::vector<Bar> bars);
  ~BarsAside();
  BarsAside(const BarsAside&) = delete;
  BarsAside& operator=(const BarsAside&) = delete;

  void setAside(bool aside);
  bool aside() const { return aside_; }

 private:
  std::vector<Bar> bars_;
  std::vector<sigc::connection> watches_;
  bool aside_ = false;
};

}  // namespace tessaline
