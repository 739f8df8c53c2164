#pragma once

#include <glib.h>

namespace tessaline {

// Whether a page's load failed for want of network: the host could not be reached, its name was
// not resolved, or the connection was lost on the way. A cancelled load, a TLS failure, a
// navigation stopped by policy or anything the server answered (an HTTP error status among them)
// is not.
bool isNetworkFailure(const GError* error);

}  // namespace tessaline
