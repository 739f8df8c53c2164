#include "spelling_languages.h"

#include <algorithm>

namespace tessaline {

namespace {

constexpr const char* kSiteLanguage = "fr_FR";

std::string languageOf(const std::string& tag) {
  return tag.substr(0, tag.find('_'));
}

}  // namespace

std::vector<std::string> spellingLanguages(const std::vector<std::string>& languageNames) {
  std::vector<std::string> languages;
  for (const std::string& name : languageNames) {
    // "fr_FR.UTF-8@euro" is spelt as "fr_FR": dictionaries know no codesets or modifiers.
    const std::string tag = name.substr(0, name.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    // GLib follows each locale with its less precise forms ("en_US", then "en"); a bare language
    // after one of its regional forms would load a second dictionary for the same words.
    const bool bare = tag.find('_') == std::string::npos;
    const bool known = std::any_of(languages.begin(), languages.end(), [&](const std::string& kept) {
      return kept == tag || (bare && languageOf(kept) == tag);
    });
    if (!known) languages.push_back(tag);
  }
  const bool hasSiteLanguage = std::any_of(languages.begin(), languages.end(), [](const std::string& kept) {
    return languageOf(kept) == languageOf(kSiteLanguage);
  });
  if (!hasSiteLanguage) languages.push_back(kSiteLanguage);
  return languages;
}

}  // namespace tessaline
