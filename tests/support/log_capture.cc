#include "log_capture.h"

#include <cstring>

namespace tessaline::test {

namespace {

LogCapture* current = nullptr;

GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  if (current) {
    LogCapture::Line line{level, "", ""};
    for (gsize i = 0; i < count; ++i) {
      if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].value) {
        line.domain = static_cast<const char*>(fields[i].value);
      } else if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].value) {
        line.message = static_cast<const char*>(fields[i].value);
      }
    }
    current->lines.push_back(line);
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

LogCapture::LogCapture() {
  // GLib takes one writer per process, for good; it forwards to whichever capture is current.
  static const bool installed = (g_log_set_writer_func(write, nullptr, nullptr), true);
  (void)installed;
  current = this;
}

LogCapture::~LogCapture() {
  if (current == this) current = nullptr;
}

std::vector<LogCapture::Line> LogCapture::warnings(const std::string& domain) const {
  std::vector<Line> found;
  for (const Line& line : lines) {
    const bool serious = line.level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR);
    if (serious && (domain.empty() || line.domain == domain)) found.push_back(line);
  }
  return found;
}

}  // namespace tessaline::test
