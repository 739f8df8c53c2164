#include "notification_text.h"

namespace tessaline {

namespace {

constexpr std::string_view kEllipsis = "…";

bool continuationByte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Where the character that starts at `at` ends: a lead byte takes as many continuation bytes as
// it announces and as follow it; anything else stands alone.
std::size_t characterEnd(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (lead >= 0xF8) length = 1;
  std::size_t end = at + 1;
  while (end < text.size() && end < at + length && continuationByte(text[end])) ++end;
  return end;
}

}  // namespace

std::string cutForDesktop(std::string_view text, std::size_t characters) {
  if (characters == 0) return {};
  // One pass: `kept` is where the text is cut, one character short of the limit to leave room
  // for the ellipsis; `end` goes one character further to tell whether a cut is needed at all.
  std::size_t kept = 0;
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size() && count < characters; ++count) {
    end = characterEnd(text, end);
    if (count + 2 == characters) kept = end;
  }
  if (end >= text.size()) return std::string(text);
  std::string_view head = text.substr(0, kept);
  while (!head.empty() &&
         (head.back() == ' ' || head.back() == '\n' || head.back() == '\t' || head.back() == '\r')) {
    head.remove_suffix(1);
  }
  return std::string(head) + std::string(kEllipsis);
}

}  // namespace tessaline
