#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tessaline {

// The push-notification service's client, reduced to the two calls the application makes.
// A back end for a platform with a real client implements this; nothing above platform/ changes.
class PushClient {
 public:
  // Holds the failure's description, or nothing on success.
  using Completion = std::function<void(std::optional<std::string> error)>;
  using PermissionAnswer = std::function<void(bool granted)>;

  virtual ~PushClient() = default;

  // Registers this installation with the push service under the given application identifier.
  // Completes exactly once, always asynchronously.
  virtual void initialize(const std::string& appId, Completion done) = 0;

  // Asks the user for permission to show notifications. With fallbackToSettings, a platform that
  // cannot prompt may send the user to its notification settings instead.
  // Completes exactly once, always asynchronously.
  virtual void requestPermission(bool fallbackToSettings, PermissionAnswer answer) = 0;
};

}  // namespace tessaline
