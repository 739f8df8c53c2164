#pragma once

#include "connectivity_query.h"

#include <chrono>

namespace tessaline {

// Reads the connection kind from NetworkManager on the system bus. Where NetworkManager is not
// running (or there is no system bus), it falls back to GIO's network monitor, which can only
// tell "some network" (other) from none.
class NetworkManagerConnectivityQuery final : public ConnectivityQuery {
 public:
  // How long NetworkManager may take to answer before the query counts as failed.
  explicit NetworkManagerConnectivityQuery(std::chrono::milliseconds timeout = std::chrono::seconds(25))
      : timeout_(timeout) {}

  void query(const Glib::RefPtr<Gio::Cancellable>& cancellable, Done done) override;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace tessaline
