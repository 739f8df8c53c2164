/*
 * Checks a small local HTTP server from the client's side: through a libsoup session, through a
 * bare socket, and as a program run in a child process. In the tests within the process, server
 * and client callbacks share one main context, so nothing is answered unless runUntil or
 * waitForBeacon turns the loop. fetch gathers a complete response, BodyReader notes when each
 * piece came, and rawRequest moves its blocking socket to a second thread so that the loop can go
 * on serving. Tests then compare what the client got with the requests the server recorded.
 * Several destroy the server halfway through a response and keep the loop running, to show that
 * the client is released and no timer is left.
 */
#include "fixture_server.h"
#include "main_loop.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tessaline::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The message is kept beside the headers because they belong to it: copies of this struct can be
// passed around while the pointer stays valid.
struct Fetched {
  guint status = 0;
  std::string contentType;
  std::string body;
  SoupMessageHeaders* headers = nullptr;  // owned by message
  std::shared_ptr<SoupMessage> message;
  // An absent header and an empty one both come back as an empty string.
  std::string header(const char* name) const {
    const char* value = soup_message_headers_get_one(headers, name);
    return value ? value : "";
  }
};

std::shared_ptr<SoupMessage> newMessage(const std::string& url) {
  SoupMessage* msg = soup_message_new("GET", url.c_str());
  // Redirects are part of what is under test, so the client must not hide them.
  soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
  // The shared pointer takes over the reference that soup_message_new returned and gives it up
  // with g_object_unref.
  return {msg, g_object_unref};
}

// Fetches the whole response while running the main context, which is also the server's.
Fetched fetch(SoupSession* session, std::shared_ptr<SoupMessage> msg) {
  // The callback is a plain C function pointer and can capture nothing, so its results travel
  // through this struct on the caller's stack.
  struct Done {
    bool done = false;
    GBytes* bytes = nullptr;
  } state;
  soup_session_send_and_read_async(
      session, msg.get(), G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& state = *static_cast<Done*>(data);
        // A failed transfer gives null bytes, and done is set all the same, so the wait ends. The
        // caller then sees an empty body, and status 0 if no response came.
        state.bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
        state.done = true;
      },
      &state);
  // EXPECT and not ASSERT, since a fatal assertion needs a function that returns nothing.
  EXPECT_TRUE(runUntil([&] { return state.done; }, 10s)) << "no answer in time";
  Fetched fetched;
  fetched.message = msg;
  fetched.status = soup_message_get_status(msg.get());
  fetched.headers = soup_message_get_response_headers(msg.get());
  // Asked for without its parameters, the type comes back bare, so tests can compare it with
  // "text/html" whatever charset follows.
  if (const char* type = soup_message_headers_get_content_type(fetched.headers, nullptr)) fetched.contentType = type;
  if (state.bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(state.bytes, &size));
    // The data pointer may be null when there are no bytes, and std::string must not be given a
    // null pointer.
    fetched.body.assign(data ? data : "", size);
    g_bytes_unref(state.bytes);
  }
  return fetched;
}

Fetched fetch(SoupSession* session, const std::string& url) { return fetch(session, newMessage(url)); }

