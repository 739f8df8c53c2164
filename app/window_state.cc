/*
 * Keeps a window's size and maximized state in a small key file between runs. Loading checks the
 * file before reading it, then lays what parses over the caller's defaults; saving formats the
 * state and writes it out. A failure costs at most a log line and the kept state, and is not
 * reported to the caller. Fitting to a screen is a separate step on a state already loaded.
 */
#include "window_state.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tessaline {

namespace {

constexpr const char* kGroup = "Window";
// Smaller than any usable window; X11 itself stops at 32767.
constexpr int kMinimumSide = 100;
constexpr int kMaximumSide = 32767;
// The file the program writes is a few dozen bytes; anything much larger is not its.
constexpr off_t kLargestFile = 64 * 1024;

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;

bool inReason(int side) { return side >= kMinimumSide && side <= kMaximumSide; }

}  // namespace

WindowState parseWindowState(const std::string& text, const WindowState& defaults) {
  WindowState state = defaults;
  KeyFile file(g_key_file_new(), &g_key_file_free);
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) return state;
  GError* widthError = nullptr;
  GError* heightError = nullptr;
  const int width = g_key_file_get_integer(file.get(), kGroup, "width", &widthError);
  const int height = g_key_file_get_integer(file.get(), kGroup, "height", &heightError);
  // Width and height count only as a pair: 50 by 800 leaves both at their defaults, so a kept side
  // is not mixed with a default one. The maximized flag is read on its own and still counts.
  if (!widthError && !heightError && inReason(width) && inReason(height)) {
    state.width = width;
    state.height = height;
  }
  g_clear_error(&widthError);
  g_clear_error(&heightError);
  GError* maximizedError = nullptr;
  const bool maximized = g_key_file_get_boolean(file.get(), kGroup, "maximized", &maximizedError);
  // A missing key also reads as false; only the error tells it from a stored false.
  if (!maximizedError) state.maximized = maximized;
  g_clear_error(&maximizedError);
  return state;
}

std::string formatWindowState(const WindowState& state) {
  KeyFile file(g_key_file_new(), &g_key_file_free);
  g_key_file_set_integer(file.get(), kGroup, "width", state.width);
  g_key_file_set_integer(file.get(), kGroup, "height", state.height);
  g_key_file_set_boolean(file.get(), kGroup, "maximized", state.maximized);
  gchar* data = g_key_file_to_data(file.get(), nullptr, nullptr);
  std::string text(data);
  g_free(data);
  return text;
}

// Only ever shrinks: 420 by 820 on an area of 1366 by 768 becomes 420 by 768. An area side of zero
// or less leaves that side alone.
WindowState fittedTo(WindowState state, int areaWidth, int areaHeight) {
  if (areaWidth > 0) state.width = std::min(state.width, areaWidth);
  if (areaHeight > 0) state.height = std::min(state.height, areaHeight);
  return state;
}

std::string windowStateFile(const std::string& applicationId) {
  gchar* path = g_build_filename(g_get_user_state_dir(), applicationId.c_str(), "window.ini", nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

WindowState loadWindowState(const std::string& path, const WindowState& defaults) {
  // Opened without waiting: a pipe or a device put where the file should be must not hold the
  // program's start.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // No file yet is the normal first start, so it is not logged.
    if (errno != ENOENT) g_warning("Could not read the window's state: %s: %s", path.c_str(), std::strerror(errno));
    return defaults;
  }
  struct stat about {};
  std::string text;
  const char* refused = nullptr;
  // Asked of the open descriptor, not the path, so the answer is about the very file read below.
  if (fstat(fd, &about) != 0) {
    refused = std::strerror(errno);
  } else if (!S_ISREG(about.st_mode)) {
    refused = "not a file";
  } else if (about.st_size > kLargestFile) {
    refused = "too large";
  } else {
    text.resize(static_cast<std::size_t>(about.st_size));
    std::size_t got = 0;
    // A read may bring less than asked for, so it goes on from where it stopped. Zero means the
    // file got shorter since its size was taken; the text is then cut to what came.
    while (got < text.size()) {
      const ssize_t n = read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) refused = std::strerror(errno);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  close(fd);
  if (refused) {
    g_warning("Could not read the window's state: %s: %s", path.c_str(), refused);
    return defaults;
  }
  return parseWindowState(text, defaults);
}

void saveWindowState(const std::string& path, const WindowState& state) {
  gchar* folder = g_path_get_dirname(path.c_str());
  // Writing the file does not create its folder. The result is not checked, as a missing folder
  // makes the write below fail, which is logged.
  g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  const std::string text = formatWindowState(state);
  GError* error = nullptr;
  // GLib writes a temporary file and renames it over the old one, so a write that fails midway
  // does not leave half a state.
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
    g_warning("Could not keep the window's state: %s", error->message);
    g_error_free(error);
  }
}

}  // namespace tessaline
