#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessaline {

class PermissionRequest;
class WebKitWebViewBackend;

// How many downloads one web view's page may start without the user: the first goes, the next
// ask the user on the page's behalf (see admitDownload() in download_admission.h), and the
// answer holds for that page. A page here is what the user last asked for, with whatever it
// reloads or moves on to by itself (see WebKitWebViewBackend::userStartsPage()); the downloads of
// a pop-up count against its opener's page.
class WebKitDownloadLimit {
 public:
  explicit WebKitDownloadLimit(WebKitWebViewBackend& owner);
  ~WebKitDownloadLimit();
  WebKitDownloadLimit(const WebKitDownloadLimit&) = delete;
  WebKitDownloadLimit& operator=(const WebKitDownloadLimit&) = delete;

  // The next download comes from the user's own action in the program, not from the page.
  void userStartsDownload() { userDownload_ = true; }
  // Whether a download from this view follows the user's own action: the program's (see
  // userStartsDownload()) or a press in the page a short while before. Spends that action.
  bool takeUsersAction();
  // Whether a download counted against this view's page may go ahead: `proceed` hears the answer
  // once, at once or when the user has answered; a download still waiting when the user starts
  // another page is refused.
  void admitDownload(bool byUser, std::function<void(bool)> proceed);
  // A page the user asked for is on screen: it starts with its own free download.
  void userPageCommitted();

 private:
  WebKitWebViewBackend& owner_;
  bool userDownload_ = false;
  // This page's downloads that followed no action of the user's, and the user's answer, if
  // asked, about letting it start more; with the downloads waiting for that answer.
  unsigned unaskedDownloads_ = 0;
  std::optional<bool> manyDownloadsAnswer_;
  std::weak_ptr<PermissionRequest> manyDownloadsRequest_;
  std::vector<std::function<void(bool)>> waitingDownloads_;
  unsigned pages_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tessaline
