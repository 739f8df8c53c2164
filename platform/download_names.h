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

// What the end of a transfer that ended without an error shows of the file it brought.
enum class DownloadEnd {
  whole,      // the length the server announced arrived, and no more
  cut,        // it did not: the file is not whole
  unchecked,  // nothing was announced to check it against; the clean end is all there is
};

// Judges a transfer by its response: `announcedLength` is the Content-Length that framed the body
// (none for a chunked body or one that ends with the connection), `contentEncoding` and
// `contentType` the headers as sent, `received` the bytes WebKit counted. Where libsoup decodes
// the body (gzip, deflate, br, zstd), WebKit counts the decoded bytes and the length counts the
// encoded ones, which no one outside libsoup sees; libsoup itself fails a transfer whose encoded
// bytes fall short of the length, so one that ended cleanly is whole. A body libsoup leaves as it
// came (no coding, or one it does not know) is counted in the announced units, and checked here.
DownloadEnd downloadEnd(std::optional<std::uint64_t> announcedLength, const char* contentEncoding,
                        const char* contentType, std::uint64_t received);

// The folder downloads go to: the user's download folder, or <home>/Downloads when none is set,
// or when it is set to the home folder itself (which is how an unset one is written down).
std::string downloadFolderFor(const char* userDownloadDir, const std::string& home);

}  // namespace tessaline
