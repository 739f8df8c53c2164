#include "webkit_downloads.h"

#include "download.h"
#include "download_files.h"
#include "download_names.h"
#include "save_dialog.h"
#include "webkit_download_limit.h"
#include "webkit_web_view_backend.h"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tessaline {

namespace {

// A pop-up's opener, kept from the moment its download starts: the pop-up may have closed by the
// time the download asks where to go.
struct OpenerRef {
  OpenerRef() { g_weak_ref_init(&ref, nullptr); }
  ~OpenerRef() { g_weak_ref_clear(&ref); }
  OpenerRef(const OpenerRef&) = delete;
  OpenerRef& operator=(const OpenerRef&) = delete;
  WebKitWebViewBackend* owner() {
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&ref));
    if (!view) return nullptr;
    g_object_unref(view);
    return WebKitWebViewBackend::of(view);
  }
  GWeakRef ref;
};

std::string downloadFolder() {
  std::string folder = downloadFolderFor(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
  g_mkdir_with_parents(folder.c_str(), 0755);
  return folder;
}

}  // namespace

struct WebKitDownloads::Record {
  WebKitDownloads* owner = nullptr;
  WebKitDownload* download = nullptr;
  std::shared_ptr<Download> handle = std::make_shared<Download>();
  // The final name and the temporary file the bytes go to until the download is whole.
  std::optional<DownloadFiles> files;
  bool failed = false;
  // False once forgotten, for the admission that may answer later.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  // Where the download is shown once it has a name, and the opener of the pop-up it came from.
  std::shared_ptr<DownloadList> list;
  OpenerRef opener;

  // Takes a name and starts writing, once the download may go ahead.
  void begin(const std::string& suggested);
  void discard() {
    if (files) files->discard();
  }
};

void WebKitDownloads::Record::begin(const std::string& suggested) {
  const std::string folder = downloadFolder();
  const std::string wanted = safeFileName(suggested);
  files = DownloadFiles::reserve(folder, wanted);
  const std::string name = files ? files->name() : wanted;
  handle->setFileName(name);
  list->add(handle);
  if (!files) {
    g_warning("Cannot save a download in %s", folder.c_str());
    failed = true;
    handle->fail(Download::State::failed, "Le dossier des téléchargements n’est pas accessible.");
    webkit_download_cancel(download);
    return;
  }
  // The one file WebKit may replace is the empty temporary one just made for it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, files->temporary().c_str());
  handle->setCancel([download = download] { webkit_download_cancel(download); });
}

namespace {

// Starts the download again from its web view, as a new download, if the view still lives.
std::function<void()> retryFrom(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!view || !uri) return {};
  struct WeakView {
    explicit WeakView(WebKitWebView* view) { g_weak_ref_init(&ref, view); }
    ~WeakView() { g_weak_ref_clear(&ref); }
    GWeakRef ref;
  };
  auto weak = std::make_shared<WeakView>(view);
  return [weak, url = std::string(uri)] {
    if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&weak->ref))) {
      if (auto* owner = WebKitWebViewBackend::of(view)) owner->downloadLimit().userStartsDownload();
      g_object_unref(webkit_web_view_download_uri(view, url.c_str()));
      g_object_unref(view);
    }
  };
}

constexpr const char* kInterrupted = "Le téléchargement a été interrompu.";

}  // namespace

namespace {

// The address of the download the user asked to save through a "… as" item of the web view's
// context menu, if this is it; the mark is used once.
bool askedWhereToSave(WebKitDownload* download) {
  auto* owner = WebKitWebViewBackend::of(webkit_download_get_web_view(download));
  if (!owner) return false;
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  return owner->takeSaveAs(uri ? uri : "");
}

}  // namespace

void WebKitDownloads::saveWhereTheUserChooses(Record* record, const std::string& suggested) {
  WebKitDownload* download = record->download;
  askWhereToSave(GTK_WIDGET(webkit_download_get_web_view(download)), downloadFolder(), safeFileName(suggested),
                 record->alive, [record](std::optional<std::string> path) {
                   WebKitDownload* download = record->download;
                   if (!path) {
                     webkit_download_cancel(download);
                     return;
                   }
                   // The dialog asked the user before naming a file that is there.
                   record->files = DownloadFiles::replacing(*path);
                   gchar* name = g_path_get_basename(path->c_str());
                   record->handle->setFileName(name);
                   g_free(name);
                   record->list->add(record->handle);
                   if (!record->files) {
                     gchar* folder = g_path_get_dirname(path->c_str());
                     g_warning("Cannot save a download in %s", folder);
                     g_free(folder);
                     record->failed = true;
                     record->handle->fail(Download::State::failed, "Le dossier choisi n’est pas accessible.");
                     webkit_download_cancel(download);
                     return;
                   }
                   webkit_download_set_allow_overwrite(download, TRUE);
                   webkit_download_set_destination(download, record->files->temporary().c_str());
                   record->handle->setCancel([download] { webkit_download_cancel(download); });
                 });
}

WebKitDownloads::WebKitDownloads(WebKitNetworkSession* session, std::function<WebKitWebViewBackend*()> mainWindow)
    : session_(session), mainWindow_(std::move(mainWindow)) {
  g_signal_connect(session_, "download-started", G_CALLBACK(onStarted), this);
}

WebKitDownloads::~WebKitDownloads() {
  g_signal_handlers_disconnect_by_data(session_, this);
  while (!records_.empty()) {
    Record* record = records_.begin()->first;
    g_signal_handlers_disconnect_by_data(record->download, record);
    webkit_download_cancel(record->download);
    record->discard();
    record->handle->fail(Download::State::cancelled, "Téléchargement interrompu");
    forget(record);
  }
}