// Reads a response body piece by piece, noting when each piece arrived. A read still pending when
// the reader dies is cancelled and waited for, so its callback never sees a dead reader.
class BodyReader {
 public:
  // The request starts at once and its callback holds this object's address, so a reader must stay
  // where it was built.
  BodyReader(SoupSession* session, const std::string& url) : msg_(newMessage(url)) {
    soup_session_send_async(
        session, msg_.get(), G_PRIORITY_DEFAULT, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto& self = *static_cast<BodyReader*>(data);
          self.stream_ = soup_session_send_finish(SOUP_SESSION(source), result, nullptr);
          // Set on failure too, since the destructor waits for it. Without a stream there is
          // nothing to read, and the reader counts as ended.
          self.sent_ = true;
          if (self.stream_) self.readNext();
          else self.ended_ = true;
        },
        this);
  }
  ~BodyReader() {
    g_cancellable_cancel(cancellable_);
    // Cancelling does not call back by itself; the pending operation reports it through the loop,
    // which must therefore run here. Both flags are needed, as the send and the read each hold a
    // pointer to this object.
    runUntil([&] { return sent_ && !reading_; }, 5s);
    if (stream_) g_object_unref(stream_);
    g_object_unref(cancellable_);
  }

  bool headersArrived() const { return sent_; }
  bool ended() const { return ended_; }
  // ended() covers a clean end and an error alike; failed() is true when reading the body broke
  // off with an error.
  bool failed() const { return failed_; }
  const std::string& body() const { return body_; }
  const std::vector<Clock::time_point>& arrivals() const { return arrivals_; }
  SoupMessage* message() const { return msg_.get(); }

 private:
  // Each finished read starts the next, so there is one pending at most, which is all an input
  // stream allows.
  void readNext() {
    reading_ = true;
    g_input_stream_read_bytes_async(
        stream_, 4096, G_PRIORITY_DEFAULT, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto& self = *static_cast<BodyReader*>(data);
          // Lowered before anything else, so that it is right on each way out; readNext raises it
          // again if there is more to come.
          self.reading_ = false;
          GError* error = nullptr;
          GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
          // Null means an error, cancellation included. There are no bytes to release and no
          // further read is started.
          if (!bytes) {
            self.failed_ = true;
            self.ended_ = true;
            g_error_free(error);
            return;
          }
          gsize size = 0;
          const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
          // An empty result, unlike a null one, is the normal end of the stream.
          if (size == 0) {
            self.ended_ = true;
          } else {
            self.body_.append(chunk, size);
            // One time per read, not per piece sent: a piece above 4096 bytes is noted as several
            // arrivals close together.
            self.arrivals_.push_back(Clock::now());
          }
          g_bytes_unref(bytes);
          if (!self.ended_) self.readNext();
        },
        this);
  }

  std::shared_ptr<SoupMessage> msg_;
  // Made before the constructor's body runs, which already hands it to the first request.
  GCancellable* cancellable_ = g_cancellable_new();
  GInputStream* stream_ = nullptr;
  bool sent_ = false;
  bool reading_ = false;
  bool ended_ = false;
  bool failed_ = false;
  std::string body_;
  std::vector<Clock::time_point> arrivals_;
};

class FixtureServerTest : public ::testing::Test {
 protected:
  // A critical from GLib or libsoup means a call on a dead or wrong object, which is exactly the
  // fault a server torn down mid-response would show; stop right there instead of carrying on.
  FixtureServerTest() { g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL)); }

  // Held by pointer so that a test can destroy the server in the middle of a response.
  std::unique_ptr<FixtureServer> server = std::make_unique<FixtureServer>();
  // Declared after the server so it goes first, while the server can still close its side.
  std::shared_ptr<SoupSession> session{soup_session_new_with_options("timeout", 15, nullptr), g_object_unref};
};

// The port is known as soon as the constructor returns, before the loop has run.
TEST_F(FixtureServerTest, ListensOnAnEphemeralLoopbackPort) {
  EXPECT_GT(server->port(), 0u);
  EXPECT_EQ(server->url("/app-home/"), "http://127.0.0.1:" + std::to_string(server->port()) + "/app-home/");
  // Two servers side by side is how parallel tests run; a fixed port would make the second fail.
  FixtureServer second;
  EXPECT_NE(second.port(), server->port());
}

