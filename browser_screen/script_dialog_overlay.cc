/*
 * Puts a page's script dialogs on one reusable card, one at a time, and sends the user's answer
 * back to the request. show() counts and queues a request, showFront() fills the card from the
 * front of the queue, and answer() settles that request and moves on to the next. The count and
 * the silenced flag last until pageChanged(), so a silenced page has its later dialogs cancelled
 * without the card coming up.
 */
#include "script_dialog_overlay.h"

#include "accessible_name.h"

#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/shortcutcontroller.h>

namespace tessaline {

namespace {
constexpr int kSpacing = 10;
constexpr int kMargin = 16;
// A longer message scrolls inside the card, so the buttons stay in reach.
constexpr int kMessageMaxHeight = 320;
// Past this many dialogs in a row from one page, the page is taken to be looping.
constexpr unsigned kDialogsBeforeSilenceOffer = 3;
}  // namespace

ScriptDialogOverlay::ScriptDialogOverlay(std::function<void(bool)> showingChanged)
    : showingChanged_(std::move(showingChanged)),
      card_(Gtk::Orientation::VERTICAL, kSpacing),
      silence_("Empêcher cette page d'ouvrir d'autres dialogues"),
      buttons_(Gtk::Orientation::HORIZONTAL, kSpacing) {
  set_name("script-dialog-overlay");
  add_css_class("script-dialog-backdrop");
  setAccessibleRoleAndName(*this, GTK_ACCESSIBLE_ROLE_GROUP, "Page en attente d'une réponse");
  set_hexpand(true);
  set_vexpand(true);
  // The backdrop takes the pointer so the page under it does not.
  set_can_target(true);
  // Only presses beside the card: one claimed on the card itself would be taken from its buttons
  // and field, which then never hear the click.
  auto swallow = Gtk::GestureClick::create();
  // Button 0 makes the gesture listen to all mouse buttons, not just the primary one.
  swallow->set_button(0);
  // The handler holds a plain pointer to the gesture: a RefPtr captured in the gesture's own
  // signal would keep it alive forever.
  swallow->signal_pressed().connect([this, gesture = swallow.get()](int, double x, double y) {
    Gtk::Widget* picked = pick(x, y);
    const bool onCard = picked && (picked == &card_ || picked->is_ancestor(card_));
    gesture->set_state(onCard ? Gtk::EventSequenceState::DENIED : Gtk::EventSequenceState::CLAIMED);
  });
  add_controller(swallow);

  card_.set_name("script-dialog");
  card_.add_css_class("script-dialog");
  card_.set_halign(Gtk::Align::FILL);
  card_.set_valign(Gtk::Align::CENTER);
  card_.set_hexpand(true);
  card_.set_vexpand(true);
  card_.set_margin(kMargin);
  setAccessibleRoleAndName(card_, GTK_ACCESSIBLE_ROLE_DIALOG, "Dialogue de la page");
  gtk_accessible_update_property(GTK_ACCESSIBLE(card_.gobj()), GTK_ACCESSIBLE_PROPERTY_MODAL, TRUE, -1);

  // The page's texts are shown as they are, never read as markup, and wrapped to any width.
  for (Gtk::Label* label : {&title_, &message_}) {
    label->set_use_markup(false);
    label->set_wrap(true);
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label->set_xalign(0);
    // The tiny natural width keeps a long text from widening the card; the label expands to the
    // width it is given and wraps there.
    label->set_max_width_chars(1);
    label->set_hexpand(true);
  }
  title_.set_name("script-dialog-title");
  title_.add_css_class("heading");
  message_.set_name("script-dialog-message");
  message_.set_selectable(true);
  messageScroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  messageScroller_.set_propagate_natural_height(true);
  messageScroller_.set_max_content_height(kMessageMaxHeight);
  messageScroller_.set_child(message_);
  setAccessibleRoleAndName(messageScroller_, GTK_ACCESSIBLE_ROLE_GROUP, "Message de la page");
  entry_.set_name("script-dialog-entry");
  setAccessibleName(entry_, "Réponse");
  entry_.signal_activate().connect([this] { answer(true); });
  silence_.set_name("script-dialog-silence");
  cancel_.set_name("script-dialog-cancel");
  accept_.set_name("script-dialog-accept");
  accept_.add_css_class("suggested-action");
  cancel_.signal_clicked().connect([this] { answer(false); });
  accept_.signal_clicked().connect([this] { answer(true); });
  buttons_.set_halign(Gtk::Align::END);
  buttons_.append(cancel_);
  buttons_.append(accept_);

  card_.append(title_);
  card_.append(messageScroller_);
  card_.append(entry_);
  card_.append(silence_);
  card_.append(buttons_);
  append(card_);

  auto keys = Gtk::ShortcutController::create();
  // Local scope means Escape is heard while the focus is inside the overlay, which is where
  // showFront() puts it.
  keys->set_scope(Gtk::ShortcutScope::LOCAL);
  keys->add_shortcut(Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string("Escape"),
                                           Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                             answer(false);
                                             return true;
                                           })));
  add_controller(keys);
  set_visible(false);
}

