#include "hand_off_bar.h"

#include "accessible_name.h"
#include "navigation_policy.h"

#include <glibmm/main.h>

namespace tessaline {

namespace {
constexpr int kSpacing = 6;
// How long "Ouvrir" stays out of reach after a question shows. The page decides when the bar
// appears, under the pointer of a user who is still clicking in the page (a double click on a
// link that asks at the first): a click that was meant for the page must not answer for the user.
constexpr unsigned kArmingMilliseconds = 1000;
}  // namespace

std::string handOffQuestion(const HandOffRequest& request) {
  return "Ouvrir ce lien avec " + request.application() + " ?";
}

std::string handOffDetail(const HandOffRequest& request) {
  const std::string asker = request.origin() ? request.origin()->host : "une page d’origine inconnue";
  return "Lien " + request.scheme() + ": demandé par " + asker;
}

HandOffBar::HandOffBar(std::string siteHost)
    : Gtk::Box(Gtk::Orientation::VERTICAL, kSpacing),
      siteHost_(std::move(siteHost)),
      buttons_(Gtk::Orientation::HORIZONTAL, kSpacing),
      cancel_("Annuler"),
      open_("Ouvrir") {
  set_name("hand-off-bar");
  add_css_class("hand-off-bar");
  setAccessibleRoleAndName(*this, GTK_ACCESSIBLE_ROLE_GROUP, "Ouverture d’une application");
  // The application's name comes from the desktop and the host from the page: both are shown as
  // text, never read as markup.
  for (Gtk::Label* label : {&question_, &detail_}) {
    label->set_wrap(true);
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label->set_xalign(0);
    label->set_use_markup(false);
  }
  question_.set_name("hand-off-question");
  detail_.set_name("hand-off-detail");
  detail_.add_css_class("dim-label");
  cancel_.set_name("hand-off-cancel");
  open_.set_name("hand-off-open");
  cancel_.signal_clicked().connect([this] { answer(false); });
  open_.signal_clicked().connect([this] { answer(true); });
  buttons_.set_halign(Gtk::Align::END);
  buttons_.append(cancel_);
  buttons_.append(open_);
  append(question_);
  append(detail_);
  append(buttons_);
  set_visible(false);
}

HandOffBar::~HandOffBar() {
  arming_.disconnect();
  cancelAll();
}

void HandOffBar::ask(std::shared_ptr<HandOffRequest> request) {
  if (request->answered()) return;
  // A page whose origin is not known is never taken for the site's.
  if (request->origin() && isSiteHost(request->origin()->host, siteHost_)) {
    request->open();
    return;
  }
  if (requests_.push(std::move(request))) showFront();
}

void HandOffBar::cancelAll() {
  for (auto& request : requests_.takeAll()) request->cancel();
  showFront();
}

void HandOffBar::answer(bool open) {
  if (requests_.empty()) return;
  // Out of the queue first: the answer reaches the platform, which must find the bar settled.
  auto request = requests_.popFront();
  if (open) {
    request->open();
  } else {
    request->cancel();
  }
  showFront();
}

void HandOffBar::showFront() {
  arming_.disconnect();
  if (requests_.empty()) {
    set_visible(false);
    return;
  }
  question_.set_text(handOffQuestion(requests_.front()));
  detail_.set_text(handOffDetail(requests_.front()));
  open_.set_sensitive(false);
  arming_ = Glib::signal_timeout().connect(
      [this] {
        open_.set_sensitive(true);
        return false;
      },
      kArmingMilliseconds);
  set_visible(true);
}

}  // namespace tessaline
