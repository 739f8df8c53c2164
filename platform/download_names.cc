#include "download_names.h"

#include <glib.h>

#include <algorithm>
#include <array>

namespace tessaline {

namespace {

// Leaves room for the temporary suffix inside the usual 255-byte limit of a file name.
constexpr std::size_t kMaxNameBytes = 200;
constexpr const char* kDefaultName = "téléchargement";

std::string_view compoundSuffix(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kDouble{".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst", ".tar.lz"};
  for (auto suffix : kDouble) {
    if (name.size() > suffix.size() && g_ascii_strcasecmp(std::string(name.substr(name.size() - suffix.size())).c_str(),
                                                          std::string(suffix).c_str()) == 0) {
      return name.substr(name.size() - suffix.size());
    }
  }
  const auto dot = name.rfind('.');
  // A leading dot is no extension, and a long tail after the last dot is rather part of the name.
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > 16) return {};
  return name.substr(dot);
}

std::string trimmed(std::string text) {
  const auto isBlank = [](unsigned char c) { return c == ' ' || c == '.' || c == '\t'; };
  while (!text.empty() && isBlank(text.front())) text.erase(text.begin());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

}  // namespace

std::string safeFileName(std::string_view suggested) {
  std::string name(suggested);
  // Only the last part of a path, whichever separator the server used.
  if (auto cut = name.find_last_of("/\\"); cut != std::string::npos) name = name.substr(cut + 1);
  // Invalid UTF-8 becomes replacement characters rather than bytes a file manager cannot show.
  gchar* valid = g_utf8_make_valid(name.c_str(), static_cast<gssize>(name.size()));
  name = valid;
  g_free(valid);
  std::string cleaned;
  for (const char* p = name.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    const bool unwanted = c < 0x20 || c == 0x7f || g_unichar_type(c) == G_UNICODE_FORMAT ||
                          (c < 0x80 && std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos);
    if (unwanted) {
      cleaned += '_';
    } else {
      cleaned.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
  }
  // No hidden files, no "." or "..", no name that is all blanks.
  cleaned = trimmed(cleaned);
  if (cleaned.size() > kMaxNameBytes) {
    const std::string suffix(compoundSuffix(cleaned));
    std::size_t keep = kMaxNameBytes - std::min(suffix.size(), kMaxNameBytes / 2);
    // Cut on a character boundary.
    while (keep > 0 && (static_cast<unsigned char>(cleaned[keep]) & 0xC0) == 0x80) --keep;
    cleaned = cleaned.substr(0, keep) + suffix.substr(0, kMaxNameBytes - keep);
  }
  return cleaned.empty() ? kDefaultName : cleaned;
}

std::string numberedFileName(const std::string& name, int n) {
  if (n == 0) return name;
  const std::string_view suffix = compoundSuffix(name);
  const std::string stem = name.substr(0, name.size() - suffix.size());
  return stem + " (" + std::to_string(n) + ")" + std::string(suffix);
}

std::optional<std::string> freeFileName(const std::string& name, const std::function<bool(const std::string&)>& taken) {
  for (int n = 0; n < 10000; ++n) {
    std::string candidate = numberedFileName(name, n);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

namespace {

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trimmedView(std::string_view text) {
  while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
  return text;
}

// Whether libsoup hands WebKit the body decoded. It decodes only when it knows every coding
// listed, and leaves a gzip file sent as such (a .tar.gz with its own type) as it came. Codings
// are taken without regard to case, and newer libsoup releases' codings too: taking a body for
// decoded when it was not costs only this check, while the reverse would fail whole downloads.
bool decodedByLibsoup(const char* contentEncoding, const char* contentType) {
  static constexpr std::string_view kDecoded[] = {"gzip", "x-gzip", "deflate", "br", "zstd", "dcb", "dcz"};
  const std::string_view codings = trimmedView(contentEncoding ? contentEncoding : "");
  bool any = false;
  std::string_view rest = codings;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view coding = trimmedView(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (coding.empty()) continue;
    if (std::none_of(std::begin(kDecoded), std::end(kDecoded), [&](auto known) { return sameText(coding, known); })) {
      return false;
    }
    any = true;
  }
  if (!any) return false;
  if (sameText(codings, "gzip") || sameText(codings, "x-gzip")) {
    std::string_view type = contentType ? contentType : "";
    type = trimmedView(type.substr(0, type.find(';')));
    if (sameText(type, "application/gzip") || sameText(type, "application/x-gzip")) return false;
  }
  return true;
}

}  // namespace

DownloadEnd downloadEnd(std::optional<std::uint64_t> announcedLength, const char* contentEncoding,
                        const char* contentType, std::uint64_t received) {
  if (!announcedLength) return DownloadEnd::unchecked;
  if (decodedByLibsoup(contentEncoding, contentType)) return DownloadEnd::whole;
  return received == *announcedLength ? DownloadEnd::whole : DownloadEnd::cut;
}

std::string downloadFolderFor(const char* userDownloadDir, const std::string& home) {
  auto same = [](std::string a, std::string b) {
    while (a.size() > 1 && a.back() == '/') a.pop_back();
    while (b.size() > 1 && b.back() == '/') b.pop_back();
    return a == b;
  };
  if (userDownloadDir && *userDownloadDir && !same(userDownloadDir, home)) return userDownloadDir;
  gchar* folder = g_build_filename(home.c_str(), "Downloads", nullptr);
  std::string result(folder);
  g_free(folder);
  return result;
}

}  // namespace tessaline
