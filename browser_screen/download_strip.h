#pragma once

#include "download.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace tessaline {

// The strip above the bottom bar with one line per download of this screen: its name and
// progress with a button to cancel, then what became of it; a line that is over can be dismissed,
// a failed one started again, and a finished one leaves by itself a few seconds after, unless the
// pointer or the keyboard is on it. It shows the first few lines and counts the others, so that
// no number of downloads makes the window taller. Hidden while it has no line.
class DownloadStrip final : public Gtk::Box {
 public:
  // `finished` hears of each download saved in full.
  explicit DownloadStrip(std::function<void(const Download&)> finished);
  ~DownloadStrip() override;

  void add(std::shared_ptr<Download> download);
  // Whether a line is left to show. The strip's own parts are there even when it has none, so
  // having children says nothing.
  bool hasLines() const;

  static constexpr std::size_t kShownLines = 3;

 private:
  class Line;
  void dismiss(Line* line);
  void layOut();

  std::function<void(const Download&)> finished_;
  std::vector<std::unique_ptr<Line>> lines_;
  Gtk::Box lineBox_{Gtk::Orientation::VERTICAL};
  Gtk::Label more_;
};

}  // namespace tessaline
