#pragma once

#include <functional>
#include <optional>
#include <string>

#include "navigation_policy.h"

namespace tessaline {

// What a page may ask to use, beyond showing itself.
enum class PermissionKind {
  location,
  camera,
  microphone,
  cameraAndMicrophone,
  screen,
  clipboard,
  deviceList,
  protectedMedia,
  pointerLock,
  storageAccess,
  // More than one download from a page load without the user's action; asked for that page load
  // only, never remembered.
  manyDownloads,
};

// Something a page waits on the user for. It is answered exactly once: by its holder, or, when
// its page navigates away or its web view goes, by the web view as a refusal; a holder that lets
// go of it unanswered refuses it too (in the derived destructor).
class PageRequest {
 public:
  PageRequest(const PageRequest&) = delete;
  PageRequest& operator=(const PageRequest&) = delete;
  virtual ~PageRequest() = default;

  bool answered() const { return answered_; }

  // Called once if the request is refused on its holder's behalf, so that it can take its
  // question off the screen. The holder may drop the request from inside the call.
  void onDismissed(std::function<void()> dismissed) { dismissed_ = std::move(dismissed); }

  // Refuses the request unless it was answered, and tells the holder.
  void dismiss();

 protected:
  PageRequest() = default;
  // True the first time only: the caller then sends its answer.
  bool takeAnswer();
  virtual void refuse() = 0;

 private:
  bool answered_ = false;
  std::function<void()> dismissed_;
};

// A page's request to use a capability of the machine, from its top frame.
class PermissionRequest final : public PageRequest {
 public:
  // `origin` is that of the page on screen when it asked; nothing for a page whose origin is
  // opaque or not known.
  PermissionRequest(std::optional<PageOrigin> origin, PermissionKind kind, std::function<void(bool allowed)> answer);
  ~PermissionRequest() override;

  const std::optional<PageOrigin>& origin() const { return origin_; }
  // What the window calls the page that asks (see originName()).
  std::string host() const { return originName(origin_); }
  PermissionKind kind() const { return kind_; }

  void answer(bool allowed);

 private:
  void refuse() override { answer(false); }

  std::optional<PageOrigin> origin_;
  PermissionKind kind_;
  std::function<void(bool)> answer_;
};

enum class ScriptDialogKind { alert, confirm, prompt, leavePage };

// A page's alert(), confirm(), prompt() or "leave this page?" question. The page's script stands
// still until it is answered.
class ScriptDialogRequest final : public PageRequest {
 public:
  // `answer` gets whether the user accepted and, for a prompt, the text.
  ScriptDialogRequest(ScriptDialogKind kind, std::string host, std::string message, std::string defaultText,
                      std::function<void(bool accepted, const std::string& text)> answer);
  ~ScriptDialogRequest() override;

  ScriptDialogKind kind() const { return kind_; }
  const std::string& host() const { return host_; }
  // The page's own text, to be shown as plain text.
  const std::string& message() const { return message_; }
  const std::string& defaultText() const { return defaultText_; }

  void accept(const std::string& text = {});
  void cancel();

 private:
  void refuse() override { cancel(); }

  ScriptDialogKind kind_;
  std::string host_;
  std::string message_;
  std::string defaultText_;
  std::function<void(bool, const std::string&)> answer_;
};

// A page's request to hand an address of a scheme other than the web's (mailto:, tel:, a program's
// own) to the application the desktop has for it, which then starts with the address for an
// argument. Made only after the user's action in the page.
class HandOffRequest final : public PageRequest {
 public:
  // `answer` hears whether the address is to be handed over.
  HandOffRequest(std::string url, std::string scheme, std::string application, std::optional<PageOrigin> origin,
                 std::function<void(bool open)> answer);
  ~HandOffRequest() override;

  // The address as the application would get it.
  const std::string& url() const { return url_; }
  const std::string& scheme() const { return scheme_; }
  // The application's name as the desktop shows it.
  const std::string& application() const { return application_; }
  // Whose page asked, as it was when it asked; nothing when that could not be known.
  const std::optional<PageOrigin>& origin() const { return origin_; }

  void open();
  void cancel();

 private:
  void refuse() override { cancel(); }

  std::string url_;
  std::string scheme_;
  std::string application_;
  std::optional<PageOrigin> origin_;
  std::function<void(bool)> answer_;
};

}  // namespace tessaline
