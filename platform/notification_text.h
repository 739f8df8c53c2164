#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline {

// How much of a page's notification reaches the desktop. A notification shows a line of title
// and a few lines of body; a page can hand WebKit megabytes of either, which the notification
// service would still have to receive, keep and lay out.
inline constexpr std::size_t kNotificationTitleCharacters = 120;
inline constexpr std::size_t kNotificationBodyCharacters = 400;

// The text as the desktop gets it: whole when it has at most `characters` characters, otherwise
// cut at a character's boundary (never inside a UTF-8 sequence), without the spaces before the
// cut, and ending with "…", which counts as one of the characters. Bytes that are not UTF-8 are
// each one character.
std::string cutForDesktop(std::string_view text, std::size_t characters);

}  // namespace tessaline
