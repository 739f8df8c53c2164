/*
 * Serves HTTP from the calling thread's GLib main context: libsoup calls handle, which records the
 * request and then counts a beacon or picks an answer by path. Short answers are complete when
 * handle returns. Those held open or spread over time go through track, which keeps them in
 * streams_ with a reference to the message and, where needed, a timer that feeds or cuts them.
 * forget undoes this, whether the message ended by itself or the destructor is clearing up. It all
 * shares one thread, so nothing is locked, and nothing moves unless that context is iterated.
 */
#include "fixture_server.h"

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

namespace tessaline::test {

namespace {

// Paths ending in a slash are matched as prefixes, so /slow/anything is slow too. The others must
// equal the whole path: /set-cookie/ falls through to the files.
constexpr std::string_view kBeaconPath = "/__beacon";
constexpr std::string_view kSlowPrefix = "/slow/";
constexpr std::string_view kNeverPrefix = "/never/";
constexpr std::string_view kSilentPrefix = "/silent/";
constexpr std::string_view kSetCookiePath = "/set-cookie";
constexpr std::string_view kEchoCookiePath = "/echo-cookie";
constexpr std::string_view kDownloadPrefix = "/download/";
// 365 × 24 × 3600 seconds, kept as text because it is only pasted into a cookie's Max-Age.
constexpr const char* kOneYear = "31536000";
// What /never/ announces and never delivers, so a browser's progress stays somewhere between.
constexpr goffset kNeverAnnouncedLength = 64 * 1024;

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr clamps the length, so a text shorter than the prefix simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  // The size test must come first: without it the subtraction would wrap around for a short text
  // and substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

const char* contentTypeFor(std::string_view path) {
  static constexpr std::pair<std::string_view, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".webmanifest", "application/manifest+json"},
      {".webm", "video/webm"},
      {".vtt", "text/vtt; charset=utf-8"},
  };
  // The first matching suffix wins and case counts, so "a.png" is image/png while "a.PNG" gets the
  // generic type below.
  for (const auto& [suffix, type] : kTypes) {
    if (endsWith(path, suffix)) return type;
  }
  return "application/octet-stream";
}

std::string escapeHtml(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string result = escaped;
  g_free(escaped);
  return result;
}

// Generated pages look like the sample site and send the same load beacon, so a test can wait
// on them the same way.
std::string pageHead(const std::string& title) {
  // The body element is left open here. page closes it at once, serveSlow in its last piece and
  // serveNever not at all, so the load event, and with it the beacon, waits for the real end of
  // the document.
  return "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" + escapeHtml(title) + "</title>\n"
         "<style>body{margin:0;padding:2rem 1.5rem;background:#fff;color:#22252a;"
         "font-family:'DejaVu Sans',system-ui,sans-serif;line-height:1.55}</style>\n"
         "<script>addEventListener('load',function(){"
         "fetch('/__beacon?page='+encodeURIComponent(location.pathname));});</script>\n"
         "</head>\n<body>\n";
}

std::string page(const std::string& title, const std::string& body) {
  return pageHead(title) + body + "\n</body>\n</html>\n";
}

void respond(SoupServerMessage* msg, guint status, const char* type, const std::string& body) {
  soup_server_message_set_status(msg, status, nullptr);
  // The bytes are copied because callers pass strings that are gone by the time libsoup writes the
  // answer.
  soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void respondText(SoupServerMessage* msg, guint status) {
  // For 404 this gives "404 Not Found" and a newline.
  std::string body = std::to_string(status) + " " + soup_status_get_phrase(status) + "\n";
  respond(msg, status, "text/plain; charset=utf-8", body);
}

enum class Resolution { Ok, Malformed, Outside };

// Maps a request path onto the file system below root. The path is decoded first, because a
// client may write "..", "%2e%2e" or "..%2f" and each must be refused alike; GUri has already
// folded the literal dot segments, the encoded ones reach us intact.
Resolution resolveUnder(const std::string& root, const char* encodedPath, std::string& file) {
  gchar* decoded = g_uri_unescape_string(encodedPath, nullptr);
  if (!decoded) return Resolution::Malformed;  // an escaped NUL, or a stray '%'
  std::string path = decoded;
  g_free(decoded);
  // The leading slash is what separates root from the path below. Without it, root "/srv/site" and
  // path "-old" would join into the sibling "/srv/site-old".
  if (path.empty() || path.front() != '/') return Resolution::Malformed;
  std::size_t start = 1;
  // Walks the segments between slashes: "/a/../b" yields "a", then ".." and stops there, while
  // "/a..b" passes because only a whole segment counts. The "<=" admits the empty segment after a
  // trailing slash, and the loop ends because start always moves past end.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (std::string_view(path).substr(start, end - start) == "..") return Resolution::Outside;
    start = end + 1;
  }
  // file is written only on this path, and nothing has checked yet that it exists.
  file = root + path;
  return Resolution::Ok;
}

}  // namespace

