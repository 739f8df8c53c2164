#pragma once

#include <glib.h>

#include <optional>
#include <string>

namespace tessaline {

// Why a page could not be shown, in the words the user is told.
enum class LoadFailure { refused, unknownHost, timedOut, connectionLost, insecure, cannotShow, other };

// What a failed load of the main page was, or nothing when there is no failure to tell: the load
// was cancelled, or stopped on purpose (it became a download, or the policy sent it elsewhere).
std::optional<LoadFailure> loadFailureOf(const GError* error);

// The program's own page for a failed load of `url`: what happened in plain French, naming the
// host, and a "Réessayer" button that loads the address again. There is no way past an insecure
// connection.
std::string loadFailurePage(LoadFailure failure, const std::string& url);

// The page's heading and sentence, as loadFailurePage() shows them (host in plain text).
struct LoadFailureText {
  std::string heading;
  std::string sentence;
};
LoadFailureText describeLoadFailure(LoadFailure failure, const std::string& host);

}  // namespace tessaline
