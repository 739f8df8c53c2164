/*
 * Carries one decision from a request's holder back to the callback given at construction.
 * Answering, dismissing and destroying all go through takeAnswer(), so whichever comes first
 * decides and the rest do nothing.
 */
#include "page_requests.h"

#include "navigation_policy.h"

#include <utility>

namespace tessaline {

// Only this path runs dismissed_; a direct answer or the destructor's refusal leaves it uncalled.
void PageRequest::dismiss() {
  if (answered_) return;
  refuse();
  // The holder may free this request from inside the call, so nothing of it is touched after.
  if (auto dismissed = std::move(dismissed_)) dismissed();
}

// The flag is set before the caller runs its callback, so a callback that answers again gets false
// here.
bool PageRequest::takeAnswer() {
  if (answered_) return false;
  answered_ = true;
  return true;
}

PermissionRequest::PermissionRequest(std::optional<PageOrigin> origin, PermissionKind kind,
                                     std::function<void(bool)> answer)
    : origin_(std::move(origin)), kind_(kind), answer_(std::move(answer)) {}

// Refused here because in the base destructor answer_ is gone and refuse() no longer reaches this
// class.
PermissionRequest::~PermissionRequest() { answer(false); }

void PermissionRequest::answer(bool allowed) {
  if (!takeAnswer()) return;
  // Held in a local so the function outlives this object if the call frees the request.
  auto answer = std::move(answer_);
  if (answer) answer(allowed);
}

ScriptDialogRequest::ScriptDialogRequest(ScriptDialogKind kind, std::string host, std::string message,
                                         std::string defaultText,
                                         std::function<void(bool, const std::string&)> answer)
    : kind_(kind), host_(std::move(host)), message_(std::move(message)), defaultText_(std::move(defaultText)),
      answer_(std::move(answer)) {}

ScriptDialogRequest::~ScriptDialogRequest() { cancel(); }

void ScriptDialogRequest::accept(const std::string& text) {
  if (!takeAnswer()) return;
  auto answer = std::move(answer_);
  if (answer) answer(true, text);
}

// Accepting an empty prompt also sends empty text; only the flag tells the two apart.
void ScriptDialogRequest::cancel() {
  if (!takeAnswer()) return;
  auto answer = std::move(answer_);
  if (answer) answer(false, {});
}

HandOffRequest::HandOffRequest(std::string url, std::string scheme, std::string application,
                               std::optional<PageOrigin> origin, std::function<void(bool)> answer)
    : url_(std::move(url)), scheme_(std::move(scheme)), application_(std::move(application)),
      origin_(std::move(origin)), answer_(std::move(answer)) {}

// Does nothing after open(), which has already taken the answer.
HandOffRequest::~HandOffRequest() { cancel(); }

void HandOffRequest::open() {
  if (!takeAnswer()) return;
  auto answer = std::move(answer_);
  if (answer) answer(true);
}

void HandOffRequest::cancel() {
  if (!takeAnswer()) return;
  auto answer = std::move(answer_);
  if (answer) answer(false);
}

}  // namespace tessaline
