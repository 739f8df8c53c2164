// Which hosts count as the site, for the site's notification permission.

#include "navigation_policy.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

// A subdomain needs a dot just before the site name and something before that dot, so
// "othersite.example" and ".site.example" both fail. Letter case is ignored, and an empty site
// matches no host in the table.
TEST(SiteHost, TheHomeHostAndItsSubdomainsOnly) {
  struct Row {
    const char* site;
    const char* host;
    bool isSite;
  };
  const Row rows[] = {
      {"site.example", "site.example", true},
      {"site.example", "www.site.example", true},
      {"site.example", "a.b.site.example", true},
      {"site.example", "SITE.Example", true},
      {"site.example", "othersite.example", false},
      {"site.example", "site.example.evil.test", false},
      {"site.example", "example", false},
      {"site.example", ".site.example", false},
      {"site.example", "", false},
      {"", "site.example", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "localhost", false},
  };
  for (const Row& row : rows) {
    // The host goes first and the site second, the reverse of the columns in Row.
    EXPECT_EQ(isSiteHost(row.host, row.site), row.isSite) << row.site << " / " << row.host;
  }
}

}  // namespace
}  // namespace tessaline