TEST_F(FixtureServerTest, AnswersEachKindOfAddress) {
  struct Case {
    const char* path;
    guint status;
    const char* contentType;  // empty: not checked
    const char* bodyHas;      // empty: not checked
  };
  // A query plays no part in choosing the file. A slash after a file's name makes it a folder that
  // does not exist, hence 404 for index.html/. The beacon answers 204, as it has nothing to show.
  const Case cases[] = {
      {"/app-home/", 200, "text/html", "<title>Tessaline — Accueil</title>"},
      {"/app-home/index.html", 200, "text/html", "<title>Tessaline — Accueil</title>"},
      {"/app-home/second.html", 200, "text/html", "Nos ateliers"},
      {"/app-home/third.html", 200, "text/html", "Nous trouver"},
      {"/app-home/style.css", 200, "text/css", "background"},
      {"/app-home/?from=test", 200, "text/html", "Accueil"},
      {"/app-home/missing.html", 404, "", ""},
      {"/no-such-folder/", 404, "", ""},
      {"/app-home/index.html/", 404, "", ""},
      {"/__beacon?page=%2Fapp-home%2F", 204, "", ""},
      {"/echo-cookie", 200, "text/html", "id=\"cookie\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Fetched fetched = fetch(session.get(), server->url(c.path));
    EXPECT_EQ(fetched.status, c.status);
    // Tests the first character, which is the terminator for an empty string, so the check is
    // skipped.
    if (*c.contentType) {
      EXPECT_EQ(fetched.contentType, c.contentType);
    }
    if (*c.bodyHas) {
      EXPECT_NE(fetched.body.find(c.bodyHas), std::string::npos) << fetched.body.substr(0, 300);
    }
  }
}

// From /app-home a link to second.html would resolve to /second.html; from /app-home/ it gives
// /app-home/second.html. The query has to survive the redirect.
TEST_F(FixtureServerTest, FolderWithoutItsSlashRedirectsSoRelativeLinksResolve) {
  const Fetched fetched = fetch(session.get(), server->url("/app-home?x=1"));
  EXPECT_EQ(fetched.status, 301u);
  EXPECT_EQ(fetched.header("Location"), server->url("/app-home/?x=1"));
}

TEST_F(FixtureServerTest, SamplePagesLinkToEachOtherAndEachSendsItsLoadBeacon) {
  const Fetched home = fetch(session.get(), server->url("/app-home/"));
  ASSERT_EQ(home.status, 200u);
  EXPECT_NE(home.body.find("name=\"viewport\""), std::string::npos);
  EXPECT_NE(home.body.find("lang=\"fr\""), std::string::npos);

  std::set<std::string> links;
  const std::string href = "href=\"";
  // Moving past the opening quote before cutting out the link also makes the next search start
  // beyond this one, so the loop goes forward and ends.
  for (auto at = home.body.find(href); at != std::string::npos; at = home.body.find(href, at)) {
    at += href.size();
    links.insert(home.body.substr(at, home.body.find('"', at) - at));
  }
  EXPECT_TRUE(links.count("second.html")) << "home links to the second page";
  EXPECT_TRUE(links.count("third.html")) << "home links to the third page";

  // This follows what the home page really links to, so a link added there is checked without
  // touching the test.
  for (const std::string& link : links) {
    SCOPED_TRACE(link);
    const Fetched page = fetch(session.get(), server->url("/app-home/" + link));
    EXPECT_EQ(page.status, 200u);
    // Nothing may come from elsewhere: the site must load with no network but the loopback.
    EXPECT_EQ(page.body.find("http://"), std::string::npos);
    EXPECT_EQ(page.body.find("https://"), std::string::npos);
    // A linked stylesheet is fetched and checked for outside addresses as well, but it has no
    // beacon and no way back home.
    if (page.contentType == "text/html") {
      EXPECT_NE(page.body.find("fetch('/__beacon?page=' + encodeURIComponent(location.pathname))"),
                std::string::npos);
      EXPECT_NE(page.body.find("href=\"./\""), std::string::npos) << "a way back home";
    }
  }
}

TEST_F(FixtureServerTest, RecordsEveryRequestInArrivalOrderWithItsHeadersVerbatim) {
  // Brackets, semicolons and quotes are characters that a parser might drop or rewrite; the
  // recorded value must equal this one byte for byte.
  const std::string agent = "Mozilla/5.0 (X11; Linux x86_64) TessalineProbe/1.0 (+sonde; v=\"2\")";
  auto first = newMessage(server->url("/app-home/?a=1&b=deux"));
  auto* headers = soup_message_get_request_headers(first.get());
  soup_message_headers_replace(headers, "User-Agent", agent.c_str());
  soup_message_headers_append(headers, "X-Tessaline-First", "un");
  soup_message_headers_append(headers, "X-Tessaline-Second", "deux");
  fetch(session.get(), first);
  fetch(session.get(), server->url("/app-home/style.css"));
  fetch(session.get(), server->url("/app-home/missing.html"));

  const auto& requests = server->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/app-home/");
  EXPECT_EQ(requests[0].query, "a=1&b=deux");
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), agent);
  EXPECT_EQ(requests[0].header("user-agent"), agent) << "header names compare without case";
  EXPECT_EQ(requests[0].header("X-Absent"), std::nullopt);
  EXPECT_EQ(requests[1].path, "/app-home/style.css");
  EXPECT_EQ(requests[1].query, "");
  EXPECT_EQ(requests[1].header("X-Tessaline-First"), std::nullopt) << "headers belong to their own request";
  EXPECT_EQ(requests[2].path, "/app-home/missing.html") << "failed requests are recorded too";
  // Equal times are allowed, since two requests can fall within one tick of the clock.
  EXPECT_LE(requests[0].receivedAt, requests[1].receivedAt);

  // Looking headers up by name cannot show their order, so the recorded list is searched for
  // positions.
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0].headers) names.push_back(name);
  const auto firstAt = std::find(names.begin(), names.end(), "X-Tessaline-First");
  const auto secondAt = std::find(names.begin(), names.end(), "X-Tessaline-Second");
  ASSERT_NE(firstAt, names.end());
  ASSERT_NE(secondAt, names.end());
  EXPECT_LT(firstAt, secondAt);

  EXPECT_EQ(server->requestsFor("/app-home/").size(), 1u);
  server->clearRequests();
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(FixtureServerTest, WaitForBeaconRunsTheLoopUntilThatPageReports) {
  std::vector<std::string> seen;
  server->onRequest([&](const RecordedRequest& request) { seen.push_back(request.path); });
  // Nothing has been sent yet, so this runs out its 100 ms. The second argument is the number of
  // beacons already seen: the wait succeeds when there are more than that.
  EXPECT_FALSE(server->waitForBeacon("/app-home/", 0, 100ms));

  // Sent without waiting: only waitForBeacon's own loop can let the server receive it.
  auto msg = newMessage(server->url("/__beacon?page=%2Fapp-home%2F"));
  bool answered = false;
  soup_session_send_and_read_async(
      session.get(), msg.get(), G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer done) {
        if (GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr)) g_bytes_unref(bytes);
        *static_cast<bool*>(done) = true;
      },
      &answered);
  // The page arrives as %2Fapp-home%2F in the query and is matched in decoded form. One beacon is
  // more than 0, so this succeeds; the later wait, with 1, does not.
  EXPECT_TRUE(server->waitForBeacon("/app-home/", 0, 5s));
  EXPECT_EQ(server->beacons("/app-home/"), 1u);
  EXPECT_EQ(server->beacons("/app-home/second.html"), 0u);
  EXPECT_FALSE(server->waitForBeacon("/app-home/", 1, 200ms)) << "an earlier beacon does not count twice";
  EXPECT_EQ(seen, std::vector<std::string>{"/__beacon"});
  // The pending callback writes to a local variable, so the loop runs on until it has done so,
  // before the test returns.
  runUntil([&] { return answered; }, 5s);
}