// The state of one response that outlives the call to handle. It lives on the heap at a fixed
// address, which its timer callback receives as data.
struct FixtureServer::Stream {
  FixtureServer* owner = nullptr;
  // A counted reference, taken in track and given back in forget, so a timer can use the message
  // for as long as the Stream exists.
  SoupServerMessage* msg = nullptr;
  std::vector<std::string> pieces;
  // Index of the piece the next tick will append.
  std::size_t next = 0;
  // Zero when no source is pending. A callback that is about to return G_SOURCE_REMOVE clears it
  // first, otherwise forget would try to remove a source that no longer exists.
  guint timer = 0;
  gulong finishedHandler = 0;
  gulong disconnectedHandler = 0;
  // Makes the tick in serveDownload close the socket instead of appending a piece.
  bool hangsUp = false;
};

// When a header was repeated, the earliest one is returned and the rest can be read from headers.
// An absent header gives nullopt, which differs from one sent with an empty value.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (g_ascii_strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

// Trailing slashes are dropped because resolveUnder appends a path that brings its own:
// "/srv/site/" becomes "/srv/site". A lone "/" is kept.
FixtureServer::FixtureServer(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  // The trailing space asks libsoup to append its own product token to the Server header.
  server_ = soup_server_new("server-header", "tessaline-fixture-server ", nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string message = error->message;
    g_error_free(error);
    // The destructor does not run when a constructor throws, so the server is released by hand.
    g_object_unref(server_);
    throw std::runtime_error("fixture server cannot listen: " + message);
  }
  // The chosen port can only be read back after listening has begun. The list and its URIs belong
  // to the caller, hence the full free.
  GSList* uris = soup_server_get_uris(server_);
  if (uris) port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // A null path makes this the handler for every path. No request can slip in before it is set,
  // since none is read until the context runs. The raw pointer to this object is one reason it
  // cannot be copied.
  soup_server_add_handler(server_, nullptr, &FixtureServer::handle, this, nullptr);
}

