#include "widget_tree.h"

#include <gtk/gtk.h>

namespace tessaline::test {

Gtk::Widget* findByName(Gtk::Widget& root, const std::string& name) {
  if (root.get_name().raw() == name) return &root;
  for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (Gtk::Widget* found = findByName(*child, name)) return found;
  }
  return nullptr;
}

std::vector<Gtk::Widget*> findAllByName(Gtk::Widget& root, const std::string& name) {
  std::vector<Gtk::Widget*> found;
  if (root.get_name().raw() == name) found.push_back(&root);
  for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    auto more = findAllByName(*child, name);
    found.insert(found.end(), more.begin(), more.end());
  }
  return found;
}

std::vector<Gtk::Widget*> findByType(Gtk::Widget& root, GType type) {
  std::vector<Gtk::Widget*> found;
  if (G_TYPE_CHECK_INSTANCE_TYPE(root.gobj(), type)) found.push_back(&root);
  for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    auto more = findByType(*child, type);
    found.insert(found.end(), more.begin(), more.end());
  }
  return found;
}

bool shownWithin(Gtk::Widget& widget, Gtk::Widget& root) {
  for (Gtk::Widget* w = &widget; w; w = w->get_parent()) {
    if (!w->get_visible()) return false;
    if (w == &root) return true;
  }
  return false;
}

std::vector<std::string> visibleLabels(Gtk::Widget& root) {
  std::vector<std::string> texts;
  for (Gtk::Widget* w : findByType(root, GTK_TYPE_LABEL)) {
    if (shownWithin(*w, root)) texts.push_back(gtk_label_get_text(GTK_LABEL(w->gobj())));
  }
  return texts;
}

void click(Gtk::Widget& button) {
  g_return_if_fail(GTK_IS_BUTTON(button.gobj()));
  g_signal_emit_by_name(button.gobj(), "clicked");
}

}  // namespace tessaline::test
