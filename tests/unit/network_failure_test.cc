// Which failed loads count as the network's doing.

#include "network_failure.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace tessaline {
namespace {

TEST(NetworkFailure, OnlyUnreachableUnresolvedOrLostConnectionsCount) {
  struct Row {
    const char* what;
    const char* domain;  // as WebKit names it
    int code;
    bool network;
  };
  const Row rows[] = {
      {"connection refused", "g-io-error-quark", G_IO_ERROR_CONNECTION_REFUSED, true},
      {"name not resolved", "g-resolver-error-quark", G_RESOLVER_ERROR_NOT_FOUND, true},
      {"resolver unreachable", "g-resolver-error-quark", G_RESOLVER_ERROR_TEMPORARY_FAILURE, true},
      {"host unreachable", "g-io-error-quark", G_IO_ERROR_HOST_UNREACHABLE, true},
      {"network unreachable", "g-io-error-quark", G_IO_ERROR_NETWORK_UNREACHABLE, true},
      {"timed out", "g-io-error-quark", G_IO_ERROR_TIMED_OUT, true},
      {"reset by peer", "g-io-error-quark", G_IO_ERROR_CONNECTION_CLOSED, true},
      {"ended mid-answer", "g-io-error-quark", G_IO_ERROR_PARTIAL_INPUT, true},
      {"cancelled by GIO", "g-io-error-quark", G_IO_ERROR_CANCELLED, false},
      {"cancelled by WebKit", "WebKitNetworkError", 302, false},
      {"stopped by policy (a download)", "WebKitPolicyError", 102, false},
      {"TLS handshake refused", "g-tls-error-quark", G_TLS_ERROR_HANDSHAKE, false},
      {"bad certificate", "g-tls-error-quark", G_TLS_ERROR_BAD_CERTIFICATE, false},
      {"resolver's own fault", "g-resolver-error-quark", G_RESOLVER_ERROR_INTERNAL, false},
      {"a file that is not there", "g-io-error-quark", G_IO_ERROR_NOT_FOUND, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    GError* error = g_error_new_literal(g_quark_from_string(row.domain), row.code, row.what);
    EXPECT_EQ(isNetworkFailure(error), row.network);
    g_error_free(error);
  }
  EXPECT_FALSE(isNetworkFailure(nullptr));
}

}  // namespace
}  // namespace tessaline
