#pragma once

#include <string>
#include <vector>

namespace tessaline {

// The languages to check spelling in, as Enchant names its dictionaries ("fr_FR", "en_US"), from
// the user's language names most wanted first, as g_get_language_names() gives them: each
// language once, in its most precise form, then French, the language the site is written in, if
// the user's languages do not include it already. The C and POSIX locales name no language.
std::vector<std::string> spellingLanguages(const std::vector<std::string>& languageNames);

}  // namespace tessaline