void WebKitDownloads::forget(Record* record) {
  *record->alive = false;
  g_signal_handlers_disconnect_by_data(record->download, record);
  record->handle->setCancel({});
  g_object_unref(record->download);
  records_.erase(record);
}

WebKitWebViewBackend* WebKitDownloads::countedBy(Record* record) {
  auto* source = WebKitWebViewBackend::of(webkit_download_get_web_view(record->download));
  if (source && !source->isPopup()) return source;
  if (auto* opener = source ? source->opener() : record->opener.owner()) return opener;
  return mainWindow_ ? mainWindow_() : nullptr;
}

void WebKitDownloads::onStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<WebKitDownloads*>(data);
  auto owned = std::make_unique<Record>();
  Record* record = owned.get();
  record->owner = self;
  record->download = WEBKIT_DOWNLOAD(g_object_ref(download));
  self->records_[record] = std::move(owned);
  webkit_download_set_allow_overwrite(download, FALSE);
  if (auto* source = WebKitWebViewBackend::of(webkit_download_get_web_view(download)); source && source->isPopup()) {
    g_weak_ref_set(&record->opener.ref, source->openerView());
  }

  g_signal_connect(download, "decide-destination", G_CALLBACK((+[](WebKitDownload* download, const char* suggested,
                                                                   gpointer data) -> gboolean {
    auto* record = static_cast<Record*>(data);
    auto* source = WebKitWebViewBackend::of(webkit_download_get_web_view(download));
    // Asked for through the menu's "… as": the user's own act, and the user names the file.
    if (askedWhereToSave(download)) {
      record->list = source->events().downloads;
      if (!record->list) {
        webkit_download_cancel(download);
        return TRUE;
      }
      record->owner->saveWhereTheUserChooses(record, suggested ? suggested : "");
      return TRUE;
    }
    std::string name = suggested ? suggested : "";
    // Counted and shown where the user can see it, even once the window it came from has closed.
    WebKitWebViewBackend* counted = record->owner->countedBy(record);
    record->list = counted ? counted->events().downloads : nullptr;
    if (!record->list) {
      g_message("Refused a download that no window could show");
      webkit_download_cancel(download);
      return TRUE;
    }
    const bool byUser = source && source->downloadLimit().takeUsersAction();
    // WebKit holds the download until it has a destination, while the user is asked.
    counted->downloadLimit().admitDownload(byUser, [alive = std::weak_ptr<bool>(record->alive), record, name](bool allowed) {
      if (auto live = alive.lock(); !live || !*live) return;
      if (allowed) {
        record->begin(name);
      } else {
        webkit_download_cancel(record->download);
      }
    });
    return TRUE;
  })), record);

  g_signal_connect(download, "received-data", G_CALLBACK((+[](WebKitDownload* download, guint64, gpointer data) {
    auto* record = static_cast<Record*>(data);
    WebKitURIResponse* response = webkit_download_get_response(download);
    const bool sized = response && webkit_uri_response_get_content_length(response) > 0;
    record->handle->setProgress(sized ? webkit_download_get_estimated_progress(download) : -1.0);
  })), record);

  g_signal_connect(download, "failed", G_CALLBACK((+[](WebKitDownload*, GError* error, gpointer data) {
    auto* record = static_cast<Record*>(data);
    record->failed = true;
    record->discard();
    if (record->handle->state() != Download::State::running) return;
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
      record->handle->fail(Download::State::cancelled, "Téléchargement annulé");
      return;
    }
    g_message("A download failed: %s", error->message);
    const bool destination = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION);
    record->handle->setRetry(retryFrom(record->download));
    record->handle->fail(Download::State::failed, destination ? "Le fichier n’a pas pu être écrit." : kInterrupted);
  })), record);

  g_signal_connect(download, "finished", G_CALLBACK((+[](WebKitDownload* download, gpointer data) {
    auto* record = static_cast<Record*>(data);
    WebKitDownloads* owner = record->owner;
    if (record->failed) {
      record->discard();
      if (record->handle->state() == Download::State::running) {
        record->handle->fail(Download::State::failed, "Le fichier n’a pas pu être écrit.");
      }
      owner->forget(record);
      return;
    }
    // A transfer that ended cleanly may still have brought less than the server announced.
    WebKitURIResponse* response = webkit_download_get_response(download);
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    std::optional<std::uint64_t> announced;
    if (headers && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
      announced = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    }
    const guint64 received = webkit_download_get_received_data_length(download);
    const DownloadEnd end =
        downloadEnd(announced, headers ? soup_message_headers_get_list(headers, "Content-Encoding") : nullptr,
                    headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr, received);
    if (end == DownloadEnd::cut || !record->files) {
      g_message("A download ended after %" G_GUINT64_FORMAT " of %" G_GUINT64_FORMAT " bytes", received,
                announced.value_or(0));
      record->discard();
      record->handle->setRetry(retryFrom(download));
      record->handle->fail(Download::State::failed, kInterrupted);
      owner->forget(record);
      return;
    }
    // A file the user agreed to replace goes only for one shown whole; otherwise both stay.
    const int result = record->files->keep(end == DownloadEnd::whole);
    if (result != 0) {
      g_warning("Cannot give a finished download its name in %s: %s", record->files->folder().c_str(),
                g_strerror(result));
      record->discard();
      record->handle->fail(Download::State::failed, "Le fichier n’a pas pu être enregistré.");
    } else {
      record->handle->finish(record->files->path(), record->files->name());
    }
    owner->forget(record);
  })), record);
}

}  // namespace tessaline
