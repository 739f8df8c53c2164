#pragma once

#include <chrono>
#include <functional>

typedef struct _GMainContext GMainContext;

namespace tessaline::test {

// Runs the default main context (or the one given) until the condition holds or the time is up;
// answers whether it held. UI tests wait on what a user would see instead of sleeping.
bool runUntil(const std::function<bool()>& condition,
              std::chrono::milliseconds timeout = std::chrono::seconds(20), GMainContext* context = nullptr);

// Brings up GTK and gtkmm's wrappers once per process, for tests that build widgets without an
// application object.
void initGtk();

// Dispatches everything that is ready now, idle work included, without waiting for more.
void drainEvents();

}  // namespace tessaline::test
