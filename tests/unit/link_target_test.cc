// What the label at the page's edge says of a hovered link.

#include "link_target_label.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

// Feeds linkTargetText a table of addresses with example.org as the current site and compares the
// label each one gives. Web addresses lose their scheme, query and fragment, and a lone root slash
// goes too. A host outside the site gets a prefix, while script addresses and unparsable text give
// an empty label.
TEST(LinkTargets, HostAndPathAndAnotherSiteNamed) {
  const struct {
    const char* url;
    const char* text;
  } cases[] = {
      {"https://example.org/ateliers/", "example.org/ateliers/"},
      {"https://www.example.org/a/b.html?x=1#haut", "www.example.org/a/b.html"},
      {"https://EXAMPLE.org/", "example.org"},
      {"http://example.org:8080/page", "example.org:8080/page"},
      {"https://example.org", "example.org"},
      {"https://other.net/pay", "Autre site : other.net/pay"},
      {"https://evil-example.org/", "Autre site : evil-example.org"},
      {"https://example.org.evil.net/login", "Autre site : example.org.evil.net/login"},
      {"mailto:atelier@example.org", "mailto:atelier@example.org"},
      {"tel:+33100000000", "tel:+33100000000"},
      {"javascript:void(0)", ""},
      {"JavaScript:alert(1)", ""},
      {"not an address", ""},
  };
  // The address is streamed so that a failing row names itself, and the loop still goes on to the
  // rows after it.
  for (const auto& c : cases) EXPECT_EQ(linkTargetText(c.url, "example.org"), c.text) << c.url;
}

}  // namespace
}  // namespace tessaline