TEST_F(FixtureServerTest, SlowPageArrivesInPiecesOverAboutTwoSeconds) {
  BodyReader reader(session.get(), server->url("/slow/"));
  ASSERT_TRUE(runUntil([&] { return reader.ended(); }, 10s));
  EXPECT_FALSE(reader.failed());
  EXPECT_EQ(soup_message_get_status(reader.message()), 200u);

  // A known length is what lets a browser show a fraction rather than an indeterminate bar.
  const goffset announced =
      soup_message_headers_get_content_length(soup_message_get_response_headers(reader.message()));
  // The announced length must be exact even though the body is sent in pieces; too large a figure
  // would leave the client waiting for the rest.
  EXPECT_EQ(static_cast<std::size_t>(announced), reader.body().size());
  EXPECT_NE(reader.body().find("</html>"), std::string::npos);

  const auto& arrivals = reader.arrivals();
  ASSERT_GE(arrivals.size(), 3u) << "the body came in one go";
  // Timed from the server's receipt, so a slow client start-up (valgrind, a busy machine) is not
  // mistaken for a late first piece.
  const auto requested = server->requestsFor("/slow/").at(0).receivedAt;
  EXPECT_LT(arrivals.front() - requested, 1s) << "the first piece must come early for progress to show";
  // Measured between the first and last arrival, so that the wait before the first piece cannot
  // stand in for a body sent all at once.
  EXPECT_GE(arrivals.back() - arrivals.front(), 1200ms);
  EXPECT_LT(arrivals.back() - requested, 5s);
}

TEST_F(FixtureServerTest, NeverPageHangsUntilTheServerIsDestroyedThenEndsCleanly) {
  BodyReader reader(session.get(), server->url("/never/"));
  ASSERT_TRUE(runUntil([&] { return !reader.body().empty(); }, 5s)) << "headers and a first part arrive";
  EXPECT_EQ(soup_message_get_status(reader.message()), 200u);
  EXPECT_NE(reader.body().find("<html"), std::string::npos);

  // The loop runs for the full 1.5 seconds here, so the server has every chance to send more or to
  // close the connection.
  EXPECT_FALSE(runUntil([&] { return reader.ended(); }, 1500ms)) << "the page must stay unfinished";
  const goffset announced =
      soup_message_headers_get_content_length(soup_message_get_response_headers(reader.message()));
  // The announced length is larger than what came, so the client knows the page is incomplete and
  // keeps waiting.
  EXPECT_GT(static_cast<std::size_t>(announced), reader.body().size());

  // Destroying the server has to close the connection it was holding open; otherwise the client
  // would stay in its read.
  server.reset();
  EXPECT_TRUE(runUntil([&] { return reader.ended(); }, 5s)) << "the client must learn the connection closed";
  // Nothing the dead server scheduled may fire now; under a sanitizer this is where it would show.
  runUntil([] { return false; }, 500ms);
}

