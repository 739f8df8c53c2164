#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline {

// What a page asked for, in the terms the screen decides on.
enum class NavigationKind {
  navigation,  // the page itself goes somewhere (link, form, redirect, script)
  newWindow,   // the page asked for a new window (target="_blank", window.open, context menu)
};

struct NavigationRequest {
  std::string url;
  NavigationKind kind = NavigationKind::navigation;
  // The request follows a click or key press of the user's, not a script or timer on its own.
  bool userGesture = false;
  // A link the user followed, as opposed to a script's window.open().
  bool linkClicked = false;
};

enum class NavigationDecision {
  load,           // let the web view go there
  loadHere,       // a new-window request: load it in the asking view instead
  openInBrowser,  // hand the address to the desktop's default handler; nothing loads here
  openPopup,      // a pop-up window of the program's own, related to the asking view
  ignore,         // nothing happens (with one log line from the platform)
  cannotOpen,     // nothing opens, and the user is told that no application can open the address
};

// The host of an address in lower case, or nothing when it has none (mailto:, about:blank, …).
// The one reading of addresses that every decision uses: a bad escape in the path, query or
// fragment leaves the host the host, as the engine reads it, so that a page cannot lose its name
// by writing "#%zz" into its own address.
std::optional<std::string> hostOf(std::string_view url);
// The scheme of an address in lower case, or nothing when it is not an absolute address.
std::optional<std::string> schemeOf(std::string_view url);

// Whose page a document is, as the engine's security rules see it.
struct PageOrigin {
  std::string scheme;  // lower case: "https", "http"
  std::string host;    // lower case
  int port = 0;        // the scheme's own when the address names none
  auto operator<=>(const PageOrigin&) const = default;
};

// What the window calls a page: its origin's host, or "Origine inconnue" for a page whose origin
// is opaque or not known (a data: page, a sandboxed frame's, an about:blank page no one owns).
std::string originName(const std::optional<PageOrigin>& origin);

// The origin an address carries in itself: a web address's own, and a blob: address's, which is
// that of the page that made it (blob:https://host/…). Nothing for the rest: an about:blank or
// data: page takes its origin from whoever made it, which its address does not tell, and other
// schemes have none that a window could name. Also reads an origin as a page states it
// ("https://host:port"; "null" for one that is opaque, which is nothing).
std::optional<PageOrigin> originOf(std::string_view url);

// Whether host is the site's own host or one of its subdomains. Case does not matter; a host
// that merely ends with the same letters ("evil-example.org" for "example.org") is not the site.
bool isSiteHost(std::string_view host, std::string_view siteHost);

// Whether an address with this scheme may be given to the desktop's default handler at a page's
// request. Web addresses go there only as "open in the browser"; schemes that would open local
// files, run code or reach the machine's own resources never do.
bool mayHandToDesktop(std::string_view scheme);

// The longest address handed to the desktop: the handler gets it as one argument of its command
// line, where the system refuses much more than this.
inline constexpr std::size_t kLongestHandOff = 32 * 1024;

// The address as the desktop can take it: itself when short enough, a mailto: address without its
// body when that makes it so (the mail opens addressed, for the user to write), or nothing.
std::optional<std::string> fitForDesktop(std::string_view url);

// What the window does with a page's request. siteHost is the home page's host; a pop-up window
// (inPopup) keeps its new-window requests to itself.
NavigationDecision decideNavigation(const NavigationRequest& request, std::string_view siteHost, bool inPopup = false);

}  // namespace tessaline
