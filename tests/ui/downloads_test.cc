// Downloads through a real WebKit view from the fixture site: the user's files are never
// overwritten, a half-written file never carries the final name, and the strip says what became
// of each download.

#include "webkit_app_fixture.h"

#include "child_test.h"

#include <gtkmm/window.h>

#include <glib.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace tessaline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class Downloads : public test::WebKitAppFixture {
 protected:
  static void SetUpTestSuite() {
    // The user's download folder, named as the user's own user-dirs.dirs names it; each run of
    // this suite has private XDG folders.
    folder = fs::path(g_get_user_config_dir()).parent_path() / "Mes téléchargements";
    fs::create_directories(g_get_user_config_dir());
    std::ofstream(fs::path(g_get_user_config_dir()) / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << folder.string() << "\"\n";
    g_reload_user_special_dirs_cache();
    // A stand-in for the user's PDF reader, which records the file it is given.
    const fs::path data = g_get_user_data_dir();
    opened = data / "opened.txt";
    fs::create_directories(data / "applications");
    std::ofstream(data / "stand-in-reader") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(data / "stand-in-reader", fs::perms::owner_all);
    std::ofstream(data / "applications" / "standin-reader.desktop")
        << "[Desktop Entry]\nType=Application\nName=Lecteur\nExec=" << (data / "stand-in-reader").string()
        << " %f\nMimeType=application/pdf;\n";
    std::ofstream(fs::path(g_get_user_config_dir()) / "mimeapps.list")
        << "[Default Applications]\napplication/pdf=standin-reader.desktop\n";
    WebKitAppFixture::SetUpTestSuite();
  }

  void SetUp() override {
    fs::remove_all(folder);
    fs::create_directories(folder);
    start();
    ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  }

  void load(const std::string& path) {
    webkit_web_view_load_uri(webViewOf(harness->top()), server.url(path).c_str());
  }
  Gtk::Widget& strip() { return harness->named(harness->top(), "download-strip"); }
  bool stripSays(const std::string& text) {
    auto labels = test::visibleLabels(strip());
    return std::find(labels.begin(), labels.end(), text) != labels.end();
  }
  bool waitStripSays(const std::string& text) {
    if (test::runUntil([&] { return stripSays(text); }, 30s)) return true;
    std::string shown;
    for (const auto& label : test::visibleLabels(strip())) shown += " [" + label + "]";
    ADD_FAILURE() << "the strip never said \"" << text << "\"; it says" << shown;
    return false;
  }

  static inline fs::path folder;
  static inline fs::path opened;
};

TEST_F(Downloads, AFileOfTheSameNameIsKeptAndEachDownloadGetsAFreeName) {
  const std::string mine = "Le rapport de l’utilisatrice, à garder tel quel.\n";
  std::ofstream(folder / "rapport.pdf", std::ios::binary) << mine;

  load("/download/rapport.pdf");
  ASSERT_TRUE(waitStripSays("rapport (1).pdf téléchargé"));
  load("/download/rapport.pdf");
  ASSERT_TRUE(waitStripSays("rapport (2).pdf téléchargé"));

  EXPECT_EQ(contentsOf(folder / "rapport.pdf"), mine);
  const std::string served = test::FixtureServer::downloadBody("rapport.pdf");
  EXPECT_EQ(contentsOf(folder / "rapport (1).pdf"), served);
  EXPECT_EQ(contentsOf(folder / "rapport (2).pdf"), served);
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{"rapport.pdf", "rapport (1).pdf", "rapport (2).pdf"}))
      << "nothing else, no temporary file left behind";
  EXPECT_TRUE(harness->named(strip(), "download-show").get_visible());
  // "Ouvrir" on the first line hands its file, under the name it really got, to the reader.
  test::click(harness->named(strip(), "download-open"));
  EXPECT_TRUE(test::runUntil([&] { return contentsOf(opened) == (folder / "rapport (1).pdf").string() + "\n"; }))
      << contentsOf(opened);
  // A download is no navigation: the page stays.
  EXPECT_EQ(webkit_web_view_get_uri(webViewOf(harness->top())), server.url("/app-home/"));
}