TEST_F(FixtureServerTest, DestroyingTheServerMidStreamStopsTheStream) {
  BodyReader reader(session.get(), server->url("/slow/"));
  ASSERT_TRUE(runUntil([&] { return !reader.body().empty(); }, 5s));
  server.reset();
  EXPECT_TRUE(runUntil([&] { return reader.ended(); }, 5s));
  // Counted after the client has seen the end, so a piece already on its way is not taken for one
  // sent later.
  const auto piecesAtEnd = reader.arrivals().size();
  // Longer than several pieces' interval: a timer left behind would fire on a freed server here.
  runUntil([] { return false; }, FixtureServer::kSlowInterval * 4);
  EXPECT_EQ(reader.arrivals().size(), piecesAtEnd);
  // The marker of the page's end must be absent, which shows that the stream was cut and had not
  // simply finished first.
  EXPECT_EQ(reader.body().find("id=\"end\""), std::string::npos);
}

TEST_F(FixtureServerTest, CookieSetByOneResponseComesBackOnLaterRequests) {
  SoupCookieJar* jar = soup_cookie_jar_new();
  // A session keeps no cookies until it is given a jar. It takes its own reference, so the test's
  // own one is released at the end.
  soup_session_add_feature(session.get(), SOUP_SESSION_FEATURE(jar));

  const Fetched before = fetch(session.get(), server->url("/echo-cookie"));
  // With no cookie sent the paragraph is empty, which gives the later check something to differ
  // from.
  EXPECT_NE(before.body.find("<p id=\"cookie\"></p>"), std::string::npos);

  const Fetched set = fetch(session.get(), server->url("/set-cookie?value=abc-123"));
  ASSERT_EQ(set.status, 200u);
  EXPECT_EQ(set.header("Set-Cookie"), "session=abc-123; Max-Age=31536000; Path=/");

  // The list and the cookies in it are copies that belong to the caller.
  GSList* cookies = soup_cookie_jar_all_cookies(jar);
  ASSERT_EQ(g_slist_length(cookies), 1u);
  auto* cookie = static_cast<SoupCookie*>(cookies->data);
  EXPECT_STREQ(soup_cookie_get_value(cookie), "abc-123");
  // A cookie without an expiry would vanish with the browser session, which is what tests of
  // persistence must be able to tell apart.
  GDateTime* expires = soup_cookie_get_expires(cookie);
  ASSERT_NE(expires, nullptr);
  GDateTime* now = g_date_time_new_now_utc();
  // Max-Age=31536000 is 365 days of 86400 seconds. Asking for more than 364 leaves room for the
  // time that has passed since the response.
  EXPECT_GT(g_date_time_difference(expires, now), G_TIME_SPAN_DAY * 364);
  g_date_time_unref(now);
  // Freed after the last use of expires, which belongs to the cookie.
  g_slist_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));

  const Fetched echoed = fetch(session.get(), server->url("/echo-cookie"));
  EXPECT_NE(echoed.body.find("<p id=\"cookie\">session=abc-123</p>"), std::string::npos) << echoed.body;
  EXPECT_EQ(server->requestsFor("/echo-cookie").back().header("Cookie"), "session=abc-123");

  fetch(session.get(), server->url("/app-home/"));
  EXPECT_EQ(server->requestsFor("/app-home/").back().header("Cookie"), "session=abc-123")
      << "Path=/ covers the whole site";
  g_object_unref(jar);
}

TEST_F(FixtureServerTest, CookieValuesThatCouldBreakTheHeaderAreRefused) {
  // The check has to look at the decoded value: %3B%20 becomes "; " and would add an attribute,
  // and %0D%0A becomes a line break and would start a header of its own. A missing or empty value
  // is refused too.
  for (const char* query : {"", "?value=", "?other=x", "?value=a%3B%20Domain%3Devil", "?value=a%20b", "?value=a%0D%0AX:1"}) {
    SCOPED_TRACE(query);
    const Fetched fetched = fetch(session.get(), server->url(std::string("/set-cookie") + query));
    EXPECT_EQ(fetched.status, 400u);
    EXPECT_EQ(fetched.header("Set-Cookie"), "");
  }
}