ScriptDialogOverlay::~ScriptDialogOverlay() {
  // Nobody is left to tell while the screen goes.
  showingChanged_ = nullptr;
  cancelAll();
}

// A request that is already answered is dropped uncounted, and one from a silenced page is
// cancelled uncounted.
void ScriptDialogOverlay::show(std::shared_ptr<ScriptDialogRequest> request) {
  if (request->answered()) return;
  if (silenced_) {
    request->cancel();
    return;
  }
  // Counted before showFront() reads it, and waiting dialogs count too: with three queued, the
  // second already comes up with the offer, as the count is 3 by then.
  ++inARow_;
  if (requests_.push(std::move(request))) showFront();
}

void ScriptDialogOverlay::pageChanged() {
  inARow_ = 0;
  silenced_ = false;
}

// The queue is emptied before the first cancel, so showFront() then hides the card unless a cancel
// brought in a new request.
void ScriptDialogOverlay::cancelAll() {
  for (auto& request : requests_.takeAll()) request->cancel();
  showFront();
}

void ScriptDialogOverlay::answer(bool accepted) {
  if (requests_.empty()) return;
  // Read before the request is answered, because a dialog arriving during the answer would make
  // showFront() clear the tick.
  if (silence_.get_visible() && silence_.get_active()) silenced_ = true;
  // Taken off the queue first, so a dialog raised while this one is being answered becomes the new
  // front.
  auto request = requests_.popFront();
  if (accepted) {
    request->accept(entry_.get_text());
  } else {
    request->cancel();
  }
  if (silenced_) {
    cancelAll();
    return;
  }
  showFront();
}

// Runs after a push to an empty queue, an answer, or the front request's dismissal.
// showingChanged_ is called on a change of visibility alone: two queued dialogs answered in turn
// give one true and one false.
void ScriptDialogOverlay::showFront() {
  if (requests_.empty()) {
    if (get_visible()) {
      set_visible(false);
      if (showingChanged_) showingChanged_(false);
    }
    return;
  }
  const ScriptDialogRequest& request = requests_.front();
  const std::string host = request.host().empty() ? std::string("Cette page") : request.host();
  const bool leavePage = request.kind() == ScriptDialogKind::leavePage;
  title_.set_text(leavePage ? "Quitter " + host + " ?" : host + " indique");
  // WebKit hands no text of the page's for the "leave this page?" question.
  message_.set_text(leavePage ? "Les modifications que vous avez apportées ne seront peut-être pas enregistrées."
                              : request.message());
  messageScroller_.set_visible(!message_.get_text().empty());
  entry_.set_visible(request.kind() == ScriptDialogKind::prompt);
  entry_.set_text(request.defaultText());
  cancel_.set_visible(request.kind() != ScriptDialogKind::alert);
  cancel_.set_label(leavePage ? "Rester" : "Annuler");
  accept_.set_label(leavePage ? "Quitter la page" : "OK");
  silence_.set_active(false);
  // The third dialog brings the offer (3 >= 3); a leave-page question counts towards it but never
  // carries it.
  silence_.set_visible(inARow_ >= kDialogsBeforeSilenceOffer && !leavePage);
  if (!get_visible()) {
    set_visible(true);
    if (showingChanged_) showingChanged_(true);
  }
  if (request.kind() == ScriptDialogKind::prompt) {
    entry_.grab_focus();
    // Selects the whole default text, so typing replaces it.
    entry_.select_region(0, -1);
  } else {
    accept_.grab_focus();
  }
}

}  // namespace tessaline
