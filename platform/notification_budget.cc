#include "notification_budget.h"

#include <algorithm>

namespace tessaline {

bool spendNotification(NotificationBudget& budget, std::chrono::steady_clock::time_point now) {
  if (!budget.refilledAt) budget.refilledAt = now;
  // One more for every interval that has passed since the last refill, up to the burst.
  const auto earned = (now - *budget.refilledAt) / NotificationBudget::kInterval;
  if (earned > 0) {
    budget.left = static_cast<int>(std::min<long long>(NotificationBudget::kBurst, budget.left + earned));
    *budget.refilledAt += earned * NotificationBudget::kInterval;
  }
  if (budget.left == NotificationBudget::kBurst) budget.refilledAt = now;
  if (budget.left <= 0) return false;
  --budget.left;
  return true;
}

}  // namespace tessaline
