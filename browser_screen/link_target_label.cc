/*
 * Turns a hovered link's address into a short text and shows it, or hides the label when that text
 * is empty. showFor() asks linkTargetText(), which sorts addresses by scheme and takes the host
 * and path of web ones from hostAndPath(). The site check then decides whether the text is marked
 * as leading elsewhere.
 */
#include "link_target_label.h"

#include "accessible_name.h"
#include "navigation_policy.h"

#include <glib.h>

namespace tessaline {

namespace {

// Enough for a host and a long path in the narrowest window; longer ones lose their middle.
constexpr int kMaximumCharacters = 60;

// The host and path, as people write an address; the query and fragment rarely tell where.
std::optional<std::string> hostAndPath(const std::string& url) {
  // Percent escapes stay as written in the address, so "/a%20b" is shown with its "%20".
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  const char* host = g_uri_get_host(uri);
  std::optional<std::string> result;
  if (host && *host) {
    result = hostOf(url).value_or(host);
    if (const int port = g_uri_get_port(uri); port > 0) *result += ":" + std::to_string(port);
    const std::string path = g_uri_get_path(uri);
    if (path != "/") *result += path;
  }
  g_uri_unref(uri);
  return result;
}

}  // namespace

std::string linkTargetText(const std::string& url, const std::string& siteHost) {
  const std::optional<std::string> scheme = schemeOf(url);
  if (!scheme || *scheme == "javascript") return "";
  if (*scheme != "http" && *scheme != "https") return url;
  const std::optional<std::string> where = hostAndPath(url);
  // A web address that cannot be parsed or has no host shows nothing.
  if (!where) return "";
  const std::optional<std::string> host = hostOf(url);
  if (host && isSiteHost(*host, siteHost)) return *where;
  return "Autre site : " + *where;
}

LinkTargetLabel::LinkTargetLabel() {
  set_name("link-target");
  add_css_class("link-target");
  set_halign(Gtk::Align::START);
  set_valign(Gtk::Align::END);
  set_ellipsize(Pango::EllipsizeMode::MIDDLE);
  set_max_width_chars(kMaximumCharacters);
  set_single_line_mode(true);
  set_focusable(false);
  set_can_target(false);
  set_visible(false);
  setAccessibleName(*this, "Destination du lien");
}

void LinkTargetLabel::showFor(const std::optional<std::string>& url, const std::string& siteHost) {
  const std::string text = url ? linkTargetText(*url, siteHost) : "";
  if (!text.empty()) set_text(text);
  set_visible(!text.empty());
}

}  // namespace tessaline
