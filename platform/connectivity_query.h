#pragma once

#include <giomm/cancellable.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tessaline {

// The kind of network connection the machine has right now, as the platform names it.
enum class ConnectivityKind { bluetooth, wifi, ethernet, mobile, vpn, other, none };

const char* connectivityKindName(ConnectivityKind kind);

// Maps NetworkManager's global State and PrimaryConnectionType properties onto a kind.
// Unknown (0) is other: it is no proof of having no network. Anything else below connected-local
// (50) has no usable network, whatever the primary type says.
ConnectivityKind connectivityKindFromNetworkManager(std::uint32_t state, std::string_view primaryConnectionType);

// Asks the platform once for the current connection kind.
class ConnectivityQuery {
 public:
  // Called with the kind, or with nothing when the query failed (the query has already logged
  // why). Never called once the cancellable has been cancelled, so an owner that cancels in its
  // destructor is never called back after it is gone.
  using Done = std::function<void(std::optional<ConnectivityKind>)>;

  virtual ~ConnectivityQuery() = default;
  virtual void query(const Glib::RefPtr<Gio::Cancellable>& cancellable, Done done) = 0;
};

}  // namespace tessaline
