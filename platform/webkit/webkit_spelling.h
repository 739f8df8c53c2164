#pragma once

namespace tessaline {

// Turns WebKit's spell checking on in the pages' text fields, for the user's languages and French
// (see spellingLanguages()), once for the whole process; later calls do nothing. Enchant loads
// each dictionary on the UI thread, which takes a good part of a second for French alone, so the
// work waits for the main loop to have nothing else to do. Called as a page finishes loading:
// the window is drawn by then and the page on its way.
void checkSpellingSoon();

}  // namespace tessaline
