#pragma once

#include "connectivity_watch.h"

#include <memory>

namespace tessaline {

// Follows NetworkManager on the system bus: its StateChanged signal, and PropertiesChanged on
// State, Connectivity or PrimaryConnectionType. The subscription follows the bus name, so a
// NetworkManager that restarts is heard again; its arrival and its departure count as changes
// too, since what it would have announced meanwhile is unknown. While NetworkManager is absent
// (or there is no system bus), GIO's network monitor speaks for it.
//
// It listens only while it has subscribers, and only to what the bus or the kernel sends: no
// polling, no timers.
class NetworkManagerConnectivityWatch final : public ConnectivityWatch {
 public:
  NetworkManagerConnectivityWatch();
  ~NetworkManagerConnectivityWatch() override;
  NetworkManagerConnectivityWatch(const NetworkManagerConnectivityWatch&) = delete;
  NetworkManagerConnectivityWatch& operator=(const NetworkManagerConnectivityWatch&) = delete;

  std::unique_ptr<Subscription> subscribe(Changed changed) override;

  class Listener;

 private:
  std::shared_ptr<Listener> listener_;
};

}  // namespace tessaline
