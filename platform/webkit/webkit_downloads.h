#pragma once

#include <glib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitDownload WebKitDownload;

namespace tessaline {

class WebKitWebViewBackend;

// Saves the downloads of one network session into the user's download folder without ever
// overwriting a file: each is written under a temporary name beside its final one and takes a
// free final name only once complete. Each counts against the download limit of the page that
// started it, or of a pop-up's opener, and joins that view's download list; one whose window has
// gone counts and shows in the main window's (`mainWindow` answers its newest view), and one that
// no window could show is not saved.
class WebKitDownloads {
 public:
  WebKitDownloads(WebKitNetworkSession* session, std::function<WebKitWebViewBackend*()> mainWindow);
  // Cancels what is still running and removes its temporary files.
  ~WebKitDownloads();
  WebKitDownloads(const WebKitDownloads&) = delete;
  WebKitDownloads& operator=(const WebKitDownloads&) = delete;

 private:
  struct Record;
  static void onStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer self);
  void forget(Record* record);
  WebKitWebViewBackend* countedBy(Record* record);
  void saveWhereTheUserChooses(Record* record, const std::string& suggested);

  WebKitNetworkSession* session_;
  std::function<WebKitWebViewBackend*()> mainWindow_;
  std::map<Record*, std::unique_ptr<Record>> records_;
};

}  // namespace tessaline
