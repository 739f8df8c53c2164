// The fixture server as a program of its own, for the demo and for benchmarks that run the real
// application against the sample site.
//
//   tessaline-fixture-server [--root DIR] [--port-file FILE] [--log]
//
// Prints its base address on stdout, writes the port to FILE when asked (the address is known only
// once the system has picked the port), and serves until SIGTERM or SIGINT.

#include "fixture_server.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  // Both handlers stay installed until the end, so a second signal during shutdown is absorbed.
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char* argv[]) {
  gchar* root = nullptr;
  gchar* portFile = nullptr;
  gboolean log = FALSE;
  const GOptionEntry entries[] = {
      {"root", 0, 0, G_OPTION_ARG_FILENAME, &root, "Folder to serve (the sample site by default)", "DIR"},
      {"port-file", 0, 0, G_OPTION_ARG_FILENAME, &portFile, "Write the chosen port into FILE", "FILE"},
      {"log", 0, 0, G_OPTION_ARG_NONE, &log, "Print each request on stderr", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  GOptionContext* options = g_option_context_new("- serve the Tessaline sample site");
  g_option_context_add_main_entries(options, entries, nullptr);
  GError* error = nullptr;
  if (!g_option_context_parse(options, &argc, &argv, &error)) {
    std::fprintf(stderr, "tessaline-fixture-server: %s\n", error->message);
    g_error_free(error);
    g_option_context_free(options);
    return 2;
  }
  g_option_context_free(options);

  int status = 0;
  try {
    tessaline::test::FixtureServer server(root ? root : TESSALINE_FIXTURE_SITE);
    if (log) {
      server.onRequest([](const tessaline::test::RecordedRequest& request) {
        std::string line = request.method + " " + request.path;
        if (!request.query.empty()) line += "?" + request.query;
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
      });
    }
    if (portFile) {
      const std::string port = std::to_string(server.port()) + "\n";
      if (!g_file_set_contents(portFile, port.c_str(), static_cast<gssize>(port.size()), &error)) {
        std::fprintf(stderr, "tessaline-fixture-server: %s\n", error->message);
        g_error_free(error);
        throw std::runtime_error("cannot write the port file");
      }
    }
    std::printf("%s\n", server.url("/").c_str());
    std::fflush(stdout);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const guint onTerm = g_unix_signal_add(SIGTERM, quit, loop);
    const guint onInt = g_unix_signal_add(SIGINT, quit, loop);
    g_main_loop_run(loop);
    g_source_remove(onTerm);
    g_source_remove(onInt);
    g_main_loop_unref(loop);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tessaline-fixture-server: %s\n", failure.what());
    status = 1;
  }
  g_free(root);
  g_free(portFile);
  return status;
}
