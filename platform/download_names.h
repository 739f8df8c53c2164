#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline {

// The name a download is saved under, from what the server or the address suggests: no folder
// part, nothing that cannot be in a file name or that would hide it, valid UTF-8 of a length the
// file system takes; an empty result becomes "téléchargement".
std::string safeFileName(std::string_view suggested);

// The n-th alternative to a name that is taken: "rapport (n).pdf"; n = 0 is the name itself.
// A compressed tar archive keeps its double extension: "photos (1).tar.gz".
std::string numberedFileName(const std::string& name, int n);

// The first of name, "name (1)", "name (2)", … that `taken` says is free; nothing if none of
// the first ten thousand is.
std::optional<std::string> freeFileName(const std::string& name, const std::function<bool(const std::string&)>& taken);

// How long the server said the file is, from the response's Content-Length (0 or less: none)
// and Content-Encoding: an encoded body is announced at its encoded length, which says nothing
// about the file's, so its length is unknown.
std::optional<std::uint64_t> announcedLength(std::int64_t contentLength, const char* contentEncoding);

// Whether a transfer that ended without an error brought the whole file: exactly the bytes the
// server announced. Without an announced length, the clean end is all there is to go by.
bool isWholeDownload(std::optional<std::uint64_t> announced, std::uint64_t received);

// The folder downloads go to: the user's download folder, or <home>/Downloads when none is set,
// or when it is set to the home folder itself (which is how an unset one is written down).
std::string downloadFolderFor(const char* userDownloadDir, const std::string& home);

}  // namespace tessaline
