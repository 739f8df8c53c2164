#pragma once

#include <chrono>
#include <optional>

namespace tessaline {

// How many of the site's notifications reach the desktop: a short burst, then one every few
// seconds; the rest are dropped. The burst comes back as the site stays quiet.
struct NotificationBudget {
  static constexpr int kBurst = 5;
  static constexpr std::chrono::seconds kInterval{4};

  int left = kBurst;
  std::optional<std::chrono::steady_clock::time_point> refilledAt;
};

// Whether one more notification may be shown at `now`; spends from the budget if so.
bool spendNotification(NotificationBudget& budget, std::chrono::steady_clock::time_point now);

}  // namespace tessaline
