/*
 * Runs a table of NetworkManager states and connection types through
 * connectivityKindFromNetworkManager. The state counts first: the rows at 0 give other and those
 * from 10 to 49 give none, even with a type present; from 50 up the type picks the kind.
 */
#include "connectivity_query.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

struct MappingCase {
  std::uint32_t state;
  const char* type;
  ConnectivityKind kind;
};

TEST(ConnectivityMapping, NetworkManagerStateAndPrimaryTypeGiveTheKind) {
  // 49 and 50 pin the boundary. Types are matched with their case, so "802-11-WIRELESS" falls to
  // other, as "bond" and an empty type do.
  const MappingCase cases[] = {
      // Unknown, as while NetworkManager starts, tells neither "none" nor the kind.
      {0, "802-11-wireless", ConnectivityKind::other},  {0, "", ConnectivityKind::other},
      {10, "", ConnectivityKind::none},
      {20, "802-3-ethernet", ConnectivityKind::none},   {40, "802-11-wireless", ConnectivityKind::none},
      {49, "gsm", ConnectivityKind::none},              {50, "802-11-wireless", ConnectivityKind::wifi},
      {60, "802-3-ethernet", ConnectivityKind::ethernet}, {70, "gsm", ConnectivityKind::mobile},
      {70, "cdma", ConnectivityKind::mobile},           {70, "bluetooth", ConnectivityKind::bluetooth},
      {70, "vpn", ConnectivityKind::vpn},               {70, "wireguard", ConnectivityKind::vpn},
      {70, "bond", ConnectivityKind::other},            {70, "", ConnectivityKind::other},
      {70, "802-11-WIRELESS", ConnectivityKind::other},
  };
  for (const MappingCase& c : cases) {
    EXPECT_EQ(connectivityKindFromNetworkManager(c.state, c.type), c.kind)
        << "State " << c.state << ", type '" << c.type << "'";
  }
}

}  // namespace
}  // namespace tessaline
