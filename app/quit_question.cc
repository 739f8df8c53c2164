/*
 * Asks the user whether to quit while downloads run, and hands the choice to a single callback.
 * The buttons, Escape, the close request and a count of zero all end in answer(), which uses the
 * callback up, so whichever comes first decides. Changes in the download list lead to count(),
 * which rewrites the texts while something still runs. The callback runs from the main loop's
 * idle, so its owner can destroy the window there.
 */
#include "quit_question.h"

#include <glibmm/main.h>
#include <gtkmm/eventcontrollerkey.h>

namespace tessaline {

namespace {
constexpr int kSpacing = 12;
}

std::string QuitQuestion::headline(std::size_t running) {
  return running == 1 ? "Un téléchargement est en cours."
                      : std::to_string(running) + " téléchargements sont en cours.";
}

QuitQuestion::QuitQuestion(Gtk::Window& parent, std::shared_ptr<DownloadList> downloads,
                           std::function<void(bool)> answer)
    : downloads_(std::move(downloads)), answer_(std::move(answer)), content_(Gtk::Orientation::VERTICAL, kSpacing),
      buttons_(Gtk::Orientation::HORIZONTAL, kSpacing / 2), wait_("Attendre"), quit_("Quitter quand même") {
  set_name("quit-question");
  set_title("Tessaline");
  set_transient_for(parent);
  set_modal(true);
  set_resizable(false);
  set_hide_on_close(false);

  headline_.set_name("quit-headline");
  headline_.add_css_class("title-4");
  headline_.set_wrap(true);
  headline_.set_xalign(0.0f);
  detail_.set_name("quit-detail");
  detail_.set_wrap(true);
  detail_.set_max_width_chars(40);
  detail_.set_xalign(0.0f);
  wait_.set_name("quit-wait");
  quit_.set_name("quit-anyway");
  quit_.add_css_class("destructive-action");
  wait_.signal_clicked().connect([this] { this->answer(false); });
  quit_.signal_clicked().connect([this] { this->answer(true); });
  buttons_.set_halign(Gtk::Align::END);
  buttons_.append(quit_);
  buttons_.append(wait_);

  content_.set_margin(18);
  content_.append(headline_);
  content_.append(detail_);
  content_.append(buttons_);
  set_child(content_);
  set_default_widget(wait_);

  // Closing the question, by its title bar or Escape, is waiting.
  signal_close_request().connect(
      [this] {
        this->answer(false);
        // True stops the toolkit's own handling, which would destroy the window here, since it
        // does not hide on close; that is left to the owner.
        return true;
      },
      false);
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType) {
        if (key != GDK_KEY_Escape) return false;
        this->answer(false);
        return true;
      },
      false);
  add_controller(keys);
  wait_.grab_focus();

  auto recount = [this](const DownloadList::Entry&) { count(); };
  watches_.push_back(downloads_->signalAdded().connect(recount));
  watches_.push_back(downloads_->signalEnded().connect(recount));
  watches_.push_back(downloads_->signalRemoved().connect(recount));
  // The labels have no text until this first count. Should nothing run by now, the answer still
  // waits for the idle, so the owner has stored the question before it hears.
  count();
}

QuitQuestion::~QuitQuestion() {
  // The list is shared and can outlive the question, and the handlers hold a plain pointer to it.
  for (auto& watch : watches_) watch.disconnect();
}

void QuitQuestion::count() {
  const std::size_t running = downloads_->running().size();
  if (running == 0) {
    answer(false);
    return;
  }
  headline_.set_text(headline(running));
  detail_.set_text(running == 1 ? "Si vous quittez maintenant, il sera annulé et le fichier ne sera pas enregistré."
                                : "Si vous quittez maintenant, ils seront annulés et les fichiers ne seront pas "
                                  "enregistrés.");
}

void QuitQuestion::answer(bool quit) {
  if (!answer_) return;
  auto answer = std::move(answer_);
  // A moved-from function is not certain to be empty, and the check above relies on it. If the
  // last download ends just after a click on quit, count() calls answer(false), which then does
  // nothing.
  answer_ = {};
  set_visible(false);
  // The owner may destroy the question from its answer; the button's handler returns first.
  Glib::signal_idle().connect_once([answer = std::move(answer), quit] { answer(quit); });
}

}  // namespace tessaline