FixtureServer::~FixtureServer() {
  // Our timers and signal handlers point at this object, so they go before the connections do;
  // closing the connections afterwards then has nothing of ours left to call.
  while (!streams_.empty()) forget(streams_.begin()->first);
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

std::string FixtureServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Returns copies, so the result stays usable after clearRequests or after further requests have
// made requests_ reallocate.
std::vector<RecordedRequest> FixtureServer::requestsFor(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

std::size_t FixtureServer::beacons(const std::string& page) const {
  // Looked up with find so that asking about an unknown page adds no entry.
  auto found = beacons_.find(page);
  return found == beacons_.end() ? 0 : found->second;
}

bool FixtureServer::waitForBeacon(const std::string& page, std::size_t seen,
                                  std::chrono::milliseconds timeout) {
  // Waits here rather than through runUntil so the standalone server needs only GLib and libsoup.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // With seen at 2 this waits for the third beacon. The count is tested before the deadline, so a
  // beacon already counted succeeds even with a zero timeout.
  while (beacons(page) <= seen) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The iteration below blocks until some source fires. This one-shot timer wakes it within
    // about 20 ms, without which a quiet server would sleep past the deadline.
    GSource* tick = g_timeout_source_new(20);
    g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    // Another event may have ended the iteration first, leaving the timer pending. If it has fired
    // already, destroying it again does nothing.
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

void FixtureServer::handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                           gpointer self) {
  auto& server = *static_cast<FixtureServer*>(self);
  // Recorded before any decision, so beacons and refused methods show up in requests_ as well.
  server.record(msg);
  const std::string_view where = path;
  const char* method = soup_server_message_get_method(msg);

  if (where == kBeaconPath) {
    const char* page = query ? static_cast<const char*>(g_hash_table_lookup(query, "page")) : nullptr;
    // This comes before the method check, so a beacon counts whatever its method. One without a
    // page parameter, or without a query at all, is counted under the empty name.
    ++server.beacons_[page ? page : ""];
    soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
    return;
  }
  // libsoup interns method names, so comparing the pointers is enough.
  if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
    respondText(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
    return;
  }
  // Every answer goes back to the server, so tests can count loads and see what each one sent.
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");

  // The special addresses are tried before the files, so they hide anything of the same path under
  // root.
  if (startsWith(where, kSlowPrefix)) {
    server.serveSlow(msg);
  } else if (startsWith(where, kNeverPrefix)) {
    server.serveNever(msg);
  } else if (startsWith(where, kSilentPrefix)) {
    server.serveSilence(msg);
  } else if (where == kSetCookiePath) {
    server.setCookie(msg, query);
  } else if (where == kEchoCookiePath) {
    server.echoCookie(msg);
  } else if (startsWith(where, kDownloadPrefix) && where.size() > kDownloadPrefix.size()) {
    // A bare /download/ has no name and goes to the files instead. A name that cannot be unescaped
    // gives null and is served as an empty one.
    gchar* name = g_uri_unescape_string(std::string(where.substr(kDownloadPrefix.size())).c_str(), nullptr);
    server.serveDownload(msg, name ? name : "", query);
    g_free(name);
  } else {
    server.serveFile(msg);
  }
}

void FixtureServer::record(SoupServerMessage* msg) {
  GUri* uri = soup_server_message_get_uri(msg);
  RecordedRequest request;
  request.method = soup_server_message_get_method(msg);
  request.path = g_uri_get_path(uri);
  if (const char* query = g_uri_get_query(uri)) request.query = query;
  request.receivedAt = std::chrono::steady_clock::now();
  // The walk finishes before the call returns, so handing it a pointer into the local request is
  // fine. Repeated headers become separate entries.
  soup_message_headers_foreach(
      soup_server_message_get_request_headers(msg),
      [](const char* name, const char* value, gpointer headers) {
        static_cast<decltype(request.headers)*>(headers)->emplace_back(name, value);
      },
      &request.headers);
  requests_.push_back(std::move(request));
  // The observer gets a reference into requests_, which the next request or clearRequests can
  // invalidate, so it must copy what it wants to keep.
  if (observer_) observer_(requests_.back());
}

void FixtureServer::serveFile(SoupServerMessage* msg) {
  GUri* uri = soup_server_message_get_uri(msg);
  const char* path = g_uri_get_path(uri);
  std::string file;
  switch (resolveUnder(root_, path, file)) {
    case Resolution::Malformed:
      respondText(msg, SOUP_STATUS_BAD_REQUEST);
      return;
    case Resolution::Outside:
      respondText(msg, SOUP_STATUS_FORBIDDEN);
      return;
    case Resolution::Ok:
      break;
  }

  // A folder asked for as /docs?x=1 is redirected to /docs/?x=1. With the slash in place, its
  // index.html is served, or a 404 if there is none.
  if (g_file_test(file.c_str(), G_FILE_TEST_IS_DIR)) {
    if (!endsWith(file, "/")) {
      // Relative links in an index page only resolve against the folder with its slash.
      std::string location = std::string(path) + "/";
      if (const char* query = g_uri_get_query(uri)) location += std::string("?") + query;
      soup_server_message_set_redirect(msg, SOUP_STATUS_MOVED_PERMANENTLY, location.c_str());
      return;
    }
    file += "index.html";
  }
  gchar* contents = nullptr;
  gsize length = 0;
  // Anything but a regular file is turned away before reading, since opening a pipe, for example,
  // could block the thread that runs the whole server. A failed read also ends as 404 and leaves
  // nothing to free.
  if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR) ||
      !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    respondText(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  // libsoup takes over contents and frees it, so it must not be freed here.
  soup_server_message_set_response(msg, contentTypeFor(file), SOUP_MEMORY_TAKE, contents, length);
}

FixtureServer::Stream& FixtureServer::track(SoupServerMessage* msg) {
  auto stream = std::make_unique<Stream>();
  stream->owner = this;
  stream->msg = static_cast<SoupServerMessage*>(g_object_ref(msg));
  // A response ends either way: written to the end, or its client went away first.
  auto done = +[](SoupServerMessage* msg, gpointer owner) { static_cast<FixtureServer*>(owner)->forget(msg); };
  // Whichever signal comes first makes forget disconnect both, so the clean-up runs once.
  stream->finishedHandler = g_signal_connect(msg, "finished", G_CALLBACK(done), this);
  stream->disconnectedHandler = g_signal_connect(msg, "disconnected", G_CALLBACK(done), this);
  // Moving the unique_ptr into the map does not move the Stream, so this reference, and the
  // address later given to a timer, stay good until forget.
  auto& tracked = *stream;
  streams_[msg] = std::move(stream);
  return tracked;
}

void FixtureServer::forget(SoupServerMessage* msg) {
  auto found = streams_.find(msg);
  if (found == streams_.end()) return;
  // Taken out of the map before the entry is erased, so the Stream lives until the end of this
  // function.
  std::unique_ptr<Stream> stream = std::move(found->second);
  streams_.erase(found);
  // Must go before the Stream is destroyed, or a later tick would use freed memory.
  if (stream->timer) g_source_remove(stream->timer);
  g_signal_handler_disconnect(stream->msg, stream->finishedHandler);
  g_signal_handler_disconnect(stream->msg, stream->disconnectedHandler);
  // Released last, because disconnecting the handlers needs the message alive.
  g_object_unref(stream->msg);
}

void FixtureServer::serveSlow(SoupServerMessage* msg) {
  std::vector<std::string> pieces;
  pieces.push_back(pageHead("Tessaline — Page lente") +
                   "<h1>Page lente</h1>\n<p>Cette page arrive morceau par morceau.</p>\n");
  // Pieces of about the same size, so the share of bytes received tracks the time spent.
  const std::string filler(1500, '.');
  // Starts at 1 because the head is piece 0: with kSlowPieces at 10, nine more follow.
  for (int i = 1; i < kSlowPieces; ++i) {
    pieces.push_back("<p id=\"piece-" + std::to_string(i) + "\">Morceau " + std::to_string(i) +
                     "</p>\n<!-- " + filler + " -->\n");
  }
  // The closing tags are added before the sizes are summed, as Content-Length has to cover them.
  pieces.back() += "<p id=\"end\">Fin.</p>\n</body>\n</html>\n";

  goffset total = 0;
  for (const auto& piece : pieces) total += static_cast<goffset>(piece.size());
  auto* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_type(headers, "text/html; charset=utf-8", nullptr);
  soup_message_headers_set_content_length(headers, total);
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  auto* body = soup_server_message_get_response_body(msg);
  soup_message_body_append(body, SOUP_MEMORY_COPY, pieces.front().data(), pieces.front().size());

  // The server pauses the message by itself once it has written all it has; each tick hands it
  // the next piece and wakes it.
  Stream& stream = track(msg);
  stream.pieces = std::move(pieces);
  // Piece 0 is already in the body. The nine others at 200 ms each take about 1.8 seconds.
  stream.next = 1;
  stream.timer = g_timeout_add(
      static_cast<guint>(kSlowInterval.count()),
      [](gpointer data) -> gboolean {
        auto& stream = *static_cast<Stream*>(data);
        const std::string& piece = stream.pieces[stream.next++];
        soup_message_body_append(soup_server_message_get_response_body(stream.msg), SOUP_MEMORY_COPY,
                                 piece.data(), piece.size());
        soup_server_message_unpause(stream.msg);
        // next runs from 1 to 10. The ninth tick appends the last piece and ends the timer, while
        // the Stream stays tracked until the message finishes.
        if (stream.next < stream.pieces.size()) return G_SOURCE_CONTINUE;
        stream.timer = 0;
        return G_SOURCE_REMOVE;
      },
      &stream);
}

void FixtureServer::serveNever(SoupServerMessage* msg) {
  const std::string start = pageHead("Tessaline — En attente") + "<p>Chargement…</p>\n";
  auto* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_type(headers, "text/html; charset=utf-8", nullptr);
  // 65,536 bytes, far more than start holds, so the client goes on waiting for the rest.
  soup_message_headers_set_content_length(headers, kNeverAnnouncedLength);
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, start.data(),
                           start.size());
  // Held only so the destructor can find it; nothing ever adds to it.
  track(msg);
}

void FixtureServer::serveSilence(SoupServerMessage* msg) {
  // Not even the status line: a browser's load of it never commits.
  soup_server_message_pause(msg);
  // Tracked with no timer and no pieces: the entry just holds the message until its client leaves
  // or the server is destroyed.
  track(msg);
}

void FixtureServer::setCookie(SoupServerMessage* msg, GHashTable* query) {
  const char* value = query ? static_cast<const char*>(g_hash_table_lookup(query, "value")) : nullptr;
  // A value that could end the cookie early or smuggle attributes is refused, not mangled.
  const bool valid = value && *value && std::string_view(value).find_first_not_of(
                                             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                             "0123456789-._~") == std::string_view::npos;
  if (!valid) {
    respondText(msg, SOUP_STATUS_BAD_REQUEST);
    return;
  }
  // Max-Age is what makes the cookie persistent. Without an expiry it would end with the browser
  // session.
  const std::string cookie = std::string("session=") + value + "; Max-Age=" + kOneYear + "; Path=/";
  soup_message_headers_append(soup_server_message_get_response_headers(msg), "Set-Cookie", cookie.c_str());
  respond(msg, SOUP_STATUS_OK, "text/html; charset=utf-8",
          page("Tessaline — Cookie", "<h1>Cookie enregistré</h1>\n<p id=\"cookie\">session=" +
                                         escapeHtml(value) + "</p>"));
}

void FixtureServer::echoCookie(SoupServerMessage* msg) {
  // Repeated Cookie headers come back joined in one string, and none at all gives null. The page
  // then still has its #cookie element, only empty.
  const char* cookie = soup_message_headers_get_list(soup_server_message_get_request_headers(msg), "Cookie");
  const std::string received = cookie ? cookie : "";
  respond(msg, SOUP_STATUS_OK, "text/html; charset=utf-8",
          page("Tessaline — Cookies reçus",
               "<h1>Cookies reçus</h1>\n<p id=\"cookie\">" + escapeHtml(received) + "</p>"));
}

namespace {

// The body as it goes on the wire under this Content-Encoding: compressed for the two codings
// everyone knows, as it is for one nobody knows.
std::string encoded(const std::string& body, const std::string& encoding) {
  if (encoding != "gzip" && encoding != "deflate") return body;
  // In HTTP, "deflate" means the zlib format rather than a raw deflate stream, hence ZLIB for
  // anything but gzip here.
  GConverter* compressor = G_CONVERTER(
      g_zlib_compressor_new(encoding == "gzip" ? G_ZLIB_COMPRESSOR_FORMAT_GZIP : G_ZLIB_COMPRESSOR_FORMAT_ZLIB, -1));
  GOutputStream* memory = g_memory_output_stream_new_resizable();
  GOutputStream* out = g_converter_output_stream_new(memory, compressor);
  g_output_stream_write_all(out, body.data(), body.size(), nullptr, nullptr, nullptr);
  // Closing makes the compressor write out what it still holds, including the trailer, so it has
  // to happen before the data is read.
  g_output_stream_close(out, nullptr, nullptr);
  const auto* data = static_cast<const char*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(memory)));
  // The data size counts the bytes written, not the larger buffer that may be allocated. They are
  // copied before the stream that owns them is released.
  std::string result(data, g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(memory)));
  g_object_unref(out);
  g_object_unref(memory);
  g_object_unref(compressor);
  return result;
}

}  // namespace

