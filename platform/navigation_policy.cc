#include "navigation_policy.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace tessaline {

namespace {

std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  return result;
}

bool isWebScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Schemes the web view loads or refuses by itself; a page never reaches the desktop with them.
constexpr std::array<std::string_view, 30> kNeverHandedOff{
    "file",  "data",   "javascript", "about",  "blob",    "resource", "ghelp",  "help",    "man",   "info",
    "trash", "recent", "computer",   "network", "burn",   "admin",    "smb",    "sftp",    "ssh",   "ftp",
    "nfs",   "dav",    "davs",       "afp",    "mtp",     "gphoto2",  "archive", "apt",    "appstream", "ws",
};

}  // namespace

std::optional<std::string> schemeOf(std::string_view url) {
  const std::string text(url);
  const char* scheme = g_uri_peek_scheme(text.c_str());
  if (!scheme) return std::nullopt;
  return std::string(scheme);  // already lower case
}

namespace {

// The parts after the host are kept as written: their escapes are the page's business.
constexpr GUriFlags kLenient = GUriFlags(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED_PATH |
                                         G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_ENCODED_FRAGMENT);

struct HostAndPort {
  std::string host;
  int port = -1;
};

std::optional<HostAndPort> hostAndPortOf(std::string_view url) {
  const std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), kLenient, nullptr);
  if (!uri) return std::nullopt;
  std::optional<HostAndPort> found;
  // An escape the host itself could not lose is no host the engine would load.
  if (const char* h = g_uri_get_host(uri); h && *h && !std::strchr(h, '%')) {
    found = HostAndPort{lowered(h), g_uri_get_port(uri)};
  }
  g_uri_unref(uri);
  return found;
}

}  // namespace

std::optional<std::string> hostOf(std::string_view url) {
  const auto found = hostAndPortOf(url);
  if (!found) return std::nullopt;
  return found->host;
}

std::string originName(const std::optional<PageOrigin>& origin) {
  return origin && !origin->host.empty() ? origin->host : "Origine inconnue";
}

std::optional<PageOrigin> originOf(std::string_view url) {
  const auto scheme = schemeOf(url);
  if (!scheme) return std::nullopt;
  // Only one level: a blob: address inside a blob: address is no address at all.
  std::string_view inner = url;
  std::optional<std::string> innerScheme = scheme;
  if (*scheme == "blob") {
    inner = url.substr(url.find(':') + 1);
    innerScheme = schemeOf(inner);
    if (!innerScheme) return std::nullopt;
  }
  if (!isWebScheme(*innerScheme)) return std::nullopt;
  const auto host = hostAndPortOf(inner);
  if (!host) return std::nullopt;
  const int port = host->port > 0 ? host->port : (*innerScheme == "https" ? 443 : 80);
  return PageOrigin{*innerScheme, host->host, port};
}

bool isSiteHost(std::string_view host, std::string_view siteHost) {
  if (host.empty() || siteHost.empty()) return false;
  const std::string h = lowered(host), site = lowered(siteHost);
  if (h == site) return true;
  // A subdomain has a label of its own before the dot.
  return h.size() > site.size() + 1 && h.compare(h.size() - site.size(), site.size(), site) == 0 &&
         h[h.size() - site.size() - 1] == '.';
}

bool mayHandToDesktop(std::string_view scheme) {
  const std::string s = lowered(scheme);
  if (s.empty() || isWebScheme(s) || s == "wss") return false;
  if (std::find(kNeverHandedOff.begin(), kNeverHandedOff.end(), s) != kNeverHandedOff.end()) return false;
  // The engine's own internal schemes.
  if (s.rfind("webkit", 0) == 0) return false;
  // RFC 3986: a letter, then letters, digits, '+', '-' or '.'.
  if (!g_ascii_isalpha(s[0])) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

std::optional<std::string> fitForDesktop(std::string_view url) {
  if (url.size() <= kLongestHandOff) return std::string(url);
  if (schemeOf(url) != "mailto") return std::nullopt;
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string fitted(url.substr(0, question));
  const std::string_view query = url.substr(question + 1);
  char separator = '?';
  for (std::size_t start = 0; start <= query.size();) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view field = query.substr(start, end - start);
    const std::string name = lowered(field.substr(0, field.find('=')));
    if (!field.empty() && name != "body") {
      fitted += separator;
      fitted += field;
      separator = '&';
    }
    start = end + 1;
  }
  if (fitted.size() > kLongestHandOff) return std::nullopt;
  return fitted;
}

NavigationDecision decideNavigation(const NavigationRequest& request, std::string_view siteHost, bool inPopup) {
  const auto scheme = schemeOf(request.url);
  if (!scheme) return NavigationDecision::ignore;
  const bool newWindow = request.kind == NavigationKind::newWindow;

  if (isWebScheme(*scheme) || *scheme == "about") {
    if (!newWindow) return NavigationDecision::load;
    // Without a user gesture a page opens nothing, wherever it points.
    if (!request.userGesture) return NavigationDecision::ignore;
    if (inPopup) return NavigationDecision::loadHere;
    const auto host = hostOf(request.url);
    if (host && isSiteHost(*host, siteHost)) return NavigationDecision::loadHere;
    // A sign-in or payment window reports back through window.opener, so a script's window
    // stays in the program; a link to another site is the browser's business.
    if (request.linkClicked) return host ? NavigationDecision::openInBrowser : NavigationDecision::ignore;
    return NavigationDecision::openPopup;
  }
  if (mayHandToDesktop(*scheme)) {
    return request.userGesture ? NavigationDecision::openInBrowser : NavigationDecision::ignore;
  }
  // Local files never show in a window, however the page got there: a link, a script, or a file
  // the user dropped on a page that does not take drops, which the engine would open as a page.
  if (*scheme == "file") return NavigationDecision::ignore;
  // What the engine shows itself loads by its rules, never in a new window.
  const bool engines = *scheme == "data" || *scheme == "blob" || *scheme == "javascript" || scheme->rfind("webkit", 0) == 0;
  if (engines) return newWindow ? NavigationDecision::ignore : NavigationDecision::load;
  // Nothing here shows the rest and no desktop application takes it from a page; the engine would
  // put its own error page in place of the page. The user who asked is told instead.
  return request.userGesture ? NavigationDecision::cannotOpen : NavigationDecision::ignore;
}

}  // namespace tessaline
