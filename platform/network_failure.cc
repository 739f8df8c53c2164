#include "network_failure.h"

#include <gio/gio.h>

namespace tessaline {

bool isNetworkFailure(const GError* error) {
  if (!error) return false;
  // WebKit hands on the network stack's own errors, so these are GIO's.
  if (error->domain == G_RESOLVER_ERROR) {
    return error->code == G_RESOLVER_ERROR_NOT_FOUND || error->code == G_RESOLVER_ERROR_TEMPORARY_FAILURE;
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_NOT_FOUND:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_CONNECTION_CLOSED:  // also "reset by peer" and a broken pipe
      case G_IO_ERROR_PARTIAL_INPUT:      // the connection ended in the middle of the answer
        return true;
      default:
        return false;
    }
  }
  return false;
}

}  // namespace tessaline
