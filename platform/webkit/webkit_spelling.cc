#include "webkit_spelling.h"

#include <glibmm/main.h>
#include <webkit/webkit.h>

#include <string>
#include <vector>

#include "spelling_languages.h"

namespace tessaline {

namespace {

void startSpellChecking() {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
  const std::vector<std::string> wanted = spellingLanguages(names);
  std::vector<const gchar*> languages;
  for (const std::string& language : wanted) languages.push_back(language.c_str());
  languages.push_back(nullptr);

  // Every view of the program uses the default context. WebKit leaves out the languages it has
  // no dictionary for and answers with those it loaded.
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_spell_checking_languages(context, languages.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);

  const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(context);
  if (!loaded || !*loaded) {
    gchar* asked = g_strjoinv(", ", const_cast<gchar**>(languages.data()));
    g_message("No spelling dictionary found for %s; text fields are not checked", asked);
    g_free(asked);
    return;
  }
  gchar* found = g_strjoinv(", ", const_cast<gchar**>(loaded));
  g_debug("Checking spelling in %s", found);
  g_free(found);
}

}  // namespace

void checkSpellingSoon() {
  static bool asked = false;
  if (asked) return;
  asked = true;
  Glib::signal_idle().connect_once(&startSpellChecking, Glib::PRIORITY_LOW);
}

}  // namespace tessaline
