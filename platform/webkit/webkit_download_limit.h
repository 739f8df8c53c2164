#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessaline {

class Download;
class PermissionRequest;
class WebKitWebViewBackend;

// How many downloads one web view's page may start without the user: the first goes, the next
// ask the user on the page's behalf (see admitDownload() in download_admission.h), and the
// answer holds for that page.
class WebKitDownloadLimit {
 public:
  explicit WebKitDownloadLimit(WebKitWebViewBackend& owner);
  ~WebKitDownloadLimit();
  WebKitDownloadLimit(const WebKitDownloadLimit&) = delete;
  WebKitDownloadLimit& operator=(const WebKitDownloadLimit&) = delete;

  // A download this view started, now that it has a name.
  void downloadStarted(std::shared_ptr<Download> download);
  // The next download comes from the user's own action in the program, not from the page.
  void userStartsDownload() { userDownload_ = true; }
  // Whether a download the page starts may go ahead: `proceed` hears the answer once, at once or
  // when the user has answered; a download still waiting when another page commits is refused.
  void admitDownload(std::function<void(bool)> proceed);
  // Another page is on screen: it starts with its own free download.
  void pageCommitted();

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
