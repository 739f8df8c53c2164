#pragma once

#include "connectivity_query.h"

namespace tessaline {

// Reads the connection kind from NetworkManager on the system bus. Where NetworkManager is not
// running (or there is no system bus), it falls back to GIO's network monitor, which can only
// tell "some network" (other) from none.
class NetworkManagerConnectivityQuery final : public ConnectivityQuery {
 public:
  void query(const Glib::RefPtr<Gio::Cancellable>& cancellable, Done done) override;
};

}  // namespace tessaline
