#pragma once

#include "page_request_queue.h"
#include "page_requests.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tessaline {

// The user's answers to permission requests, by origin (scheme, host and port, as browsers keep
// them) and kind, for as long as the program runs. Every screen shares one; nothing of it is
// written anywhere.
class PermissionAnswers {
 public:
  std::optional<bool> find(const PageOrigin& origin, PermissionKind kind) const {
    auto found = answers_.find({origin, kind});
    if (found == answers_.end()) return std::nullopt;
    return found->second;
  }
  void remember(const PageOrigin& origin, PermissionKind kind, bool allowed) { answers_[{origin, kind}] = allowed; }

 private:
  std::map<std::pair<PageOrigin, PermissionKind>, bool> answers_;
};

// "127.0.0.1 souhaite connaître votre position": the question the bar asks, naming the page as
// originName() does.
std::string permissionQuestion(const std::string& name, PermissionKind kind);

// A bar above the page that asks the user about the page's permission requests, one at a time,
// with "Refuser" and "Autoriser". Requests the user already answered for their origin are
// answered at once the same way (never those of a page whose origin is not known); the others wait their turn, and leave the queue when the page answers
// them itself by navigating away.
class PermissionBar final : public Gtk::Box {
 public:
  explicit PermissionBar(std::shared_ptr<PermissionAnswers> answers);
  ~PermissionBar() override;

  void ask(std::shared_ptr<PermissionRequest> request);
  // Refuses every request, shown or waiting.
  void refuseAll();

  bool asking() const { return !requests_.empty(); }
  Gtk::Label& question() { return question_; }

 private:
  void answer(bool allowed);
  void showFront();

  std::shared_ptr<PermissionAnswers> answers_;
  PageRequestQueue<PermissionRequest> requests_{[this] { showFront(); }};
  Gtk::Label question_;
  Gtk::Box buttons_;
  Gtk::Button refuse_;
  Gtk::Button allow_;
};

}  // namespace tessaline
