// The window as a screen reader reads it: through the real accessibility bus (at-spi2-core's
// registry), from another process, with the distribution's AT-SPI client library. GTK's own test
// back end shows what GTK was told; this shows what reaches the user.

#include "child_test.h"
#include "find_bar.h"
#include "page_title.h"
#include "webkit_app_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/label.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace tessaline {
namespace {

using namespace std::chrono_literals;

struct Node {
  int depth = 0;
  std::string role;
  std::string name;
  bool hasChildren = false;
};

// The application's tree as the AT-SPI reader script prints it, or a failure.
std::vector<Node> readTree(std::string& listing) {
  char path[] = "/tmp/tessaline-atspi-XXXXXX";
  const int out = g_mkstemp(path);
  if (out < 0) {
    ADD_FAILURE() << "no scratch file";
    return {};
  }
  const std::string pid = std::to_string(getpid());
  const char* argv[] = {TESSALINE_SYSTEM_PYTHON3, TESSALINE_ATSPI_TREE, pid.c_str(), nullptr};
  gchar** env = g_get_environ();
  // These would belong to whichever interpreter comes first on PATH.
  env = g_environ_unsetenv(env, "PYTHONHOME");
  env = g_environ_unsetenv(env, "PYTHONPATH");
  GPid child = 0;
  GError* error = nullptr;
  const bool spawned = g_spawn_async_with_fds(nullptr, const_cast<char**>(argv), env, G_SPAWN_DO_NOT_REAP_CHILD,
                                              nullptr, nullptr, &child, -1, out, -1, &error);
  g_strfreev(env);
  close(out);
  if (!spawned) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    unlink(path);
    return {};
  }
  // The reader asks this very process over D-Bus, so the main loop must run while it reads.
  const std::optional<int> status = test::waitForChild(child, 90s);
  std::ifstream file(path);
  std::stringstream whole;
  whole << file.rdbuf();
  listing = whole.str();
  unlink(path);
  if (!status || !g_spawn_check_wait_status(*status, nullptr)) {
    ADD_FAILURE() << "the AT-SPI reader failed; it printed:\n" << listing;
    return {};
  }
  std::vector<Node> nodes;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Node node;
    std::string depth, showing;
    std::getline(fields, depth, '\t');
    std::getline(fields, node.role, '\t');
    std::getline(fields, showing, '\t');
    std::getline(fields, node.name);
    node.depth = std::stoi(depth);
    if (!nodes.empty() && node.depth > nodes.back().depth) nodes.back().hasChildren = true;
    nodes.push_back(node);
  }
  return nodes;
}

// What reaches screen readers in ways that differ between the versions of GTK this program runs
// on; each test asks here rather than keeping copies of itself per version.
struct ToolkitReading {
  // The roles under which GTK shows plain containers, which are read through to their parts and
  // so may go unnamed.
  std::set<std::string> containerRoles;
  // Whether WebKit can carry the page's own content (its headings, links, text) to the bus.
  bool pageContent;
};

ToolkitReading readingOfThisGtk() {
  const unsigned major = gtk_get_major_version(), minor = gtk_get_minor_version();
  // GTK 4.8 shows plain containers as panels and fillers. From GTK 4.14 the page's own tree
  // reaches the bus below the web view, through the socket WebKit plugs its web process's tree
  // into, and GTK 4.18 shows the screen stack as an unnamed group.
  if (major == 4 && minor < 14) return {{"panel", "filler"}, false};
  return {{"panel", "filler", "grouping"}, true};
}

