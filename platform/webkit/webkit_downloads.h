#pragma once

#include <glib.h>

#include <map>
#include <memory>
#include <string>

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitDownload WebKitDownload;

namespace tessaline {


// Saves the downloads of one network session into the user's download folder without ever
// overwriting a file: each is written under a temporary name beside its final one and takes a
// free final name only once complete. Reports each to the web view that started it.
class WebKitDownloads {
 public:
  explicit WebKitDownloads(WebKitNetworkSession* session);
  // Cancels what is still running and removes its temporary files.
  ~WebKitDownloads();
  WebKitDownloads(const WebKitDownloads&) = delete;
  WebKitDownloads& operator=(const WebKitDownloads&) = delete;

 private:
  struct Record;
  static void onStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer self);
  void forget(Record* record);
  void saveWhereTheUserChooses(Record* record, const std::string& suggested);

  WebKitNetworkSession* session_;
  std::map<Record*, std::unique_ptr<Record>> records_;
};

}  // namespace tessaline
