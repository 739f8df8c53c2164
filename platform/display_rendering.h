#pragma once

#include <optional>
#include <string>
#include <string_view>

typedef struct _GdkDisplay GdkDisplay;

namespace tessaline {

class WebKitWebViewFactory;

// True for the OpenGL renderers that draw on the CPU: Mesa's llvmpipe, softpipe and swrast (also
// behind zink), Google's SwiftShader, and the basic render driver WSL offers without a GPU.
bool isSoftwareGlRenderer(std::string_view renderer);

// The OpenGL renderer of this display as GL_RENDERER names it; empty when GTK cannot use GL here.
std::optional<std::string> glRendererOf(GdkDisplay* display);

enum class DisplayRendering { hardware, software, withoutGl };

// Fits drawing to the display before the first window shows. Where OpenGL runs on the CPU (a
// virtual machine, a remote or headless X server), GTK's GL renderer spends the first second of
// every start compiling shaders, and WebKit's compositing gives each page tens of megabytes of
// software-rendered layers; both are slower there than plain drawing. The window then draws with
// cairo, unless GSK_RENDERER names a renderer, and pages draw without compositing.
DisplayRendering adaptToDisplay(GdkDisplay* display, WebKitWebViewFactory& webViews);

}  // namespace tessaline
