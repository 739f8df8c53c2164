#include "permission_bar.h"

#include "accessible_name.h"

namespace tessaline {

namespace {
constexpr int kSpacing = 6;

// A page's many downloads are allowed for that page only, and the page answers for itself. A page
// whose origin is not known shares nothing with another such page: its answer is for it alone.
bool remembered(const PermissionRequest& request) {
  return request.kind() != PermissionKind::manyDownloads && request.origin().has_value();
}
}

std::string permissionQuestion(const std::string& name, PermissionKind kind) {
  // The bar shows it while the page that asks is there, and whichever page that is.
  if (kind == PermissionKind::manyDownloads) return "Ce site veut télécharger plusieurs fichiers.";
  const char* wish = "";
  switch (kind) {
    case PermissionKind::location: wish = "souhaite connaître votre position"; break;
    case PermissionKind::camera: wish = "souhaite utiliser votre caméra"; break;
    case PermissionKind::microphone: wish = "souhaite utiliser votre micro"; break;
    case PermissionKind::cameraAndMicrophone: wish = "souhaite utiliser votre caméra et votre micro"; break;
    case PermissionKind::screen: wish = "souhaite voir votre écran"; break;
    case PermissionKind::clipboard: wish = "souhaite lire votre presse-papiers"; break;
    case PermissionKind::deviceList: wish = "souhaite connaître vos caméras et micros"; break;
    case PermissionKind::protectedMedia: wish = "souhaite lire des contenus protégés"; break;
    case PermissionKind::pointerLock: wish = "souhaite masquer et capturer votre pointeur"; break;
    case PermissionKind::storageAccess: wish = "souhaite utiliser ses cookies et ses données sur cette page"; break;
    case PermissionKind::manyDownloads: break;
  }
  return name + " " + wish;
}

PermissionBar::PermissionBar(std::shared_ptr<PermissionAnswers> answers)
    : Gtk::Box(Gtk::Orientation::VERTICAL, kSpacing),
      answers_(std::move(answers)),
      buttons_(Gtk::Orientation::HORIZONTAL, kSpacing),
      refuse_("Refuser"),
      allow_("Autoriser") {
  set_name("permission-bar");
  add_css_class("permission-bar");
  setAccessibleRoleAndName(*this, GTK_ACCESSIBLE_ROLE_GROUP, "Demande d'autorisation");
  question_.set_name("permission-question");
  question_.set_wrap(true);
  question_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  question_.set_xalign(0);
  // The host comes from the page's address; it is shown as text, never read as markup.
  question_.set_use_markup(false);
  refuse_.set_name("permission-refuse");
  allow_.set_name("permission-allow");
  allow_.add_css_class("suggested-action");
  refuse_.signal_clicked().connect([this] { answer(false); });
  allow_.signal_clicked().connect([this] { answer(true); });
  buttons_.set_halign(Gtk::Align::END);
  buttons_.append(refuse_);
  buttons_.append(allow_);
  append(question_);
  append(buttons_);
  set_visible(false);
}

PermissionBar::~PermissionBar() { refuseAll(); }

void PermissionBar::ask(std::shared_ptr<PermissionRequest> request) {
  if (request->answered()) return;
  if (auto known = remembered(*request) ? answers_->find(*request->origin(), request->kind()) : std::nullopt) {
    request->answer(*known);
    return;
  }
  if (requests_.push(std::move(request))) showFront();
}

void PermissionBar::refuseAll() {
  for (auto& request : requests_.takeAll()) request->answer(false);
  showFront();
}

void PermissionBar::answer(bool allowed) {
  if (requests_.empty()) return;
  const PermissionRequest* front = &requests_.front();
  const std::optional<PageOrigin> origin = front->origin();
  const PermissionKind kind = front->kind();
  const bool remember = remembered(*front);
  if (remember) answers_->remember(*origin, kind, allowed);
  // The same question waiting behind from the same origin gets the same answer.
  for (auto& request : requests_.takeAll()) {
    if (request.get() == front || (remember && request->origin() == origin && request->kind() == kind)) {
      request->answer(allowed);
    } else {
      requests_.push(std::move(request));
    }
  }
  showFront();
}

void PermissionBar::showFront() {
  if (requests_.empty()) {
    set_visible(false);
    return;
  }
  question_.set_text(permissionQuestion(requests_.front().host(), requests_.front().kind()));
  set_visible(true);
}

}  // namespace tessaline
