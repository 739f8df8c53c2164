#pragma once

#include "display_checks.h"

namespace tessaline {

class WebKitWebViewFactory;

// How the program draws on this display, as adaptToDisplay chose.
enum class DisplayRendering { hardware, software, withoutGl };

// Starts GTK as the plan says. GDK reads its flags once, when it opens the display, and WebKit
// reads WEBKIT_DISABLE_DMABUF_RENDERER once, when its first settings are made; each variable is
// set for that moment only, so that neither WebKit's processes nor programs started later inherit
// it.
void startGtk(const DrawingPlan& plan);

// Fits drawing to the display before the first window shows. Where OpenGL runs on the CPU (a
// virtual machine, a remote or headless X server), GTK's GL renderer spends the first second of
// every start compiling shaders, and WebKit's compositing gives each page tens of megabytes of
// software-rendered layers; both are slower there than plain drawing. The window then draws with
// cairo, unless GSK_RENDERER names a renderer, and pages draw without compositing, unless one of
// WebKit's compositing switches is set. Says what it chose in one debug line.
DisplayRendering adaptToDisplay(GdkDisplay* display, WebKitWebViewFactory& webViews, const DrawingPlan& plan);
// The same, where nothing was learned before GTK started.
DisplayRendering adaptToDisplay(GdkDisplay* display, WebKitWebViewFactory& webViews);

}  // namespace tessaline
