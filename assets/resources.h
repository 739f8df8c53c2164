#pragma once

namespace tessaline {

// Makes the compiled-in assets (logo, style sheet) available under /org/tessaline/Tessaline.
// Safe to call any number of times.
void registerResources();

inline constexpr const char* kResourcePrefix = "/org/tessaline/Tessaline";

}  // namespace tessaline
