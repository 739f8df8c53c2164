#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tessaline {

// Hands an address to the desktop's default handler for it (GIO's, which goes through the desktop
// portal where there is one), without waiting. False, with one log line, when no application
// handles it; the launch's own failure is logged when it comes, and `failed` is then called.
bool openWithDesktop(const std::string& url, std::function<void()> failed = {});

// The name, as the desktop shows it, of the application openWithDesktop() would start for this
// address; nothing when no application handles it.
std::optional<std::string> desktopApplicationFor(const std::string& url);

// Shows a file selected in the file manager, or opens its folder where no file manager offers
// that.
void showInFolder(const std::string& path);

}  // namespace tessaline
