#pragma once

#include <gtkmm/layoutmanager.h>

#include <vector>

namespace tessaline {

struct ChildSize {
  int width = 0;
  int height = 0;
};

struct ChildPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct ButtonRowArrangement {
  bool row = true;
  std::vector<ChildPlace> places;
  int width = 0;   // the space the arrangement itself covers
  int height = 0;
};

// Where the children go in `available` width: one row, centred, `spacing` apart, when it fits;
// otherwise one column aligned to the start edge, with no gap.
ButtonRowArrangement arrangeButtonRow(int available, const std::vector<ChildSize>& children, int spacing);

// Lays out a container's children with arrangeButtonRow, from their natural sizes.
class ButtonRowLayout final : public Gtk::LayoutManager {
 public:
  static Glib::RefPtr<ButtonRowLayout> create(int spacing);

 protected:
  explicit ButtonRowLayout(int spacing);
  Gtk::SizeRequestMode get_request_mode_vfunc(const Gtk::Widget& widget) const override;
  void measure_vfunc(const Gtk::Widget& widget, Gtk::Orientation orientation, int for_size, int& minimum,
                     int& natural, int& minimum_baseline, int& natural_baseline) const override;
  void allocate_vfunc(const Gtk::Widget& widget, int width, int height, int baseline) override;

 private:
  int spacing_;
};

}  // namespace tessaline
