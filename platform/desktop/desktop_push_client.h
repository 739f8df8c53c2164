#pragma once

#include "push_client.h"

namespace tessaline {

// The push client for Linux desktops. The push service has no client for them, so registration
// says so instead of pretending; permission is whatever the desktop's notification service allows.
class DesktopPushClient final : public PushClient {
 public:
  void initialize(const std::string& appId, Completion done) override;
  void requestPermission(bool fallbackToSettings, PermissionAnswer answer) override;
};

}  // namespace tessaline
