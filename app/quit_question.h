#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download_list.h"

namespace tessaline {

// "Un téléchargement est en cours.": asked, modal over the main window, when the user closes it
// or quits while downloads run. "Attendre" (the default, and Escape) keeps everything as it was;
// "Quitter quand même" quits, and the downloads are cancelled. It counts the program's running
// downloads as they come and go, whichever window they came from; once none runs, there is
// nothing left to ask and it goes as if the user waited.
class QuitQuestion final : public Gtk::Window {
 public:
  // `answer` hears true for quitting, once, then the question closes.
  QuitQuestion(Gtk::Window& parent, std::shared_ptr<DownloadList> downloads, std::function<void(bool quit)> answer);
  ~QuitQuestion() override;

  // "Un téléchargement est en cours." or "3 téléchargements sont en cours.".
  static std::string headline(std::size_t running);

 private:
  void answer(bool quit);
  void count();

  std::shared_ptr<DownloadList> downloads_;
  std::vector<sigc::connection> watches_;
  std::function<void(bool)> answer_;
  Gtk::Box content_;
  Gtk::Label headline_;
  Gtk::Label detail_;
  Gtk::Box buttons_;
  Gtk::Button wait_;
  Gtk::Button quit_;
};

}  // namespace tessaline
