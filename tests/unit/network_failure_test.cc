// Which failed loads count as the network's doing, and what the user is told of each.

#include "load_failure.h"
#include "network_failure.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace tessaline {
namespace {

// Builds GLib errors by hand, from a domain name and a code, and checks how they are classified,
// so no page load or network is needed. The first test asks isNetworkFailure for a yes or no; the
// second sends similar errors through loadFailureOf and hands the result to describeLoadFailure
// for its French text. The last starts from a LoadFailure and an address and looks at the finished
// page. The two classifications are separate: a temporary resolver failure counts as the network's
// doing yet is told as F::other, while TLS errors do not count but are told as F::insecure.
TEST(NetworkFailure, OnlyUnreachableUnresolvedOrLostConnectionsCount) {
  struct Row {
    const char* what;
    const char* domain;  // as WebKit names it
    int code;
    bool network;
  };
  // Domain and code decide together: g-io-error-quark and g-resolver-error-quark each appear with
  // both verdicts. NOT_FOUND is true from the resolver, where a name is missing, and false from
  // GIO, where a file is.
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
    // Quarks are interned strings, so spelling out the domain gives the same quark the library
    // uses for it.
    GError* error = g_error_new_literal(g_quark_from_string(row.domain), row.code, row.what);
    // EXPECT rather than ASSERT lets a failing row still reach g_error_free and the later rows
    // run.
    EXPECT_EQ(isNetworkFailure(error), row.network);
    g_error_free(error);
  }
  EXPECT_FALSE(isNetworkFailure(nullptr));
}

TEST(LoadFailures, EachFailureIsToldInItsOwnWordsAndLoadsStoppedOnPurposeAreNot) {
  using F = LoadFailure;
  struct Row {
    const char* what;
    const char* domain;  // as WebKit names it
    int code;
    // nullopt stands for a load stopped on purpose, which is different from F::other, the failure
    // with no words of its own.
    std::optional<F> failure;
    const char* heading;  // nullptr where nothing is shown
  };
  // Neighbouring codes of one domain part ways: WebKitPolicyError 101 and 103 are cannotShow but
  // 102 is nullopt, and WebKitNetworkError 300, 301 and 302 give other, cannotShow and nullopt. A
  // range check on the code would therefore fail here.
  const Row rows[] = {
      {"connection refused", "g-io-error-quark", G_IO_ERROR_CONNECTION_REFUSED, F::refused, "Le site ne répond pas"},
      {"name not resolved", "g-resolver-error-quark", G_RESOLVER_ERROR_NOT_FOUND, F::unknownHost, "Site introuvable"},
      {"no such host", "g-io-error-quark", G_IO_ERROR_HOST_NOT_FOUND, F::unknownHost, "Site introuvable"},
      {"resolver unreachable", "g-resolver-error-quark", G_RESOLVER_ERROR_TEMPORARY_FAILURE, F::other,
       "Impossible de charger la page"},
      {"timed out", "g-io-error-quark", G_IO_ERROR_TIMED_OUT, F::timedOut, "Le site met trop de temps à répondre"},
      {"host unreachable", "g-io-error-quark", G_IO_ERROR_HOST_UNREACHABLE, F::connectionLost, "Connexion interrompue"},
      {"reset by peer", "g-io-error-quark", G_IO_ERROR_CONNECTION_CLOSED, F::connectionLost, "Connexion interrompue"},
      {"ended mid-answer", "g-io-error-quark", G_IO_ERROR_PARTIAL_INPUT, F::connectionLost, "Connexion interrompue"},
      {"bad certificate", "g-tls-error-quark", G_TLS_ERROR_BAD_CERTIFICATE, F::insecure, "Connexion non sécurisée"},
      {"TLS handshake refused", "g-tls-error-quark", G_TLS_ERROR_HANDSHAKE, F::insecure, "Connexion non sécurisée"},
      {"a type WebKit cannot show", "WebKitPolicyError", 100, F::cannotShow, "Impossible d’afficher cette page"},
      {"an address WebKit cannot show", "WebKitPolicyError", 101, F::cannotShow, "Impossible d’afficher cette page"},
      {"a restricted port", "WebKitPolicyError", 103, F::cannotShow, "Impossible d’afficher cette page"},
      {"an unknown scheme", "WebKitNetworkError", 301, F::cannotShow, "Impossible d’afficher cette page"},
      {"WebKit's transport", "WebKitNetworkError", 300, F::other, "Impossible de charger la page"},
      {"anything else", "some-other-quark", 7, F::other, "Impossible de charger la page"},
      {"cancelled by GIO", "g-io-error-quark", G_IO_ERROR_CANCELLED, std::nullopt, nullptr},
      {"cancelled by WebKit", "WebKitNetworkError", 302, std::nullopt, nullptr},
      {"became a download", "WebKitPolicyError", 102, std::nullopt, nullptr},
      {"taken over by the media player", "WebKitMediaError", 204, std::nullopt, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    GError* error = g_error_new_literal(g_quark_from_string(row.domain), row.code, row.what);
    const std::optional<F> failure = loadFailureOf(error);
    EXPECT_EQ(failure, row.failure);
    // Both sides are needed: an unexpected nullopt must not be dereferenced, and a failure where
    // none was expected has a null heading to compare with. Line by line, the mismatch itself is
    // already reported by the check above.
    if (failure && row.heading) {
      const LoadFailureText text = describeLoadFailure(*failure, "exemple.fr");
      EXPECT_EQ(text.heading, row.heading);
      // Headings are compared whole, but of the sentence only the host is required, so its wording
      // can change without touching this table.
      EXPECT_NE(text.sentence.find("exemple.fr"), std::string::npos) << text.sentence;
    }
    g_error_free(error);
  }
  EXPECT_EQ(loadFailureOf(nullptr), std::nullopt);
}

TEST(LoadFailures, ThePageNamesTheHostEscapedAndOffersToTryAgain) {
  // Markup sits in both the host and the query, and a port follows the host, so one address tries
  // several parts at once.
  const std::string page = loadFailurePage(LoadFailure::refused, "http://<b>evil.example:8080/x?a=<script>");
  EXPECT_NE(page.find("lang=\"fr\""), std::string::npos);
  EXPECT_NE(page.find("Le serveur de "), std::string::npos);
  // This searches the whole page, so the page's own markup cannot contain a bare script tag
  // either; the same goes for the b tag below.
  EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
  EXPECT_NE(page.find(">Réessayer</button>"), std::string::npos);

  const std::string plain = loadFailurePage(LoadFailure::insecure, "https://banque.example/compte");
  // The words follow the host directly, so a leftover scheme or "/compte" would break the match.
  // The apostrophes are typographic, and a plain one would not match.
  EXPECT_NE(plain.find("L’identité de banque.example n’a pas pu être vérifiée"), std::string::npos);
  // No address at all still makes a sentence.
  EXPECT_EQ(describeLoadFailure(LoadFailure::other, "").sentence, "La page de cette adresse n’a pas pu être chargée.");
}

}  // namespace
}  // namespace tessaline
