// Which dictionaries spell checking asks for, from the user's language names.

#include "spelling_languages.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

// Order of preference is kept, encodings and modifiers leave no trace, and C and POSIX give
// nothing. A bare language is dropped once a region of it is listed, so "de_AT", "de" gives only
// de_AT, but it stays when it comes first. fr_FR is added at the end only if no French was found:
// "fr" or "fr_CA" is enough to keep it out.
TEST(SpellingLanguages, TheUsersLanguagesEachOnceThenFrench) {
  struct Row {
    const char* what;
    std::vector<std::string> names;  // as g_get_language_names() gives them
    std::vector<std::string> languages;
  };
  const Row rows[] = {
      {"an English desktop", {"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, {"en_US", "fr_FR"}},
      {"a French desktop", {"fr_FR.UTF-8", "fr_FR", "fr.UTF-8", "fr", "C"}, {"fr_FR"}},
      {"French as spoken in Canada", {"fr_CA.UTF-8", "fr_CA", "fr.UTF-8", "fr", "C"}, {"fr_CA"}},
      {"the C locale", {"C.UTF-8", "C", "C"}, {"fr_FR"}},
      {"POSIX", {"POSIX", "C"}, {"fr_FR"}},
      {"nothing at all", {}, {"fr_FR"}},
      {"a modifier", {"de_DE.UTF-8@euro", "de_DE@euro", "de_DE", "de@euro", "de", "C"}, {"de_DE", "fr_FR"}},
      {"LANGUAGE with several", {"de_AT", "de", "en_GB", "en", "C"}, {"de_AT", "en_GB", "fr_FR"}},
      {"a bare language first", {"fr", "en_GB", "en", "C"}, {"fr", "en_GB"}},
      {"a bare language alone", {"es", "C"}, {"es", "fr_FR"}},
      {"two regions of one language", {"en_GB", "en_US", "en", "C"}, {"en_GB", "en_US", "fr_FR"}},
      {"French after another language", {"nl_BE", "nl", "fr_BE", "fr", "C"}, {"nl_BE", "fr_BE"}},
  };
  for (const Row& row : rows) {
    // Names the row in a failure, which would otherwise show only two lists.
    SCOPED_TRACE(row.what);
    EXPECT_EQ(spellingLanguages(row.names), row.languages);
  }
}

}  // namespace
}  // namespace tessaline
