#pragma once

#include <webkit/webkit.h>

namespace tessaline {

// Turns WebKit's spell checking on in the pages' text fields, for the user's languages and French
// (see spellingLanguages()), once for the whole process, the first time a field that takes text
// gets the focus in a page of any of the program's views. Enchant's dictionaries cost the UI
// process about 15 MB and a good part of a second to load, which a page with nowhere to type never
// needs.
//
// Call for each new view before it loads anything. The page learns nothing of it: the focus is
// watched from a script world of the program's own, which the page's scripts cannot reach, and
// all a page can make of it is spell checking turned on once, as a field of its own would.
void checkSpellingOnceTyped(WebKitWebView* view);

}  // namespace tessaline
