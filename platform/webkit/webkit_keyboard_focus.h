#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace tessaline {

// Makes Tab and Shift+Tab take one visible step at a time into, through and out of the page,
// working round two ways WebKitGTK has of losing the user's keyboard (see the source).
void keepKeyboardFocusUsable(WebKitWebView* view);

}  // namespace tessaline
