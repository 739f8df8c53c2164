#include "screen_stack.h"

#include <glib.h>

#include <algorithm>

namespace tessaline {

ScreenStack::ScreenStack() : self_(std::make_shared<ScreenStack*>(this)) {
  set_transition_type(Gtk::StackTransitionType::NONE);
  set_hexpand(true);
  set_vexpand(true);
}

ScreenStack::~ScreenStack() {
  *self_ = nullptr;
  // When GTK disposes the stack first (its window closed), it has already let go of the screens.
  while (!screens_.empty()) {
    if (gobj()) remove(*screens_.back());
    screens_.pop_back();
  }
}

void ScreenStack::addRoute(const std::string& name, Builder builder) { routes_[name] = std::move(builder); }

void ScreenStack::push(const std::string& route) {
  auto found = routes_.find(route);
  if (found == routes_.end()) {
    g_critical("No screen for route %s", route.c_str());
    return;
  }
  screens_.push_back(found->second());
  Screen& screen = *screens_.back();
  add(screen);
  screen.setTitle(screen.title());
  set_visible_child(screen);
  screen.takeFocus();
}

void ScreenStack::requestBack() {
  Screen* asked = top();
  if (!asked) return;
  std::weak_ptr<ScreenStack*> stack = self_;
  asked->backRequested([stack, asked](bool grant) {
    auto live = stack.lock();
    if (!grant || !live || !*live) return;
    (*live)->pop(asked);
  });
}

void ScreenStack::requestForward() {
  if (Screen* shown = top()) shown->forwardRequested();
}

void ScreenStack::pop(Screen* expectedTop) {
  // A granted answer only counts for the screen that gave it, and only while it is on top; two
  // quick back requests must not close two screens on one screen's word.
  if (top() != expectedTop || screens_.size() <= 1) return;
  std::unique_ptr<Screen> leaving = std::move(screens_.back());
  screens_.pop_back();
  set_visible_child(*screens_.back());
  remove(*leaving);
  screens_.back()->takeFocus();
}

}  // namespace tessaline