std::string FixtureServer::downloadBody(const std::string& name) {
  // Large enough to arrive in several pieces, and different for every name.
  std::string body;
  // Stops after the first whole line that reaches 49,152 bytes, so the body is usually slightly
  // longer. It depends on the name alone, which lets a test compute the same bytes.
  for (int line = 0; body.size() < 48 * 1024; ++line) body += name + " ligne " + std::to_string(line) + "\n";
  return body;
}

std::string FixtureServer::encodedDownloadBody(const std::string& name, const std::string& encoding) {
  return encoded(downloadBody(name), encoding);
}

void FixtureServer::serveDownload(SoupServerMessage* msg, const std::string& name, GHashTable* query) {
  auto parameter = [&](const char* key) {
    const char* value = query ? static_cast<const char*>(g_hash_table_lookup(query, key)) : nullptr;
    return std::string(value ? value : "");
  };
  const std::string mode = parameter("mode");
  const std::string encoding = parameter("encoding");
  const std::string body = encoded(downloadBody(name), encoding);
  auto* headers = soup_server_message_get_response_headers(msg);
  GHashTable* params = g_hash_table_new(g_str_hash, g_str_equal);
  // The table has no free functions and only borrows these strings, which outlive it.
  g_hash_table_insert(params, const_cast<char*>("filename"), const_cast<char*>(name.c_str()));
  soup_message_headers_set_content_disposition(headers, "attachment", params);
  g_hash_table_destroy(params);
  const std::string type = parameter("type");
  soup_message_headers_set_content_type(headers, type.empty() ? "application/octet-stream" : type.c_str(), nullptr);
  if (!encoding.empty()) soup_message_headers_replace(headers, "Content-Encoding", encoding.c_str());
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  // Without a mode the whole body is handed over at once and needs no tracking.
  if (mode.empty()) {
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, body.data(), body.size());
    return;
  }

  // A cut one announces 200,000 bytes, sends 60,000 and hangs up (an encoded one announces its
  // encoded length and sends a tenth of it); an unfinished one sends its body in chunks (an encoded
  // one only a tenth of it) and hangs up where the next chunk, or the last empty one, would start;
  // a broken one announces the whole body, sends a quarter of it and drops the connection; a slow
  // one trickles for about a minute.
  const bool broken = mode == "broken";
  const bool cut = mode == "cut";
  const bool unfinished = mode == "unfinished";
  const bool late = mode == "late";
  const bool coded = !encoding.empty();
  std::size_t announced = 600 * 1024;
  std::size_t first = 1024;
  if (broken) announced = body.size(), first = body.size() / 4;
  if (cut) announced = coded ? body.size() : 200000, first = coded ? body.size() / 10 : 60000;
  if (late) announced = body.size(), first = body.size() / 2;
  // Uncoded, the whole body is sent and only the closing chunk is withheld. Coded, the data itself
  // stops after a tenth.
  if (unfinished) first = coded ? body.size() / 10 : body.size();
  if (unfinished) {
    // Chunked framing announces no length, so the client can tell the end only from the final
    // empty chunk.
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  } else {
    soup_message_headers_set_content_length(headers, static_cast<goffset>(announced));
  }
  // This matters for an uncoded cut: with a short name the body is just over 49,152 bytes, less
  // than the 60,000 wanted, so it is appended once more and then trimmed.
  std::string start = body;
  while (start.size() < first) start += body;
  start.resize(first);
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, start.data(), start.size());
  Stream& stream = track(msg);
  const bool hangsUp = broken || cut || unfinished;
  stream.hangsUp = hangsUp;
  if (late) {
    // The exact remainder, so the two parts add up to the announced length. For 49,155 bytes the
    // integer division sends 24,577 first and leaves 24,578.
    stream.pieces.push_back(body.substr(first));
  } else {
    stream.pieces.assign(hangsUp ? 1 : 590, std::string(1024, 'x'));
  }
  stream.next = 0;
  auto tick = [](gpointer data) -> gboolean {
    auto& stream = *static_cast<Stream*>(data);
    if (stream.hangsUp) {
      // Its client sees the connection end before the body does.
      stream.timer = 0;
      // The timer is cleared before the close and stream is not touched after it, so it does not
      // matter if closing leads to forget. The socket may be null once the connection is gone.
      if (GSocket* socket = soup_server_message_get_socket(stream.msg)) g_socket_close(socket, nullptr);
      return G_SOURCE_REMOVE;
    }
    const std::string& piece = stream.pieces[stream.next++];
    soup_message_body_append(soup_server_message_get_response_body(stream.msg), SOUP_MEMORY_COPY, piece.data(),
                             piece.size());
    soup_server_message_unpause(stream.msg);
    if (stream.next < stream.pieces.size()) return G_SOURCE_CONTINUE;
    stream.timer = 0;
    return G_SOURCE_REMOVE;
  };
  // The 300 ms give the loop time to write the first part before the socket closes. Otherwise the
  // late half waits 3 seconds, and 590 small pieces at 100 ms take 59 seconds.
  stream.timer = g_timeout_add(hangsUp ? 300 : late ? 3000 : 100, tick, &stream);
}

unsigned closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind lets the system pick a free one, which getsockname then
  // reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The socket was bound but never listened, and closing it releases the port, so connections
  // there are refused as long as nobody else takes it. The port is stored in network byte order.
  return ntohs(address.sin_port);
}

}  // namespace tessaline::test
