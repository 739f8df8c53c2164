#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace tessaline::test {

// One request as the server saw it, kept so a test can ask what the browser really sent.
struct RecordedRequest {
  std::string method;
  std::string path;   // as sent, still percent-encoded
  std::string query;  // without the '?', empty when there was none
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they arrived
  std::chrono::steady_clock::time_point receivedAt;

  // The first header of that name, compared without regard to case, as HTTP wants.
  std::optional<std::string> header(const std::string& name) const;
};

// A web server for the sample site, on 127.0.0.1 and a port the system picks, running on the
// calling thread's main context: it only answers while the test runs that context (runUntil).
//
// Besides the files under its root it answers a few addresses of its own:
//   /__beacon?page=P   204; the sample pages call it from their load handler (see waitForBeacon)
//   /slow/             an HTML page whose body trickles out over about two seconds, with a
//                      Content-Length, so a browser shows a progress bar between 0 and 1
//   /never/            headers and the start of an HTML page, then nothing until the server dies
//   /silent/           nothing at all, not even headers, until the server dies
//   /set-cookie?value=V  sets the persistent cookie session=V for a year on Path=/
//   /echo-cookie       a page that shows the Cookie header it received (element #cookie)
//   /download/NAME     an attachment named NAME (Content-Disposition), whose bytes are
//                      downloadBody(NAME), of the type given by ?type=T (application/octet-stream
//                      without it); with ?mode=broken the connection breaks off after part of the
//                      announced body, with ?mode=cut after 60,000 of 200,000 announced bytes, with
//                      ?mode=unfinished a chunked body ends without its last chunk, with
//                      ?mode=late the second half of the body comes after three seconds, with
//                      ?mode=slow the body trickles for a long while. With ?encoding=E (gzip,
//                      deflate, or a coding no client knows, sent as it is) the body goes under
//                      Content-Encoding E, as encodedDownloadBody(NAME, E), announced at its
//                      encoded length; then mode=cut hangs up after a tenth of the encoded bytes,
//                      and mode=unfinished sends a tenth of them in chunks without the last one
class FixtureServer {
 public:
  static constexpr int kSlowPieces = 10;
  static constexpr std::chrono::milliseconds kSlowInterval{200};

  explicit FixtureServer(std::string root = TESSALINE_FIXTURE_SITE);
  // Closes every connection, held and streaming ones included, so nothing the server scheduled
  // runs after it is gone and clients see their connection end instead of hanging.
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  // What /download/NAME serves in full.
  static std::string downloadBody(const std::string& name);
  // What /download/NAME?encoding=E puts on the wire in full.
  static std::string encodedDownloadBody(const std::string& name, const std::string& encoding);

  unsigned port() const { return port_; }
  // http://127.0.0.1:<port><path>; path starts with '/'.
  std::string url(const std::string& path) const;

  const std::vector<RecordedRequest>& requests() const { return requests_; }
  // The recorded requests whose path (without query) is exactly this one.
  std::vector<RecordedRequest> requestsFor(const std::string& path) const;
  void clearRequests() { requests_.clear(); }

  // How many load beacons the page with this path (location.pathname, e.g. "/app-home/") sent.
  std::size_t beacons(const std::string& page) const;
  // Runs the main context until the page has sent more than `seen` beacons; pass the count taken
  // before a navigation to wait for that navigation's load rather than an earlier one.
  bool waitForBeacon(const std::string& page, std::size_t seen = 0,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Called for every request as it is recorded (the standalone server logs through it).
  void onRequest(std::function<void(const RecordedRequest&)> observer) { observer_ = std::move(observer); }

 private:
  struct Stream;

  static void handle(SoupServer*, SoupServerMessage*, const char*, GHashTable*, gpointer self);
  void record(SoupServerMessage* msg);
  void serveFile(SoupServerMessage* msg);
  void serveSlow(SoupServerMessage* msg);
  void serveNever(SoupServerMessage* msg);
  void serveSilence(SoupServerMessage* msg);
  void setCookie(SoupServerMessage* msg, GHashTable* query);
  void echoCookie(SoupServerMessage* msg);
  void serveDownload(SoupServerMessage* msg, const std::string& name, GHashTable* query);
  Stream& track(SoupServerMessage* msg);
  void forget(SoupServerMessage* msg);

  std::string root_;
  SoupServer* server_ = nullptr;
  unsigned port_ = 0;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, std::size_t> beacons_;
  std::function<void(const RecordedRequest&)> observer_;
  // Responses still being written or held open; each owns a reference to its message.
  std::map<SoupServerMessage*, std::unique_ptr<Stream>> streams_;
};

// A loopback port that nothing listens on, for a server that refuses.
unsigned closedPort();

}  // namespace tessaline::test
