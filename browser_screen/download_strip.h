#pragma once

#include "download.h"

#include <gtkmm/box.h>

#include <functional>
#include <memory>
#include <vector>

namespace tessaline {

// The strip above the bottom bar with one line per download of this screen: its name and
// progress with a button to cancel, then what became of it; a line that is over can be dismissed.
// Hidden while it has no line.
class DownloadStrip final : public Gtk::Box {
 public:
  // `finished` hears of each download saved in full.
  explicit DownloadStrip(std::function<void(const Download&)> finished);
  ~DownloadStrip() override;

  void add(std::shared_ptr<Download> download);

 private:
  class Line;
  void dismiss(Line* line);

  std::function<void(const Download&)> finished_;
  std::vector<std::unique_ptr<Line>> lines_;
};

}  // namespace tessaline
