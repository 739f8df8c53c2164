#include "connectivity_query.h"

namespace tessaline {

namespace {
// NM_STATE_UNKNOWN: NetworkManager cannot tell yet, as while it starts.
constexpr std::uint32_t kUnknown = 0;
// NM_STATE_CONNECTED_LOCAL: the first state in which the machine has a usable connection.
constexpr std::uint32_t kConnectedLocal = 50;
}  // namespace

const char* connectivityKindName(ConnectivityKind kind) {
  switch (kind) {
    case ConnectivityKind::bluetooth: return "bluetooth";
    case ConnectivityKind::wifi: return "wifi";
    case ConnectivityKind::ethernet: return "ethernet";
    case ConnectivityKind::mobile: return "mobile";
    case ConnectivityKind::vpn: return "vpn";
    case ConnectivityKind::other: return "other";
    case ConnectivityKind::none: return "none";
  }
  return "unknown";
}

ConnectivityKind connectivityKindFromNetworkManager(std::uint32_t state, std::string_view type) {
  // Not knowing is no proof of having no network, and only none takes the page away: a machine
  // whose NetworkManager is starting keeps its page. Nor does it tell the kind.
  if (state == kUnknown) return ConnectivityKind::other;
  if (state < kConnectedLocal) return ConnectivityKind::none;
  if (type == "802-11-wireless") return ConnectivityKind::wifi;
  if (type == "802-3-ethernet") return ConnectivityKind::ethernet;
  if (type == "gsm" || type == "cdma") return ConnectivityKind::mobile;
  if (type == "bluetooth") return ConnectivityKind::bluetooth;
  if (type == "vpn" || type == "wireguard") return ConnectivityKind::vpn;
  return ConnectivityKind::other;
}

}  // namespace tessaline
