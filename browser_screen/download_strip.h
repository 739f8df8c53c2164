#pragma once

#include "download.h"
#include "download_list.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace tessaline {

// The strip above the bottom bar with one line per download of the program's list, whichever
// window it came from: its name and progress with a button to cancel, then what became of it; a
// line that is over can be dismissed, a failed one started again, and a finished one leaves by
// itself a few seconds after, unless the pointer or the keyboard is on it. Dismissing a line takes
// the download off the list, and so off every screen's strip. It shows the first few lines and
// counts the others, so that no number of downloads makes the window taller. Hidden while it has
// no line.
class DownloadStrip final : public Gtk::Box {
 public:
  // Without a list the strip stays empty.
  explicit DownloadStrip(std::shared_ptr<DownloadList> downloads);
  ~DownloadStrip() override;

  // Whether it has a line to show.
  bool hasLines() const { return shown_ > 0; }

  static constexpr std::size_t kShownLines = 3;

 private:
  class Line;
  void add(std::shared_ptr<Download> download);
  void removed(const Download& download);
  void layOut();

  std::shared_ptr<DownloadList> downloads_;
  std::vector<std::unique_ptr<Line>> lines_;
  Gtk::Box lineBox_{Gtk::Orientation::VERTICAL};
  Gtk::Label more_;
  std::size_t shown_ = 0;
  sigc::connection added_;
  sigc::connection removed_;
};

}  // namespace tessaline