// Sends one request exactly as written, since HTTP clients tidy dot segments away before sending.
std::string rawRequest(unsigned port, const std::string& target) {
  // Written by the client thread and read by the loop on this one, hence atomic. The response
  // needs no such care, as it is read after the join.
  std::atomic<bool> done = false;
  std::string response;
  std::thread client([&] {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      // "Connection: close" makes the server hang up after its answer, and that is how the reading
      // loop below knows it has everything.
      const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      if (send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
      }
    }
    close(fd);
    // Reached on each path, a failed connection included; the response is then empty and the
    // callers' checks fail on it.
    done = true;
  });
  // The server answers on this thread's main context, so it must keep running meanwhile.
  const bool finished = runUntil([&] { return done.load(); }, 10s);
  client.join();
  EXPECT_TRUE(finished);
  return response;
}

// The secret lies beside the served folder, in its parent, so one step up from the root is enough
// to reach it.
class TraversalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar* dir = g_dir_make_tmp("tessaline-traversal-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    top_ = dir;
    g_free(dir);
    ASSERT_EQ(g_mkdir_with_parents((top_ + "/site/app-home").c_str(), 0700), 0);
    ASSERT_TRUE(g_file_set_contents((top_ + "/site/app-home/index.html").c_str(), "inside", -1, nullptr));
    ASSERT_TRUE(g_file_set_contents((top_ + "/secret.txt").c_str(), "SECRET-OUTSIDE", -1, nullptr));
    server_ = std::make_unique<FixtureServer>(top_ + "/site");
  }
  void TearDown() override {
    // The server goes first, before the files it serves are deleted.
    server_.reset();
    // g_remove deletes a folder only if it is empty, so contents come before their folder. The
    // empty string at the end stands for the top folder itself.
    for (const char* file : {"/site/app-home/index.html", "/secret.txt", "/site/app-home", "/site", ""}) {
      g_remove((top_ + file).c_str());
    }
  }

  std::string top_;
  std::unique_ptr<FixtureServer> server_;
};

TEST_F(TraversalTest, PathsLeavingTheRootAreRefused) {
  // Shows first that an ordinary path is served; a server that refused everything would pass the
  // checks below.
  const std::string control = rawRequest(server_->port(), "/app-home/");
  ASSERT_NE(control.find("200 OK"), std::string::npos) << "the fixture itself must serve";
  ASSERT_NE(control.find("inside"), std::string::npos);

  // The dots and slashes are written plainly, percent-encoded in either letter case, or mixed: %2e
  // is a dot and %2f a slash. A check made before decoding would let the encoded forms through.
  for (const char* target : {"/../secret.txt", "/app-home/../../secret.txt", "/%2e%2e/secret.txt",
                             "/app-home/%2E%2E/%2e%2e/secret.txt", "/..%2fsecret.txt", "/app-home/..%2F..%2Fsecret.txt",
                             "/app-home/.%2e/.%2e/secret.txt", "/%2e%2e%2fsecret.txt", "/app-home/%00/../../secret.txt"}) {
    SCOPED_TRACE(target);
    const std::string response = rawRequest(server_->port(), target);
    EXPECT_EQ(response.find("SECRET-OUTSIDE"), std::string::npos);
    ASSERT_GE(response.size(), 12u);
    // "HTTP/1.1 " is nine characters long, so index 9 is the first digit of the status. The size
    // check before it makes sure that the whole code is there.
    EXPECT_EQ(response[9], '4') << response.substr(0, 40);
  }
}

