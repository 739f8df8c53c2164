#pragma once

#include <gtkmm/window.h>

#include <functional>

namespace tessaline {

// Ctrl+W closes the window, Ctrl+Q calls `quit`, as in every GNOME application. Captured before
// the page, which could otherwise keep them.
void addCloseAndQuitKeys(Gtk::Window& window, std::function<void()> quit);

}  // namespace tessaline