// Every part of the window, that is every node below the application's own, has a name a person
// can read: never the toolkit's name for a widget type, which GTK 4.8 falls back to, and never
// empty unless it is a plain container whose parts are read instead. The web view, inside the page
// area and named `pageName`, is such a part; what WebKit shows inside it is the page's and WebKit's.
void expectEveryPartNamed(const std::vector<Node>& nodes, const std::string& listing, const std::string& pageName) {
  static const std::regex typeName("(gtkmm__)?(Gtk|Gdk|WebKit|Tessaline)[A-Z][A-Za-z0-9]*|.*__.*");
  const std::set<std::string> containers = readingOfThisGtk().containerRoles;
  ASSERT_GT(nodes.size(), 1u);
  std::optional<int> pageArea, webView;
  bool webViewSeen = false;
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    const Node& node = nodes[i];
    if (pageArea && node.depth <= *pageArea) pageArea.reset();
    if (webView && node.depth <= *webView) webView.reset();
    if (webView) continue;
    if (node.name == "Zone de la page") pageArea = node.depth;
    if (pageArea && node.depth > *pageArea && node.name == pageName) {
      webView = node.depth;
      webViewSeen = true;
    }
    SCOPED_TRACE("node " + std::to_string(i) + ": " + node.role + " \"" + node.name + "\"");
    EXPECT_FALSE(std::regex_match(node.name, typeName)) << "named after its type\n" << listing;
    if (node.name.empty()) {
      EXPECT_TRUE(node.hasChildren && containers.count(node.role)) << "unnamed\n" << listing;
    }
  }
  EXPECT_TRUE(webViewSeen) << "the page area holds the web view, named \"" << pageName << "\"\n" << listing;
}

std::multiset<std::string> names(const std::vector<Node>& nodes) {
  std::multiset<std::string> all;
  for (const Node& node : nodes) all.insert(node.name);
  return all;
}

// An accessibility bus of the test's own, as at-spi2-core's launcher would start one, so that no
// other program's launcher (they share one socket per user) can pull the bus away mid-test. GTK
// and the AT-SPI client library both take the bus from AT_SPI_BUS_ADDRESS; the registry is
// started by the bus on first use and leaves with it.
class PrivateAccessibilityBus {
 public:
  PrivateAccessibilityBus() {
    char folder[] = "/tmp/tessaline-a11y-XXXXXX";
    folder_ = g_mkdtemp(folder);
    const std::string address = "unix:path=" + folder_ + "/bus";
    // The registry reads the variable too, from the environment the bus hands it.
    g_setenv("AT_SPI_BUS_ADDRESS", address.c_str(), TRUE);
    const std::string listen = "--address=" + address;
    const char* argv[] = {"dbus-daemon", "--config-file=/usr/share/defaults/at-spi2/accessibility.conf", "--nofork",
                          "--nopidfile", listen.c_str(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                       [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, &pid_, &error)) {
      ADD_FAILURE() << "cannot start the accessibility bus: " << error->message;
      g_error_free(error);
      return;
    }
    // Ready once it answers on its socket.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      GDBusConnection* probe = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      if (probe) {
        g_dbus_connection_close_sync(probe, nullptr, nullptr);
        g_object_unref(probe);
        return;
      }
      g_usleep(20000);
    }
    ADD_FAILURE() << "the accessibility bus did not come up";
  }
  ~PrivateAccessibilityBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(folder_);
  }

 private:
  std::string folder_;
  GPid pid_ = 0;
};

class ScreenReader : public test::WebKitAppFixture {
 protected:
  // Before GTK comes up: it connects to the accessibility bus once, with the first window.
  static void SetUpTestSuite() {
    bus = new PrivateAccessibilityBus;
    WebKitAppFixture::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    WebKitAppFixture::TearDownTestSuite();
    delete bus;
  }
  static inline PrivateAccessibilityBus* bus = nullptr;

  WebKitWebView* view() { return webViewOf(harness->top()); }
  bool titled(const char* title) {
    return test::runUntil([&] { return test::pageTitle(view()) == title; });
  }
};

