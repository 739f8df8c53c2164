#pragma once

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
};

// The host of an address in lower case, or nothing when it has none (mailto:, about:blank, …).
std::optional<std::string> hostOf(std::string_view url);
// The scheme of an address in lower case, or nothing when it is not an absolute address.
std::optional<std::string> schemeOf(std::string_view url);

// Whether host is the site's own host or one of its subdomains. Case does not matter; a host
// that merely ends with the same letters ("evil-example.org" for "example.org") is not the site.
bool isSiteHost(std::string_view host, std::string_view siteHost);

// Whether an address with this scheme may be given to the desktop's default handler at a page's
// request. Web addresses go there only as "open in the browser"; schemes that would open local
// files, run code or reach the machine's own resources never do.
bool mayHandToDesktop(std::string_view scheme);

// What the window does with a page's request. siteHost is the home page's host; a pop-up window
// (inPopup) keeps its new-window requests to itself.
NavigationDecision decideNavigation(const NavigationRequest& request, std::string_view siteHost, bool inPopup = false);

}  // namespace tessaline
