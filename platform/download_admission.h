#pragma once

#include <chrono>
#include <optional>

namespace tessaline {

enum class DownloadAdmission { start, ask, refuse };

// What becomes of a download a page starts. One that follows the user's own action goes ahead,
// and so does the first of a page that follows none; the page's further downloads wait for the
// user's answer, which holds until the user starts another page. `unaskedSoFar` counts from the
// user's last step into the page, whatever the page has reloaded since.
DownloadAdmission admitDownload(bool byUser, unsigned unaskedSoFar, std::optional<bool> answer);

// How long after the user's press a download still counts as its doing: long enough for a slow
// server to answer the click, short enough that a page cannot bank a click for later.
inline constexpr std::chrono::seconds kDownloadGestureWindow{10};

}  // namespace tessaline
