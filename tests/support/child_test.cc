/*
 * Runs one test of the current binary in a child process and reports how it ended.
 * runTestInChild() spawns the child and hands its pid to waitForChild(), which turns the main loop
 * until a child watch stores the status or time runs out. endWithVerdict() sets the exit status
 * from inside a child.
 */
#include "child_test.h"

#include "main_loop.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace tessaline::test {

bool runTestInChild(const std::string& testName, const std::map<std::string, std::optional<std::string>>& environment,
                    std::chrono::milliseconds timeout) {
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  std::vector<std::string> args{self, "--gtest_filter=" + testName, "--gtest_also_run_disabled_tests"};
  g_free(self);
  std::vector<char*> argv;
  // argv points into the strings of `args`, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  gchar** env = g_get_environ();
  for (const auto& [name, value] : environment) {
    env = value ? g_environ_setenv(env, name.c_str(), value->c_str(), TRUE) : g_environ_unsetenv(env, name.c_str());
  }
  GPid pid = 0;
  GError* error = nullptr;
  // Without this flag GLib would reap the child itself and leave no status for the watch.
  const bool spawned =
      g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error);
  g_strfreev(env);
  if (!spawned) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return false;
  }
  const std::optional<int> status = waitForChild(pid, timeout);
  if (!status) {
    ADD_FAILURE() << testName << " did not end in time";
    return false;
  }
  // True only for a normal exit with status 0; death by a signal gives false.
  return g_spawn_check_wait_status(*status, nullptr);
}

std::optional<int> waitForChild(GPid pid, std::chrono::milliseconds timeout) {
  // Shared with the watch, which may fire after a timed-out wait has returned.
  auto status = std::make_shared<std::optional<int>>();
  // A timeout does not kill the child; the watch stays and reaps it if the loop runs later.
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid child, gint wait, gpointer data) {
        **static_cast<std::shared_ptr<std::optional<int>>*>(data) = wait;
        g_spawn_close_pid(child);
      },
      new std::shared_ptr<std::optional<int>>(status),
      [](gpointer data) { delete static_cast<std::shared_ptr<std::optional<int>>*>(data); });
  runUntil([&] { return status->has_value(); }, timeout);
  return *status;
}

void endWithVerdict(const std::string& verdict) {
  std::fprintf(stderr, "verdict: %s\n", verdict.c_str());
  std::fflush(stderr);
  _exit(verdict == "ok" ? 0 : 1);
}

}  // namespace tessaline::test
