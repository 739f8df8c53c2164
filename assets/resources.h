#pragma once

namespace tessaline {

// Makes the compiled-in assets (logo, style sheet) available under /org/tessaline/Tessaline.
// Safe to call any number of times.
void registerResources();

// Puts the application's style sheet (theme colours, bars) on the default display, once.
void installStyleSheet();

inline constexpr const char* kResourcePrefix = "/org/tessaline/Tessaline";

}  // namespace tessaline
