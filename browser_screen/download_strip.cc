/*
 * Shows the entries of a shared download list as lines, a limited number at a time, with a count
 * of the rest. Each line follows its own download's change signal, while the strip follows the
 * list's added and removed signals. Dismissing a line hides it at once and later removes its
 * download from the list; the line itself is destroyed in removed(), when the list reports that.
 * As strips share the list, a download dismissed in one is dismissed for the others too.
 */
#include "download_strip.h"

#include "accessible_name.h"
#include "desktop_launcher.h"
#include "icon_button.h"

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>

#include <algorithm>
#include <chrono>

namespace tessaline {

namespace {
constexpr int kSpacing = 6;
// How long a finished line stays once the pointer and the keyboard are elsewhere.
constexpr auto kFinishedLinger = std::chrono::seconds(5);
}

// One download's title, progress, failure reason and buttons. The widgets are all made once, and
// refresh() shows or hides them to suit the download's state.
class DownloadStrip::Line final : public Gtk::Box {
 public:
  Line(std::shared_ptr<Download> download, std::function<void(Line*)> dismiss)
      : Gtk::Box(Gtk::Orientation::VERTICAL, 2), download_(std::move(download)),
        row_(Gtk::Orientation::HORIZONTAL, kSpacing), actions_(Gtk::Orientation::HORIZONTAL, kSpacing),
        cancel_("process-stop-symbolic", "Annuler le téléchargement"), open_("Ouvrir"),
        show_("Afficher dans le dossier"), retry_("Réessayer"), dismiss_("window-close-symbolic", "Fermer"),
        dismissLine_(std::move(dismiss)) {
    set_name("download-line");
    add_css_class("download-line");
    title_.set_name("download-title");
    title_.set_hexpand(true);
    title_.set_xalign(0.0f);
    // Cutting the middle keeps both the start of a file name and its extension readable.
    title_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    reason_.set_name("download-reason");
    reason_.set_xalign(0.0f);
    reason_.set_wrap(true);
    progress_.set_name("download-progress");
    setAccessibleName(progress_, "Progression du téléchargement");
    cancel_.set_name("download-cancel");
    open_.set_name("download-open");
    show_.set_name("download-show");
    dismiss_.set_name("download-dismiss");
    retry_.set_name("download-retry");
    cancel_.signal_clicked().connect([this] { download_->cancel(); });
    open_.signal_clicked().connect([this] {
      // The conversion gives null for a path that is not absolute, and then nothing is opened;
      // g_free accepts null.
      gchar* uri = g_filename_to_uri(download_->path().c_str(), nullptr, nullptr);
      if (uri) openWithDesktop(uri);
      g_free(uri);
    });
    show_.signal_clicked().connect([this] { showInFolder(download_->path()); });
    dismiss_.signal_clicked().connect([this] { dismissLine_(this); });
    // The new attempt gets a line of its own.
    retry_.signal_clicked().connect([this] {
      download_->retry();
      dismissLine_(this);
    });

    // A finished line waits while the user points at it or moves through it with the keyboard.
    pointer_ = Gtk::EventControllerMotion::create();
    pointer_->signal_leave().connect([this] { keepFor(kFinishedLinger); });
    add_controller(pointer_);
    focus_ = Gtk::EventControllerFocus::create();
    focus_->signal_leave().connect([this] { keepFor(kFinishedLinger); });
    add_controller(focus_);

    row_.append(title_);
    row_.append(cancel_);
    row_.append(dismiss_);
    actions_.append(open_);
    actions_.append(show_);
    actions_.append(retry_);
    append(row_);
    append(progress_);
    append(reason_);
    append(actions_);
    changed_ = download_->signalChanged().connect([this] { refresh(); });
    // The download may already be over when a new screen makes its line, so the state is read now
    // and not only on the next change.
    refresh();
  }
  ~Line() override {
    // The download is shared and can outlive the line, and both callbacks hold a bare pointer to
    // the line.
    changed_.disconnect();
    linger_.disconnect();
  }

  const Download& download() const { return *download_; }

  // Dismissed, and gone once the list has let go of it.
  bool leaving = false;

 private:
  void refresh() {
    const auto state = download_->state();
    const std::string& name = download_->fileName();
    switch (state) {
      case Download::State::running:
        title_.set_text(name);
        // A negative progress gives no fraction to show, so the bar moves one pulse per change
        // signal instead.
        if (download_->progress() >= 0.0) {
          progress_.set_fraction(std::clamp(download_->progress(), 0.0, 1.0));
        } else {
          progress_.pulse();
        }
        break;
      case Download::State::finished:
        title_.set_text(name + " téléchargé");
        break;
      case Download::State::failed:
        title_.set_text("Échec du téléchargement de " + name);
        break;
      case Download::State::cancelled:
        title_.set_text("Téléchargement de " + name + " annulé");
        break;
    }
    const bool running = state == Download::State::running;
    progress_.set_visible(running);
    cancel_.set_visible(running);
    dismiss_.set_visible(!running);
    // Whether a retry is offered is the download's own answer and not tied to one state here; the
    // row of actions is shown if at least one of its buttons is.
    const bool retry = download_->canRetry();
    open_.set_visible(state == Download::State::finished);
    show_.set_visible(state == Download::State::finished);
    retry_.set_visible(retry);
    actions_.set_visible(state == Download::State::finished || retry);
    reason_.set_text(state == Download::State::failed ? download_->failure() : "");
    reason_.set_visible(state == Download::State::failed);
    // Only the first refresh that sees the finished state starts the wait; a later change signal
    // must not start it over.
    if (state == Download::State::finished && !lingering_) {
      lingering_ = true;
      keepFor(kFinishedLinger);
    }
  }

