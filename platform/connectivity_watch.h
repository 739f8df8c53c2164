#pragma once

#include <functional>
#include <memory>

namespace tessaline {

// Tells its subscribers when the machine's network may have changed. It says nothing about what
// the network is now: a subscriber that cares asks a ConnectivityQuery.
class ConnectivityWatch {
 public:
  // Ends its subscription when destroyed: from then on its callback is never called again, even
  // for a change that was already on its way.
  class Subscription {
   public:
    virtual ~Subscription() = default;
  };

  using Changed = std::function<void()>;

  virtual ~ConnectivityWatch() = default;

  // `changed` is called on the main thread, never from within subscribe(). A subscription may
  // outlive the watch; it then simply hears nothing more.
  virtual std::unique_ptr<Subscription> subscribe(Changed changed) = 0;
};

}  // namespace tessaline
