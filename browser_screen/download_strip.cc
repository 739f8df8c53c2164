#include "download_strip.h"

#include "accessible_name.h"
#include "desktop_launcher.h"
#include "icon_button.h"

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>

#include <algorithm>

namespace tessaline {

namespace {
constexpr int kSpacing = 6;
}

class DownloadStrip::Line final : public Gtk::Box {
 public:
  Line(std::shared_ptr<Download> download, std::function<void(Line*)> dismiss, std::function<void(const Download&)> finished)
      : Gtk::Box(Gtk::Orientation::VERTICAL, 2), download_(std::move(download)), finished_(std::move(finished)),
        row_(Gtk::Orientation::HORIZONTAL, kSpacing), actions_(Gtk::Orientation::HORIZONTAL, kSpacing),
        cancel_("process-stop-symbolic", "Annuler le téléchargement"), open_("Ouvrir"),
        show_("Afficher dans le dossier"), dismiss_("window-close-symbolic", "Fermer") {
    set_name("download-line");
    add_css_class("download-line");
    title_.set_name("download-title");
    title_.set_hexpand(true);
    title_.set_xalign(0.0f);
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
    cancel_.signal_clicked().connect([this] { download_->cancel(); });
    open_.signal_clicked().connect([this] {
      gchar* uri = g_filename_to_uri(download_->path().c_str(), nullptr, nullptr);
      if (uri) openWithDesktop(uri);
      g_free(uri);
    });
    show_.signal_clicked().connect([this] { showInFolder(download_->path()); });
    dismiss_.signal_clicked().connect([this, dismiss = std::move(dismiss)] { dismiss(this); });

    row_.append(title_);
    row_.append(cancel_);
    row_.append(dismiss_);
    actions_.append(open_);
    actions_.append(show_);
    append(row_);
    append(progress_);
    append(reason_);
    append(actions_);
    changed_ = download_->signalChanged().connect([this] { refresh(); });
    refresh();
  }
  ~Line() override { changed_.disconnect(); }

 private:
  void refresh() {
    const auto state = download_->state();
    const std::string& name = download_->fileName();
    switch (state) {
      case Download::State::running:
        title_.set_text(name);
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
    actions_.set_visible(state == Download::State::finished);
    reason_.set_text(state == Download::State::failed ? download_->failure() : "");
    reason_.set_visible(state == Download::State::failed);
    if (state == Download::State::finished && !reported_) {
      reported_ = true;
      if (finished_) finished_(*download_);
    }
  }

  std::shared_ptr<Download> download_;
  std::function<void(const Download&)> finished_;
  sigc::connection changed_;
  bool reported_ = false;
  Gtk::Box row_;
  Gtk::Box actions_;
  Gtk::Label title_;
  Gtk::Label reason_;
  Gtk::ProgressBar progress_;
  IconButton cancel_;
  Gtk::Button open_;
  Gtk::Button show_;
  IconButton dismiss_;
};

DownloadStrip::DownloadStrip(std::function<void(const Download&)> finished)
    : Gtk::Box(Gtk::Orientation::VERTICAL, kSpacing), finished_(std::move(finished)) {
  set_name("download-strip");
  add_css_class("download-strip");
  setAccessibleRoleAndName(*this, GTK_ACCESSIBLE_ROLE_GROUP, "Téléchargements");
  set_visible(false);
}

DownloadStrip::~DownloadStrip() {
  for (auto& line : lines_) remove(*line);
}

void DownloadStrip::add(std::shared_ptr<Download> download) {
  auto line = std::make_unique<Line>(std::move(download), [this](Line* line) { dismiss(line); }, finished_);
  append(*line);
  lines_.push_back(std::move(line));
  set_visible(true);
}

void DownloadStrip::dismiss(Line* line) {
  line->set_visible(false);
  // The line's own button is still in its click handler; the line goes once that has returned.
  Glib::signal_idle().connect_once(sigc::track_object([this, line] {
    auto found = std::find_if(lines_.begin(), lines_.end(), [line](const auto& l) { return l.get() == line; });
    if (found == lines_.end()) return;
    remove(**found);
    lines_.erase(found);
    set_visible(!lines_.empty());
  }, *this));
}

}  // namespace tessaline
