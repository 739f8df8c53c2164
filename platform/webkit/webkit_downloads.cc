#include "webkit_downloads.h"

#include "download.h"
#include "download_names.h"
#include "save_dialog.h"
#include "webkit_download_limit.h"
#include "webkit_web_view_backend.h"

#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaline {

namespace {

std::string inFolder(const std::string& folder, const std::string& name) {
  gchar* path = g_build_filename(folder.c_str(), name.c_str(), nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

bool taken(const std::string& path) {
  struct stat info;
  // A dangling symbolic link is a name in use too.
  return g_lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Moves a complete file to `target` unless something already has that name. Answers 0, or the
// errno that stopped it (EEXIST: the name is taken).
int moveWithoutReplacing(const std::string& from, const std::string& target) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // File systems without the exclusive rename: a hard link fails as well when the name exists.
  if (link(from.c_str(), target.c_str()) == 0) {
    g_unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // Neither (FAT, some network shares): the last check is as close as such a folder allows.
  if (taken(target)) return EEXIST;
  return g_rename(from.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// Takes the first free name for `wanted` by creating an empty file under it, so that the name is
// the download's from now on: no other download, nor any program that leaves existing files be,
// takes it while the bytes arrive. Answers the name and the file's identity.
std::optional<std::string> reserveName(const std::string& folder, const std::string& wanted, struct stat& identity) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto name = freeFileName(wanted, [&](const std::string& candidate) { return taken(inFolder(folder, candidate)); });
    if (!name) return std::nullopt;
    const int fd = g_open(inFolder(folder, *name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      const bool known = fstat(fd, &identity) == 0;
      close(fd);
      if (known) return name;
      g_unlink(inFolder(folder, *name).c_str());
      return std::nullopt;
    }
    // Taken between the look and the creation: the next free one then.
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Whether the file at `path` is still the empty one reserved with this identity, and not one that
// someone put there since.
bool stillReserved(const std::string& path, const struct stat& identity) {
  struct stat now;
  return g_lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == identity.st_dev &&
         now.st_ino == identity.st_ino && now.st_size == 0;
}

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
  std::string folder;
  std::string wanted;     // the name the server or the address suggested, made safe
  std::string name;       // the final name, reserved by an empty file of ours
  struct stat reserved {};
  std::string temporary;  // where the bytes go until complete
  bool failed = false;
  // The user chose the final name in the save dialog, which asked before replacing a file there.
  bool mayReplace = false;
  // False once forgotten, for the admission that may answer later.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  // Where the download is shown once it has a name, and the opener of the pop-up it came from.
  std::shared_ptr<DownloadList> list;
  OpenerRef opener;

  // Takes a name and starts writing, once the download may go ahead.
  void begin(const std::string& suggested);
  std::string target() const { return inFolder(folder, name); }
  // Gives the final name back, unless the file there is no longer the reservation.
  void release() {
    if (!name.empty() && reserved.st_ino != 0 && stillReserved(target(), reserved)) g_unlink(target().c_str());
    reserved = {};
  }
  void discard() {
    if (!temporary.empty()) g_unlink(temporary.c_str());
    temporary.clear();
    release();
  }
};

void WebKitDownloads::Record::begin(const std::string& suggested) {
  folder = downloadFolder();
  wanted = safeFileName(suggested);
  const auto reservedName = reserveName(folder, wanted, reserved);
  std::string partial;
  if (reservedName) {
    name = *reservedName;
    // Reserved atomically, so no one else's file can be behind the temporary name either.
    partial = inFolder(folder, name + ".XXXXXX.part");
    const int fd = g_mkstemp_full(partial.data(), O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
      partial.clear();
      release();
    } else {
      close(fd);
    }
  } else {
    name = wanted;
  }
  handle->setFileName(name);
  list->add(handle);
  if (partial.empty()) {
    g_warning("Cannot save a download in %s", folder.c_str());
    failed = true;
    handle->fail(Download::State::failed, "Le dossier des téléchargements n’est pas accessible.");
    webkit_download_cancel(download);
    return;
  }
  temporary = partial;
  // The one file WebKit may replace is the empty one just reserved for it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, temporary.c_str());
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

// A free temporary name beside `name` in `folder`, reserved atomically so no one else's file can
// be behind it either; empty when the folder cannot take it.
std::string reserveBeside(const std::string& folder, const std::string& name) {
  std::string temporary = inFolder(folder, name + ".XXXXXX.part");
  const int fd = g_mkstemp_full(temporary.data(), O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0) return {};
  close(fd);
  return temporary;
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
                   gchar* folder = g_path_get_dirname(path->c_str());
                   gchar* name = g_path_get_basename(path->c_str());
                   record->folder = folder;
                   record->name = name;
                   g_free(folder);
                   g_free(name);
                   record->mayReplace = true;
                   record->handle->setFileName(record->name);
                   record->list->add(record->handle);
                   record->temporary = reserveBeside(record->folder, record->name);
                   if (record->temporary.empty()) {
                     g_warning("Cannot save a download in %s", record->folder.c_str());
                     record->failed = true;
                     record->handle->fail(Download::State::failed, "Le dossier choisi n’est pas accessible.");
                     webkit_download_cancel(download);
                     return;
                   }
                   webkit_download_set_allow_overwrite(download, TRUE);
                   webkit_download_set_destination(download, record->temporary.c_str());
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
    // WebKit ends a transfer the server hung up on early as if it were complete.
    WebKitURIResponse* response = webkit_download_get_response(download);
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    const auto announced = announcedLength(
        response ? static_cast<std::int64_t>(webkit_uri_response_get_content_length(response)) : 0,
        headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr);
    const guint64 received = webkit_download_get_received_data_length(download);
    if (!isWholeDownload(announced, received)) {
      g_message("A download ended after %" G_GUINT64_FORMAT " of %" G_GUINT64_FORMAT " bytes", received, *announced);
      record->discard();
      record->handle->setRetry(retryFrom(download));
      record->handle->fail(Download::State::failed, kInterrupted);
      owner->forget(record);
      return;
    }
    // The reserved name, unless someone removed or replaced the empty file there meanwhile: then
    // the next name free from the one suggested, never a number on a number.
    int result = EEXIST;
    std::string name = record->name;
    std::string target = record->target();
    if (record->mayReplace || stillReserved(target, record->reserved)) {
      // The reservation is ours, or the save dialog asked the user before naming a file there.
      result = g_rename(record->temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
    }
    for (int n = 0; result == EEXIST && n < 10000; ++n) {
      name = numberedFileName(record->wanted, n);
      target = inFolder(record->folder, name);
      if (taken(target)) continue;
      result = moveWithoutReplacing(record->temporary, target);
    }
    if (result != 0) {
      g_warning("Cannot give a finished download its name in %s: %s", record->folder.c_str(), g_strerror(result));
      record->discard();
      record->handle->fail(Download::State::failed, "Le fichier n’a pas pu être enregistré.");
    } else {
      record->temporary.clear();
      record->reserved = {};
      record->handle->finish(target, name);
    }
    owner->forget(record);
  })), record);
}

}  // namespace tessaline