TEST_F(ScreenReader, EveryPartOfTheWindowHasAFrenchNameOrIsHidden) {
  if (g_strcmp0(g_getenv("GTK_A11Y"), "atspi") != 0) GTEST_SKIP() << "needs GTK's AT-SPI back end (GTK_A11Y=atspi)";
  start("/find-print/find.html");
  ASSERT_TRUE(titled("Le verger"));
  ASSERT_TRUE(test::runUntil([&] { return harness->top().progress() == 1.0; }));
  auto& bar = dynamic_cast<FindBar&>(harness->named(harness->top(), "find-bar"));
  bar.open();
  dynamic_cast<SearchField&>(harness->named(harness->top(), "find-field")).set_text("pomme");
  auto& count = dynamic_cast<Gtk::Label&>(harness->named(harness->top(), "find-count"));
  ASSERT_TRUE(test::runUntil([&] { return count.get_text() == "1 sur 3"; }));

  std::string listing;
  std::vector<Node> nodes = readTree(listing);
  expectEveryPartNamed(nodes, listing, "Le verger");
  const auto read = names(nodes);
  for (const char* expected : {"Tessaline", "Zone de la page", "Accueil", "Page précédente", "Page suivante", "Recharger",
                               "Rechercher dans la page", "1 sur 3", "Résultat précédent", "Résultat suivant",
                               "Fermer la recherche"}) {
    EXPECT_TRUE(read.count(expected)) << expected << "\n" << listing;
  }
  EXPECT_GE(read.count("Le verger"), 2u) << "the screen and the page area carry the page's title\n" << listing;
  EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const Node& node) {
    return node.role == "image" && node.name == "Tessaline";
  })) << "the logo\n" << listing;

  // A page still loading: the progress bar shows, and is read too.
  bar.close();
  webkit_web_view_load_uri(view(), server.url("/never/").c_str());
  auto& progress = harness->named(harness->top(), "load-progress");
  ASSERT_TRUE(test::runUntil([&] { return progress.get_mapped(); }));
  nodes = readTree(listing);
  expectEveryPartNamed(nodes, listing, test::pageTitle(view()).empty() ? "Page sans titre" : test::pageTitle(view()));
  const auto loading = names(nodes);
  EXPECT_TRUE(loading.count("Chargement de la page")) << listing;
}

TEST_F(ScreenReader, ThePagesHeadingsAndLinksAreReadInsideTheWindow) {
  if (g_strcmp0(g_getenv("GTK_A11Y"), "atspi") != 0) GTEST_SKIP() << "needs GTK's AT-SPI back end (GTK_A11Y=atspi)";
  if (!readingOfThisGtk().pageContent) {
    GTEST_SKIP() << "GTK " << gtk_get_major_version() << "." << gtk_get_minor_version()
                 << " cannot carry a web page's accessible tree to the bus; WebKitGTK does from GTK 4.14 on";
  }
  start("/app-home/");
  ASSERT_TRUE(titled("Tessaline — Accueil"));
  ASSERT_TRUE(test::runUntil([&] { return harness->top().progress() == 1.0; }));

  struct Wanted {
    const char* role;
    const char* name;
  };
  const Wanted wanted[] = {{"heading", "Bienvenue chez Tessaline"},
                           {"heading", "Cette semaine"},
                           {"link", "Nos ateliers"},
                           {"link", "Nous trouver"}};
  // Whether each is read below the application's window, in the order asked.
  auto found = [&](const std::vector<Node>& nodes) {
    std::vector<bool> seen(std::size(wanted), false);
    std::size_t window = 0;
    while (window < nodes.size() && nodes[window].role != "frame") ++window;
    for (std::size_t i = window + 1; i < nodes.size() && nodes[i].depth > nodes[window].depth; ++i) {
      for (std::size_t w = 0; w < std::size(wanted); ++w) {
        if (nodes[i].role == wanted[w].role && nodes[i].name == wanted[w].name) seen[w] = true;
      }
    }
    return seen;
  };
  // WebKit builds the page's tree once a reader first asks for it.
  std::string listing;
  std::vector<bool> seen;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  do {
    seen = found(readTree(listing));
    if (std::find(seen.begin(), seen.end(), false) == seen.end()) break;
    test::runUntil([] { return false; }, 500ms);
  } while (std::chrono::steady_clock::now() < deadline && !HasFailure());
  for (std::size_t w = 0; w < std::size(wanted); ++w) {
    EXPECT_TRUE(seen[w]) << wanted[w].role << " \"" << wanted[w].name << "\"\n" << listing;
  }
}

}  // namespace
}  // namespace tessaline