TEST_F(Downloads, ANameWithFolderPartsIsSavedInTheDownloadFolderUnderItsLastPart) {
  // The download attribute of a link names "../../styles.css"; the page clicks it by itself.
  load("/policy/links.html?click=download-attribute");
  ASSERT_TRUE(waitStripSays("styles.css téléchargé"));
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"styles.css"});
  EXPECT_FALSE(fs::exists(folder.parent_path() / "styles.css"));
}

TEST_F(Downloads, TheProgramsExitRemovesOnlyTheTemporaryFile) {
  std::ofstream(folder / "lent.pdf") << "à garder";
  // The program runs in a process of its own, and ends while the download is under way.
  EXPECT_TRUE(test::runTestInChild("DownloadsAtExit.DISABLED_ProgramEndsMidDownload",
                                   {{"TESSALINE_TEST_DOWNLOAD", server.url("/download/lent.pdf?mode=slow")},
                                    {"TESSALINE_TEST_FOLDER", folder.string()}}));
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"lent.pdf"});
  EXPECT_EQ(contentsOf(folder / "lent.pdf"), "à garder");
}

// The program's side of the case above: a web view and its factory, gone while a download runs,
// as at the end of main().
TEST(DownloadsAtExit, DISABLED_ProgramEndsMidDownload) {
  test::initGtk();
  const fs::path folder = g_getenv("TESSALINE_TEST_FOLDER");
  auto factory = std::make_unique<WebKitWebViewFactory>(WebKitStorage::forApplication("org.tessaline.UiTestExit"));
  Gtk::Window window;
  auto view = factory->create(g_getenv("TESSALINE_TEST_DOWNLOAD"), WebViewEvents{});
  window.set_child(view->widget());
  window.present();
  auto partial = [&] {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".part") return true;
    }
    return false;
  };
  ASSERT_TRUE(test::runUntil(partial, 30s)) << "the download never started writing";
  window.unset_child();
  view.reset();
  factory.reset();
  // The cancel reaches WebKit's network process a moment later, and it may still be opening the
  // file then; once it has heard, nothing is left under a temporary name.
  EXPECT_TRUE(test::runUntil([&] { return !partial(); }, 10s));
}

struct BrokenCase {
  const char* what;
  const char* path;
  bool cancel;
  const char* line;
  const char* reason;  // nullptr: no reason shown
};

class DownloadFailures : public Downloads, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(DownloadFailures, LeaveNoFileBehindAndSaySo) {
  const BrokenCase& c = GetParam();
  std::ofstream(folder / "autre.txt") << "à garder";
  load(c.path);
  if (c.cancel) {
    // Once some of it has arrived, the user cancels.
    ASSERT_TRUE(test::runUntil([&] {
      Gtk::Widget* cancel = test::findByName(strip(), "download-cancel");
      return cancel && test::shownWithin(*cancel, harness->top()) && namesIn(folder).size() > 1;
    }, 30s));
    test::click(harness->named(strip(), "download-cancel"));
  }
  ASSERT_TRUE(waitStripSays(c.line));
  if (c.reason) {
    EXPECT_TRUE(stripSays(c.reason));
  }
  // WebKit may still be closing the file when it reports; the folder settles to the user's file.
  EXPECT_TRUE(test::runUntil([&] { return namesIn(folder) == std::set<std::string>{"autre.txt"}; }, 10s))
      << "left behind: " << namesIn(folder).size() - 1 << " file(s)";
  EXPECT_EQ(contentsOf(folder / "autre.txt"), "à garder");

  // A line that is over can be dismissed, and the strip goes with the last one.
  test::click(harness->named(strip(), "download-dismiss"));
  EXPECT_TRUE(test::runUntil([&] { return !strip().get_visible(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFailures,
    ::testing::Values(BrokenCase{"BrokenOff", "/download/coup%C3%A9.pdf?mode=broken", false,
                                 "Échec du téléchargement de coupé.pdf", "La connexion a été interrompue."},
                      BrokenCase{"Cancelled", "/download/lent.pdf?mode=slow", true, "Téléchargement de lent.pdf annulé",
                                 nullptr}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tessaline
