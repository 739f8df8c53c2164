#pragma once

#include "icon_button.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gdkmm/texture.h>
#include <gtkmm/widget.h>
#include <gtkmm/windowcontrols.h>

#include <functional>
#include <memory>

namespace tessaline {

// An image drawn so that one logical unit covers `scale` of its pixels, whatever the screen's
// density: its size is the image's pixel size divided by `scale`, never stretched by the layout.
class ScaledImage final : public Gtk::Widget {
 public:
  ScaledImage(const Glib::RefPtr<Gdk::Texture>& texture, int scale);

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  Glib::RefPtr<Gdk::Texture> texture_;
  int width_;
  int height_;
};

// The red bar across the top: the home button at the start, the site's logo centred in the rest.
// As the window's title bar it also holds the window's controls (close, minimize, maximize),
// on the sides where the desktop's decoration layout puts them.
class TopBar final : public Gtk::Box {
 public:
  enum class WindowControls { without, with };
  explicit TopBar(std::function<void()> home, WindowControls controls = WindowControls::without);

 private:
  static void showOnlyWhenHolding(Gtk::WindowControls& controls);

  std::unique_ptr<Gtk::WindowControls> startControls_;
  std::unique_ptr<Gtk::WindowControls> endControls_;
  IconButton home_;
  Gtk::Box title_;
  ScaledImage logo_;
  Gtk::Label titleText_;
};

}  // namespace tessaline
