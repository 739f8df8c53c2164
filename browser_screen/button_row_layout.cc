/*
 * Places buttons in one centred row, or in a column when the row is too wide. arrangeButtonRow()
 * is plain arithmetic on sizes; the layout manager feeds it the natural sizes of the children that
 * take part, once to measure and again to allocate, so both steps agree on the form.
 */
#include "button_row_layout.h"

#include <gtkmm/widget.h>

#include <algorithm>

namespace tessaline {

ButtonRowArrangement arrangeButtonRow(int available, const std::vector<ChildSize>& children, int spacing) {
  ButtonRowArrangement result;
  // The size is unsigned: without this return, the count of gaps below would wrap round for an
  // empty list.
  if (children.empty()) return result;

  int rowWidth = spacing * static_cast<int>(children.size() - 1);
  int rowHeight = 0;
  for (const ChildSize& c : children) {
    rowWidth += c.width;
    rowHeight = std::max(rowHeight, c.height);
  }

  if (rowWidth <= available) {
    result.row = true;
    result.width = rowWidth;
    result.height = rowHeight;
    // Three 40x40 children with spacing 8 need 136: in 200 they start at x 32, 80 and 128. In 120
    // they do not fit and become a column 40 wide and 120 high.
    int x = (available - rowWidth) / 2;
    for (const ChildSize& c : children) {
      result.places.push_back({x, (rowHeight - c.height) / 2, c.width, c.height});
      x += c.width + spacing;
    }
    return result;
  }

  result.row = false;
  int y = 0;
  for (const ChildSize& c : children) {
    result.places.push_back({0, y, c.width, c.height});
    y += c.height;
    result.width = std::max(result.width, c.width);
  }
  result.height = y;
  return result;
}

namespace {

std::vector<Gtk::Widget*> shownChildren(const Gtk::Widget& widget) {
  std::vector<Gtk::Widget*> children;
  for (auto* child = const_cast<Gtk::Widget&>(widget).get_first_child(); child; child = child->get_next_sibling()) {
    // A hidden child is left out altogether, so it leaves no gap in the row.
    if (child->should_layout()) children.push_back(child);
  }
  return children;
}

std::vector<ChildSize> naturalSizes(const std::vector<Gtk::Widget*>& children) {
  std::vector<ChildSize> sizes;
  for (Gtk::Widget* child : children) {
    Gtk::Requisition minimum, natural;
    child->get_preferred_size(minimum, natural);
    sizes.push_back({natural.get_width(), natural.get_height()});
  }
  return sizes;
}

}  // namespace

Glib::RefPtr<ButtonRowLayout> ButtonRowLayout::create(int spacing) {
  return Glib::make_refptr_for_instance<ButtonRowLayout>(new ButtonRowLayout(spacing));
}

ButtonRowLayout::ButtonRowLayout(int spacing) : Glib::ObjectBase("TessalineButtonRowLayout"), spacing_(spacing) {}

Gtk::SizeRequestMode ButtonRowLayout::get_request_mode_vfunc(const Gtk::Widget&) const {
  // A narrower width can turn the row into a column, which needs more height.
  return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

void ButtonRowLayout::measure_vfunc(const Gtk::Widget& widget, Gtk::Orientation orientation, int forSize,
                                    int& minimum, int& natural, int& minimumBaseline, int& naturalBaseline) const {
  minimumBaseline = naturalBaseline = -1;
  const auto sizes = naturalSizes(shownChildren(widget));
  // A width that real buttons do not reach, so this gives the single row.
  const ButtonRowArrangement wide = arrangeButtonRow(INT32_MAX / 2, sizes, spacing_);
  if (orientation == Gtk::Orientation::HORIZONTAL) {
    // Narrow enough to stack, wide enough for the widest button; the row is what it wants.
    const ButtonRowArrangement narrow = arrangeButtonRow(0, sizes, spacing_);
    minimum = narrow.width;
    natural = wide.width;
    return;
  }
  // A negative forSize means that no width is set yet; the height is then that of the row.
  const ButtonRowArrangement arranged = forSize < 0 ? wide : arrangeButtonRow(forSize, sizes, spacing_);
  minimum = natural = arranged.height;
}

void ButtonRowLayout::allocate_vfunc(const Gtk::Widget& widget, int width, int height, int) {
  const auto children = shownChildren(widget);
  const ButtonRowArrangement arranged = arrangeButtonRow(width, naturalSizes(children), spacing_);
  // Spare height is split above and below; with too little, the children start at the top edge and
  // not above it.
  const int top = std::max(0, (height - arranged.height) / 2);
  for (std::size_t i = 0; i < children.size(); ++i) {
    // There is one place per child, in the same order, so the index fits both lists.
    const ChildPlace& p = arranged.places[i];
    children[i]->size_allocate(Gtk::Allocation(p.x, top + p.y, p.width, p.height), -1);
  }
}

}  // namespace tessaline