  // A finished line leaves once it has been left alone this long. Every screen's strip shows it,
  // and the one the user sees decides: a strip that is not on screen lets it stay.
  void keepFor(std::chrono::milliseconds delay) {
    // The pointer and focus handlers call this in every state, but only a finished line leaves by
    // itself.
    if (download_->state() != Download::State::finished) return;
    // One timer at a time: leaving the line again starts the full wait over.
    linger_.disconnect();
    linger_ = Glib::signal_timeout().connect(
        [this] {
          // Returning true keeps the timer, so the test is repeated after another full delay. If a
          // download finishes at 0 s and the pointer is on the line at 5 s, the line stays; if the
          // pointer leaves at 7 s, the wait restarts and the line goes at 12 s. Lines over the
          // display limit are not mapped either, so they do not expire unseen.
          if (!get_mapped() || pointer_->contains_pointer() || focus_->contains_focus()) return true;
          dismissLine_(this);
          return false;
        },
        static_cast<unsigned>(delay.count()));
  }

  std::shared_ptr<Download> download_;
  sigc::connection changed_;
  bool lingering_ = false;
  Gtk::Box row_;
  Gtk::Box actions_;
  Gtk::Label title_;
  Gtk::Label reason_;
  Gtk::ProgressBar progress_;
  IconButton cancel_;
  Gtk::Button open_;
  Gtk::Button show_;
  Gtk::Button retry_;
  IconButton dismiss_;
  std::function<void(Line*)> dismissLine_;
  Glib::RefPtr<Gtk::EventControllerMotion> pointer_;
  Glib::RefPtr<Gtk::EventControllerFocus> focus_;
  sigc::connection linger_;
};

DownloadStrip::DownloadStrip(std::shared_ptr<DownloadList> downloads)
    : Gtk::Box(Gtk::Orientation::VERTICAL, kSpacing), downloads_(std::move(downloads)) {
  set_name("download-strip");
  add_css_class("download-strip");
  setAccessibleRoleAndName(*this, GTK_ACCESSIBLE_ROLE_GROUP, "Téléchargements");
  more_.set_name("download-more");
  more_.set_xalign(0.0f);
  lineBox_.set_spacing(kSpacing);
  append(lineBox_);
  append(more_);
  // Stays hidden without a list; otherwise layOut() decides.
  set_visible(false);
  if (!downloads_) return;
  // A new screen shows the downloads already under way, or just over, as well.
  for (const auto& download : downloads_->downloads()) add(download);
  added_ = downloads_->signalAdded().connect([this](const DownloadList::Entry& download) { add(download); });
  removed_ = downloads_->signalRemoved().connect([this](const DownloadList::Entry& download) { removed(*download); });
  layOut();
}

DownloadStrip::~DownloadStrip() {
  added_.disconnect();
  removed_.disconnect();
  // The lines belong to lines_ and not to the box, so they are taken out of it before they are
  // destroyed.
  for (auto& line : lines_) lineBox_.remove(*line);
}

void DownloadStrip::add(std::shared_ptr<Download> download) {
  auto line = std::make_unique<Line>(std::move(download), [this](Line* line) {
    line->leaving = true;
    layOut();
    // The line's own button is still in its click handler; the download leaves the list, and the
    // line the strip, once that has returned.
    Glib::signal_idle().connect_once(sigc::track_object([this, line] {
      // The line may have gone before this runs, so its address is only compared until it is found
      // in lines_. Tracking the strip keeps the callback from running after the strip's end.
      auto found = std::find_if(lines_.begin(), lines_.end(), [line](const auto& l) { return l.get() == line; });
      if (found != lines_.end()) downloads_->remove((*found)->download());
    }, *this));
  });
  lineBox_.append(*line);
  lines_.push_back(std::move(line));
  layOut();
}

void DownloadStrip::removed(const Download& download) {
  // Matched by identity, so two downloads of the same file name are not confused.
  auto found = std::find_if(lines_.begin(), lines_.end(), [&](const auto& line) { return &line->download() == &download; });
  if (found == lines_.end()) return;
  // Out of the box first, as erasing the entry destroys the widget.
  lineBox_.remove(**found);
  lines_.erase(found);
  layOut();
}

// Shares out the kShownLines places in the order the lines were added. A leaving line counts
// neither as shown nor among the others, so the next waiting line takes its place at once. With
// two lines more than the limit and none leaving, the last two are hidden and the label reads "2
// autres téléchargements".
void DownloadStrip::layOut() {
  std::size_t shown = 0;
  std::size_t others = 0;
  for (auto& line : lines_) {
    if (line->leaving) {
      line->set_visible(false);
    } else if (shown < kShownLines) {
      line->set_visible(true);
      ++shown;
    } else {
      line->set_visible(false);
      ++others;
    }
  }
  more_.set_text(others == 1 ? "1 autre téléchargement" : std::to_string(others) + " autres téléchargements");
  more_.set_visible(others > 0);
  shown_ = shown;
  // Once the last line is leaving, the whole strip goes, without waiting for the list to drop the
  // download.
  set_visible(shown > 0);
}

}  // namespace tessaline
