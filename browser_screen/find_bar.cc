#include "find_bar.h"

#include "accessible_name.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <gdkmm/clipboard.h>
#include <gtkmm/eventcontrollerkey.h>

#include <utility>

namespace tessaline {

namespace {
constexpr const char* kFieldName = "Rechercher dans la page";
}

std::string findCountText(const FindResult& result) {
  if (result.text.empty()) return {};
  if (result.matches == 0) return "Aucun résultat";
  gchar* text = result.more ? g_strdup_printf("%u sur plus de %u", result.current, result.matches)
                            : g_strdup_printf("%u sur %u", result.current, result.matches);
  std::string shown(text);
  g_free(text);
  return shown;
}

FindBar::FindBar(std::function<void(const std::string&, FindStep)> find, std::function<void()> closed)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 4),
      find_(std::move(find)),
      closed_(std::move(closed)),
      previous_("go-up-symbolic", "Résultat précédent"),
      next_("go-down-symbolic", "Résultat suivant"),
      close_("window-close-symbolic", "Fermer la recherche") {
  set_name("find-bar");
  add_css_class("find-bar");
  set_visible(false);

  entry_.set_name("find-field");
  entry_.set_hexpand(true);
  entry_.property_placeholder_text() = kFieldName;
  setAccessibleName(entry_, kFieldName);
  // Each key typed searches again at once; a page is quick to search and the count should follow
  // the typing.
  entry_.set_search_delay(0);
  entry_.signal_search_changed().connect([this] { find_(text(), FindStep::first); });
  // The count answers one text; once the field says another, it waits for that text's own answer
  // rather than stand beside it.
  entry_.signal_changed().connect([this] {
    if (text() != counted_) count_.set_visible(false);
  });
  entry_.signal_activate().connect([this] { step(FindStep::next); });
  // Each answer selects the page's match, and a page's selection takes the desktop's primary
  // selection, which makes the field drop its own: a Ctrl+A just before an answer came would have
  // the next key add to the text instead of replacing it.
  entry_.get_primary_clipboard()->signal_changed().connect(sigc::mem_fun(*this, &FindBar::primarySelectionChanged));
  entry_.signal_stop_search().connect([this] { close(); });

  // Shift+Enter steps back, as in the desktop's other find bars. The field takes Enter itself, so
  // the key is looked at before it does.
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType state) {
        const bool enter = key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter;
        if (!enter || (state & Gdk::ModifierType::SHIFT_MASK) != Gdk::ModifierType::SHIFT_MASK) return false;
        step(FindStep::previous);
        return true;
      },
      false);
  entry_.add_controller(keys);

  count_.set_name("find-count");
  count_.add_css_class("dim-label");
  count_.set_visible(false);

  previous_.set_name("find-previous");
  next_.set_name("find-next");
  close_.set_name("find-close");
  for (IconButton* button : {&previous_, &next_, &close_}) button->add_css_class("flat");
  previous_.signal_clicked().connect([this] { step(FindStep::previous); });
  next_.signal_clicked().connect([this] { step(FindStep::next); });
  close_.signal_clicked().connect([this] { close(); });

  append(entry_);
  append(count_);
  append(previous_);
  append(next_);
  append(close_);
}

void FindBar::open() {
  set_visible(true);
  entry_.grab_focus();
  entry_.select_region(0, -1);
}

void FindBar::close() {
  if (!isOpen()) return;
  set_visible(false);
  count_.set_visible(false);
  counted_.clear();
  closed_();
}

void FindBar::step(FindStep step) {
  if (!isOpen() || text().empty()) return;
  find_(text(), step);
}

void FindBar::showResult(const FindResult& result) {
  if (result.text != text()) return;
  counted_ = result.text;
  const std::string shown = findCountText(result);
  count_.set_text(shown);
  // An empty label would reach screen readers as an unnamed part.
  count_.set_visible(!shown.empty());
}

std::string FindBar::text() const { return entry_.get_text(); }

void FindBar::primarySelectionChanged() {
  auto* field = GTK_EDITABLE(entry_.gobj());
  const void* owner = gdk_clipboard_get_content(gtk_widget_get_primary_clipboard(GTK_WIDGET(field)));
  int start = 0, end = 0;
  if (gtk_editable_get_selection_bounds(field, &start, &end)) {
    selected_ = Selected{start, end, text()};
    fieldsPrimary_ = owner;
    return;
  }
  // A primary selection that is nobody's, or still the field's, means the user's key or click
  // undid the field's selection, which stays undone.
  const std::optional<Selected> taken = std::exchange(selected_, std::nullopt);
  if (!owner || owner == fieldsPrimary_ || !taken || taken->text != text()) return;
  // While the field has the keyboard the user is selecting nothing in the page: the selection
  // that just took the field's is the search's own, and the field's is given back.
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(field));
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  if (!focus || (focus != GTK_WIDGET(field) && !gtk_widget_is_ancestor(focus, GTK_WIDGET(field)))) return;
  gtk_editable_select_region(field, taken->start, taken->end);
}

}  // namespace tessaline
