#pragma once

#include <functional>
#include <memory>

typedef struct _GtkWindow GtkWindow;

namespace tessaline {

enum class SideButton { back, forward };

// The mouse's back and forward buttons (8 and 9) over one window, taken from the display's event
// stream before GTK sees them, where the display allows it (X11).
//
// GTK takes an implicit grab for the widget under the pointer at any button press, and from GTK
// 4.10 ends it only at the release of a button that the event's state names; on X11 the state
// names buttons 1 to 5 only. A back or forward click would leave the grab behind: hover and the
// next click would go to the widget that was under the pointer, and once that widget leaves the
// screen GTK hands the grab on to its parent. GTK never starts that grab for a button it never
// sees. Elsewhere nothing is taken, and the window's own controllers get the buttons.
class MouseSideButtons {
 public:
  // `pressed` is called on a later main-loop turn, outside the display's event handling.
  MouseSideButtons(GtkWindow* window, std::function<void(SideButton)> pressed);
  ~MouseSideButtons();
  MouseSideButtons(const MouseSideButtons&) = delete;
  MouseSideButtons& operator=(const MouseSideButtons&) = delete;

  // Whether the buttons are taken before GTK on this display.
  bool takenBeforeGtk() const { return handler_ != 0; }

  // What the display's handler shares with this object, and keeps while a press is on its way.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  void* display_ = nullptr;
  unsigned long handler_ = 0;
};

}  // namespace tessaline