struct RawResponse {
  std::string head;  // status line and headers
  std::string body;  // as it came on the wire, chunk sizes included
  std::string header(const std::string& name) const {
    // The line break in front ties the match to the start of a header line, so the name cannot be
    // found inside another header's value. The letter case must match exactly.
    const std::string wanted = "\r\n" + name + ": ";
    const auto at = head.find(wanted);
    if (at == std::string::npos) return {};
    const auto start = at + wanted.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

RawResponse rawResponse(unsigned port, const std::string& target) {
  const std::string response = rawRequest(port, target);
  const auto end = response.find("\r\n\r\n");
  if (end == std::string::npos) return {response, {}};
  // end + 2 keeps the line break of the last header, so that each value in head ends the same way;
  // end + 4 skips the blank line. Without a blank line the whole response counts as head.
  return {response.substr(0, end + 2), response.substr(end + 4)};
}

// The data of a chunked body, and whether it came to the empty chunk that ends it.
std::pair<std::string, bool> dechunked(const std::string& wire) {
  // For "5\r\nhello\r\n0\r\n\r\n" the size line ends at 1, the data runs from 3 to 8 and the next
  // size is read at 1 + 2 + 5 + 2 = 10. It is 0, so the body is complete.
  std::string data;
  std::size_t at = 0;
  while (true) {
    const auto line = wire.find("\r\n", at);
    // No further size line means that the body stopped between two chunks, without the empty one.
    if (line == std::string::npos) return {data, false};
    const std::size_t size = std::stoul(wire.substr(at, line - at), nullptr, 16);
    if (size == 0) return {data, true};
    // The stream stopped inside a chunk; what did arrive is still handed back.
    if (line + 2 + size > wire.size()) return {data + wire.substr(line + 2), false};
    data += wire.substr(line + 2, size);
    at = line + 2 + size + 2;
  }
}

// Decompresses a body, answering what came out and whether the compressed stream was complete.
std::pair<std::string, bool> decompressed(const std::string& data, const std::string& encoding) {
  // The "deflate" of HTTP is the zlib format, header and checksum included, not a bare deflate
  // stream.
  GConverter* decompressor = G_CONVERTER(g_zlib_decompressor_new(
      encoding == "gzip" ? G_ZLIB_COMPRESSOR_FORMAT_GZIP : G_ZLIB_COMPRESSOR_FORMAT_ZLIB));
  // The stream reads the caller's bytes without copying them, so data must outlive it.
  GInputStream* in = g_memory_input_stream_new_from_data(data.data(), static_cast<gssize>(data.size()), nullptr);
  GInputStream* converted = g_converter_input_stream_new(in, decompressor);
  std::string out;
  char buffer[4096];
  gssize n;
  GError* error = nullptr;
  while ((n = g_input_stream_read(converted, buffer, sizeof buffer, nullptr, &error)) > 0) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  // A read gives 0 at a proper end and -1 on an error. A compressed stream that breaks off is an
  // error, so it counts as incomplete while out keeps what could be decoded.
  const bool complete = n == 0;
  if (error) g_error_free(error);
  g_object_unref(converted);
  g_object_unref(in);
  g_object_unref(decompressor);
  return {out, complete};
}

// What a client sees of each encoded download, below any decoding: the coding and length the
// server announces, how much of the encoded body comes before it hangs up, and whether that is a
// whole compressed stream.
TEST(FixtureServerDownloads, EncodedBodiesComeWholeOrCutWhereTheirAddressSays) {
  FixtureServer server;
  const struct {
    const char* query;
    const char* encoding;
    bool chunked;
    bool whole;
  } cases[] = {
      {"?encoding=gzip", "gzip", false, true},
      {"?encoding=deflate", "deflate", false, true},
      {"?encoding=x-tessaline", "x-tessaline", false, true},
      {"?encoding=gzip&mode=cut", "gzip", false, false},
      {"?encoding=deflate&mode=cut", "deflate", false, false},
      {"?encoding=x-tessaline&mode=cut", "x-tessaline", false, false},
      {"?encoding=gzip&mode=unfinished", "gzip", true, false},
      {"?mode=unfinished", "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const RawResponse response = rawResponse(server.port(), std::string("/download/rapport.txt") + c.query);
    ASSERT_NE(response.head.find(" 200 "), std::string::npos) << response.head;
    EXPECT_EQ(response.header("Content-Encoding"), c.encoding);
    // The server's own encoder supplies the expected bytes, so the test can tell a cut body from a
    // wrong one.
    const std::string full = FixtureServer::encodedDownloadBody("rapport.txt", c.encoding);
    const bool compressed = std::string(c.encoding) == "gzip" || std::string(c.encoding) == "deflate";
    // A guard on the comparison itself: had gzip or deflate left the body as it was, the checks
    // below would prove nothing about coding.
    EXPECT_EQ(full == FixtureServer::downloadBody("rapport.txt"), !compressed) << "the coding changes the bytes";
    std::string data = response.body;
    if (c.chunked) {
      EXPECT_EQ(response.header("Transfer-Encoding"), "chunked");
      EXPECT_EQ(response.header("Content-Length"), "");
      const auto [chunks, ended] = dechunked(response.body);
      EXPECT_FALSE(ended) << "the empty last chunk came";
      // The last line break must be the final two bytes, so each chunk came in full and just the
      // closing one is absent.
      EXPECT_EQ(response.body.size() - response.body.rfind("\r\n"), 2u) << "cut where a chunk ends";
      data = chunks;
    } else {
      EXPECT_EQ(response.header("Content-Length"), std::to_string(full.size()));
    }
    // The untouched body, or its first tenth (all of an identity chunked one).
    const std::size_t expected = c.whole || !*c.encoding ? full.size() : full.size() / 10;
    EXPECT_EQ(data.size(), expected);
    // Compared inside EXPECT_TRUE so that a failure does not print two binary bodies.
    EXPECT_TRUE(data == full.substr(0, expected)) << "not the start of the body";
    if (compressed) {
      const auto [out, complete] = decompressed(data, c.encoding);
      EXPECT_EQ(complete, c.whole) << "the compressed stream " << (c.whole ? "ends early" : "is whole");
      if (c.whole) {
        EXPECT_TRUE(out == FixtureServer::downloadBody("rapport.txt")) << "decodes to something else";
      }
    }
  }
  // A gzip file said to be one.
  const RawResponse typed = rawResponse(server.port(), "/download/photos.tar.gz?encoding=gzip&type=application/gzip");
  // The type asked for in the address is announced as given, and the gzip bytes are sent as they
  // are.
  EXPECT_EQ(typed.header("Content-Type"), "application/gzip");
  EXPECT_TRUE(typed.body == FixtureServer::encodedDownloadBody("photos.tar.gz", "gzip")) << "not the gzip file";
}

// The demo and benchmarks rely on the program printing its address, writing its port and
// stopping cleanly on SIGTERM.
TEST(FixtureServerProgram, PrintsItsAddressServesLogsAndStopsOnSigterm) {
  gchar* dir = g_dir_make_tmp("tessaline-program-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string portFile = std::string(dir) + "/port";
  const gchar* argv[] = {TESSALINE_FIXTURE_SERVER_PROGRAM, "--log", "--port-file", portFile.c_str(), nullptr};
  GPid pid = 0;
  int out = -1, err = -1;
  // Without G_SPAWN_DO_NOT_REAP_CHILD the exit status could not be collected with waitpid at the
  // end.
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                       nullptr, nullptr, &pid, nullptr, &out, &err, nullptr));

  auto readUntil = [](int fd, const std::string& wanted, std::chrono::milliseconds timeout) {
    std::string text;
    const auto deadline = Clock::now() + timeout;
    // The short poll brings the loop back to its deadline when nothing is written. A read of 0 or
    // less means that the pipe closed or failed, and what was read so far is returned.
    while (text.find(wanted) == std::string::npos && Clock::now() < deadline) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      char buffer[512];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  };

  const std::string printed = readUntil(out, "/\n", 10s);
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_EQ(printed.substr(0, prefix.size()), prefix) << printed;
  const std::string port = printed.substr(prefix.size(), printed.size() - prefix.size() - 2);
  ASSERT_EQ(printed.substr(prefix.size() + port.size()), "/\n") << printed;
  ASSERT_FALSE(port.empty());
  EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << printed;
  gchar* written = nullptr;
  // The file is read as soon as the address has appeared, so the program must write it before it
  // prints.
  ASSERT_TRUE(g_file_get_contents(portFile.c_str(), &written, nullptr, nullptr));
  EXPECT_EQ(std::string(written), port + "\n");
  g_free(written);

  std::shared_ptr<SoupSession> session{soup_session_new(), g_object_unref};
  // Drops the line break and keeps the slash, to which the path is added.
  const Fetched home = fetch(session.get(), printed.substr(0, printed.size() - 1) + "app-home/?q=1");
  EXPECT_EQ(home.status, 200u);
  // The log goes to standard error, apart from the address, and shows the query along with the
  // path.
  EXPECT_NE(readUntil(err, "GET /app-home/?q=1\n", 5s).find("GET /app-home/?q=1\n"), std::string::npos);

  kill(pid, SIGTERM);
  int status = 0;
  const auto deadline = Clock::now() + 5s;
  pid_t reaped = 0;
  while ((reaped = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // Zero means that the child is still running after five seconds. It is killed and waited for, so
  // that a failed test leaves no process behind.
  if (reaped == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the program ignored SIGTERM";
  } else {
    // Exiting by itself with 0 is required; a program without a handler would be ended by the
    // signal, and WIFEXITED would be false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  g_spawn_close_pid(pid);
  close(out);
  close(err);
  // The port file goes first, since the folder has to be empty to be removed.
  g_remove(portFile.c_str());
  g_remove(dir);
  g_free(dir);
}

}  // namespace
}  // namespace tessaline::test
