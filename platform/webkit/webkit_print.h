#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace tessaline {

// Opens the desktop's print dialog for the view's page, modal over the window the view is in,
// and returns at once; if the user prints, WebKit prints the page with what they chose, and the
// next dialog for the view starts from those choices. While a dialog for the view is open,
// another request brings it forward. A dialog whose view goes away closes with it.
void openPrintDialog(WebKitWebView* view);

}  // namespace tessaline
