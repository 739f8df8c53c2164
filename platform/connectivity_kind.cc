#include "connectivity_query.h"

namespace tessaline {

namespace {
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
  if (state < kConnectedLocal) return ConnectivityKind::none;
  if (type == "802-11-wireless") return ConnectivityKind::wifi;
  if (type == "802-3-ethernet") return ConnectivityKind::ethernet;
  if (type == "gsm" || type == "cdma") return ConnectivityKind::mobile;
  if (type == "bluetooth") return ConnectivityKind::bluetooth;
  if (type == "vpn" || type == "wireguard") return ConnectivityKind::vpn;
  return ConnectivityKind::other;
}

}  // namespace tessaline
