/*
 * Checks the rules that decide where an address may go and what a downloaded file may be called,
 * mostly as tables of inputs with expected results. Host, scheme and origin parsing come first,
 * along with the site match. decideNavigation is then tried on combinations of address, window
 * kind, gesture and pop-up, and other tests cover what the desktop may receive. The download tests
 * clean a suggested name, number it when it is taken and choose the folder. No test shares state
 * with another, so their order is free.
 */
#include "download_names.h"
#include "navigation_policy.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <set>

namespace tessaline {
namespace {

// The match ignores case and accepts a longer host only when a dot comes right before the site's
// name. "evil-example.org" ends with "example.org" too, but the character before it is a hyphen,
// so it is another site.
TEST(SiteHosts, TheSiteIsItsHostAndItsSubdomainsOnly) {
  const struct {
    const char* host;
    bool site;
  } cases[] = {
      {"example.org", true},       {"EXAMPLE.org", true},        {"www.example.org", true},
      {"a.b.example.org", true},   {"evil-example.org", false},  {"example.org.evil.net", false},
      {"xample.org", false},       {"org", false},               {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSiteHost(c.host, "example.org"), c.site) << c.host;
  // With no site known, no host belongs to it. Every string ends with the empty string, so a
  // suffix comparison alone could let any host through.
  EXPECT_FALSE(isSiteHost("example.org", ""));
}

// Results come back in lower case and without the port, so callers can compare them directly.
TEST(SiteHosts, HostAndSchemeOfAnAddress) {
  EXPECT_EQ(hostOf("https://WWW.Example.org:8443/a?b#c"), "www.example.org");
  EXPECT_EQ(hostOf("http://127.0.0.1:8080/"), "127.0.0.1");
  // A mail address has a scheme but no host: the part after the @ must not be taken for one, or
  // mail to the site would count as a page of it.
  EXPECT_EQ(hostOf("mailto:someone@example.org"), std::nullopt);
  EXPECT_EQ(hostOf("not an address"), std::nullopt);
  EXPECT_EQ(schemeOf("MailTo:x@example.org"), "mailto");
  EXPECT_EQ(schemeOf("/relative/path"), std::nullopt);
}

// The argument is the bare scheme, without its colon, in any case. "x-custom+app" passes, so a
// scheme does not have to be a familiar one to be handed over.
TEST(DesktopHandOff, OnlySchemesThatCannotReachLocalFilesOrRunCode) {
  for (const char* scheme : {"mailto", "tel", "sms", "geo", "magnet", "callto", "x-custom+app", "MAILTO"}) {
    EXPECT_TRUE(mayHandToDesktop(scheme)) << scheme;
  }
  // "1abc" and "a b" fail on form alone, since a scheme starts with a letter and holds no space.
  // Refusing https here does not keep it from the browser: decideNavigation still answers
  // openInBrowser for a clicked link to another site.
  for (const char* scheme : {"file", "FILE", "data", "javascript", "about", "blob", "resource", "ghelp", "help",
                             "smb", "sftp", "apt", "http", "https", "webkit-pdfjs-viewer", "", "1abc", "a b"}) {
    EXPECT_FALSE(mayHandToDesktop(scheme)) << scheme;
  }
}

TEST(NavigationDecisions, WhatHappensToEachRequest) {
  using K = NavigationKind;
  using D = NavigationDecision;
  const struct {
    const char* url;
    K kind;
    bool gesture;
    bool link;
    bool inPopup;
    D decision;
  } cases[] = {
      // The main page goes anywhere on the web; the strip tells when it is another site.
      {"https://example.org/a", K::navigation, false, false, false, D::load},
      {"https://other.net/pay", K::navigation, false, false, false, D::load},
      {"about:blank", K::navigation, false, false, false, D::load},
      {"data:text/html,x", K::navigation, false, false, false, D::load},
      // New windows to the site load in the screen, after a gesture only.
      {"https://shop.example.org/", K::newWindow, true, true, false, D::loadHere},
      {"https://example.org/b", K::newWindow, true, false, false, D::loadHere},
      {"https://example.org/b", K::newWindow, false, false, false, D::ignore},
      // To another site: a link goes to the browser, a script's window is a pop-up.
      {"https://other.net/", K::newWindow, true, true, false, D::openInBrowser},
      {"https://login.other.net/", K::newWindow, true, false, false, D::openPopup},
      {"about:blank", K::newWindow, true, false, false, D::openPopup},
      {"https://other.net/", K::newWindow, false, false, false, D::ignore},
      // Inside a pop-up, its new windows stay in it.
      {"https://third.net/", K::newWindow, true, false, true, D::loadHere},
      // Other schemes go to the desktop after a gesture, whether in place or in a new window.
      {"mailto:a@example.org", K::navigation, true, true, false, D::openInBrowser},
      {"tel:+331", K::newWindow, true, true, false, D::openInBrowser},
      {"mailto:a@example.org", K::navigation, false, false, false, D::ignore},
      // Local files never, whether a link, a script or a dropped file asks.
      {"file:///etc/passwd", K::navigation, true, true, false, D::ignore},
      {"file:///home/ana/photo.png", K::navigation, false, false, false, D::ignore},
      {"file:///etc/passwd", K::newWindow, true, true, false, D::ignore},
      // The engine's own pages follow its rules, never in a new window.
      {"javascript:alert(1)", K::newWindow, true, true, false, D::ignore},
      {"blob:https://other.net/5f0c", K::navigation, false, false, false, D::load},
      {"blob:https://other.net/5f0c", K::newWindow, true, false, false, D::ignore},
      // Schemes that nothing here shows and no page may hand over: the user who asked is told.
      {"smb://serveur/partage", K::navigation, true, true, false, D::cannotOpen},
      {"ghelp:gnome-help", K::navigation, true, true, false, D::cannotOpen},
      {"smb://serveur/partage", K::newWindow, true, true, false, D::cannotOpen},
      {"smb://serveur/partage", K::navigation, false, false, false, D::ignore},
      {"no scheme at all", K::navigation, true, true, false, D::ignore},
  };
  for (const auto& c : cases) {
    // The fields are filled by position, and gesture and link are both bool, so swapping them
    // would still compile and quietly change the cases.
    NavigationRequest request{c.url, c.kind, c.gesture, c.link};
    // The same address appears in several rows, so the message adds the kind, the gesture and the
    // pop-up to tell them apart.
    EXPECT_EQ(decideNavigation(request, "example.org", c.inPopup), c.decision)
        << c.url << (c.kind == K::newWindow ? " (new window)" : "") << (c.gesture ? " gesture" : "")
        << (c.inPopup ? " in pop-up" : "");
  }
}

// The host is unescaped and then lowered, so "Ex%41mple.org" becomes "example.org", and an IPv6
// host loses its brackets. A blob: prefix is removed once only, which is why "blob:blob:" names no
// origin.
TEST(PageOrigins, AnAddressCarriesAnOriginOnlyWhenItNamesOne) {
  const struct {
    const char* url;
    // Two empty optionals compare equal, so code that compares the origins of two pages must first
    // check that there is one. Otherwise two unrelated data: pages would seem to share an origin.
    std::optional<PageOrigin> origin;
  } cases[] = {
      {"https://Example.org:8443/a?b", PageOrigin{"https", "example.org", 8443}},
      {"http://127.0.0.1:8080/", PageOrigin{"http", "127.0.0.1", 8080}},
      // The scheme's own port when none is named: the same origin either way.
      {"https://example.org/", PageOrigin{"https", "example.org", 443}},
      {"https://example.org:443/", PageOrigin{"https", "example.org", 443}},
      {"http://example.org/", PageOrigin{"http", "example.org", 80}},
      {"http://[::1]:99/x", PageOrigin{"http", "::1", 99}},
      // A bad escape after the host leaves the host what it is.
      {"http://localhost:8080/page#%zz", PageOrigin{"http", "localhost", 8080}},
      {"http://localhost:8080/%zz?q=%", PageOrigin{"http", "localhost", 8080}},
      {"https://Ex%41mple.org/", PageOrigin{"https", "example.org", 443}},
      // A blob: page is its maker's.
      {"blob:http://localhost:8080/2c5d-11", PageOrigin{"http", "localhost", 8080}},
      {"BLOB:https://other.net/x", PageOrigin{"https", "other.net", 443}},
      // How a page states its origin.
      {"http://localhost:8080", PageOrigin{"http", "localhost", 8080}},
      // A bad escape in the host itself names no host at all.
      {"http://%zz/", std::nullopt},
      // Whoever made these is not in the address.
      {"about:blank", std::nullopt},
      {"about:srcdoc", std::nullopt},
      {"data:text/html,<title>Connexion</title>", std::nullopt},
      {"null", std::nullopt},
      {"blob:null/2c5d-11", std::nullopt},
      {"blob:blob:https://other.net/x", std::nullopt},
      {"blob:file:///tmp/x", std::nullopt},
      {"file:///etc/hostname", std::nullopt},
      {"webkit-pdfjs-viewer://pdfjs/web/viewer.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(originOf(c.url), c.origin) << c.url;
}

// An address within the limit passes unchanged. A longer mailto: loses its body field, whatever
// the case of its name, and keeps the others with their separators mended: the "?" goes too when
// nothing follows it. What is still too long is refused rather than cut.
TEST(DesktopHandOff, LongAddressesLoseAMailsBodyOrAreRefused) {
  // The rows that drop a body rely on this one mebibyte being more than kLongestHandOff; under the
  // limit the address would come back whole.
  const std::string body(1024 * 1024, 'a');
  // Exactly the limit, so any prefix goes over it: "tel:" makes it four bytes too long. The row at
  // the limit takes two off to make room for "x:".
  const std::string longTail(kLongestHandOff, 'b');
  const struct {
    const char* what;
    std::string url;
    std::optional<std::string> fitted;
  } cases[] = {
      {"short", "mailto:a@example.org?body=bonjour", "mailto:a@example.org?body=bonjour"},
      {"at the limit", "x:" + std::string(kLongestHandOff - 2, 'c'), "x:" + std::string(kLongestHandOff - 2, 'c')},
      {"a long body", "mailto:a@example.org?subject=Salut&body=" + body + "&cc=b@example.org",
       "mailto:a@example.org?subject=Salut&cc=b@example.org"},
      {"a long body first", "mailto:a@example.org?BODY=" + body + "&subject=Salut", "mailto:a@example.org?subject=Salut"},
      {"only a body", "mailto:a@example.org?body=" + body, "mailto:a@example.org"},
      {"a long subject", "mailto:a@example.org?subject=" + longTail + "&body=x", std::nullopt},
      {"a long mail address", "mailto:" + longTail, std::nullopt},
      {"another scheme", "tel:" + longTail, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fitForDesktop(c.url), c.fitted) << c.what;
}

// Only what follows the last slash or backslash is kept, then leading dots go: "../../.bashrc"
// gives ".bashrc", then "bashrc". Each reserved or control character becomes one underscore, and
// each invalid byte here becomes U+FFFD. The last row holds a right-to-left override, which would
// make "gpj.exe" read as "exe.jpg" on screen. A name with nothing left gets the default one.
TEST(DownloadNames, SuggestedNamesBecomeSafeFileNames) {
  const struct {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"rapport.pdf", "rapport.pdf"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\x\\facture.pdf", "facture.pdf"},
      {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
      {"line\nbreak\t.txt", "line_break_.txt"},
      {"...", "téléchargement"},
      {"", "téléchargement"},
      {"  ", "téléchargement"},
      {"dir/", "téléchargement"},
      {"r\xc3\xa9sum\xc3\xa9.pdf", "résumé.pdf"},
      {"\xff\xfe.txt", "\xef\xbf\xbd\xef\xbf\xbd.txt"},
      {"evil\xe2\x80\xaegpj.exe", "evil_gpj.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(safeFileName(c.suggested), c.name) << c.suggested;
}

TEST(DownloadNames, LongNamesAreCutOnACharacterAndKeepTheirExtension) {
  std::string longName;
  // Each "é" takes two bytes in UTF-8, so the name is 300 bytes before its extension. The limit of
  // 200 counts bytes, and a cut at an odd offset would leave half a character, which the
  // validation below catches.
  for (int i = 0; i < 150; ++i) longName += "é";
  const std::string safe = safeFileName(longName + ".pdf");
  EXPECT_LE(safe.size(), 200u);
  EXPECT_TRUE(g_utf8_validate(safe.c_str(), -1, nullptr));
  EXPECT_EQ(safe.substr(safe.size() - 4), ".pdf");
}

// Zero means the name as it is. The number goes before the extension, with ".tar.gz" kept as one,
// and the leading dot of ".profile" does not start an extension.
TEST(DownloadNames, TakenNamesGetTheNextFreeNumber) {
  const struct {
    const char* name;
    int n;
    const char* numbered;
  } cases[] = {
      {"rapport.pdf", 0, "rapport.pdf"},       {"rapport.pdf", 1, "rapport (1).pdf"},
      {"rapport.pdf", 12, "rapport (12).pdf"}, {"photos.tar.gz", 1, "photos (1).tar.gz"},
      {"LISEZMOI", 2, "LISEZMOI (2)"},         {".profile", 1, ".profile (1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberedFileName(c.name, c.n), c.numbered);

  // The gap at 2 shows that the first free number is taken, not the one after the highest.
  std::set<std::string> folder{"rapport.pdf", "rapport (1).pdf", "rapport (3).pdf"};
  auto taken = [&](const std::string& name) { return folder.count(name) > 0; };
  EXPECT_EQ(freeFileName("rapport.pdf", taken), "rapport (2).pdf");
  EXPECT_EQ(freeFileName("autre.pdf", taken), "autre.pdf");
  // When every name is taken the search has to give up and return nothing; without a bound this
  // call would never end.
  EXPECT_EQ(freeFileName("x", [](const std::string&) { return true; }), std::nullopt);
}

// An unset or empty folder falls back to Downloads under the home. So does the home itself,
// compared without regard to a trailing slash on either side.
TEST(DownloadNames, TheFolderIsTheUsersNeverTheHomeItself) {
  EXPECT_EQ(downloadFolderFor("/home/ana/Téléchargements", "/home/ana"), "/home/ana/Téléchargements");
  EXPECT_EQ(downloadFolderFor(nullptr, "/home/ana"), "/home/ana/Downloads");
  EXPECT_EQ(downloadFolderFor("", "/home/ana"), "/home/ana/Downloads");
  EXPECT_EQ(downloadFolderFor("/home/ana/", "/home/ana"), "/home/ana/Downloads");
  EXPECT_EQ(downloadFolderFor("/home/ana", "/home/ana/"), "/home/ana/Downloads");
}

}  // namespace
}  // namespace tessaline
