// Downloads through a real WebKit view from the fixture site: the user's files are never
// overwritten, a half-written file never carries the final name, and the strip says what became
// of each download.

#include "webkit_app_fixture.h"

#include "child_test.h"
#include "page_title.h"
#include "xdotool.h"

#include "download_strip.h"
#include "page_title.h"
#include "popup_window.h"
#include "quit_question.h"
#include "xdotool.h"

#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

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
  // The user's Ctrl+Q in the main window.
  bool userQuits() { return test::focusWindowOf(*harness->app->window()) && test::pressKeys("ctrl+q"); }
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

  // The permission bar asks about the page's many downloads.
  bool waitAsked() {
    auto& question = dynamic_cast<Gtk::Label&>(harness->named(harness->top(), "permission-question"));
    if (test::runUntil([&] {
          return question.get_text() == "Ce site veut télécharger plusieurs fichiers." &&
                 test::shownWithin(question, harness->top());
        }, 30s)) {
      return true;
    }
    ADD_FAILURE() << "the permission bar never asked about downloads";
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
  EXPECT_TRUE(harness->named(strip(), "download-show").get_visible());
  // "Ouvrir" hands the file, under the name it really got, to the reader.
  test::click(harness->named(strip(), "download-open"));
  EXPECT_TRUE(test::runUntil([&] { return contentsOf(opened) == (folder / "rapport (1).pdf").string() + "\n"; }))
      << contentsOf(opened);
  // The page the user reloads (the bottom bar's way) is a page of the user's, whose first download
  // goes ahead as the first one did.
  reload(recording->lastController);
  ASSERT_TRUE(server.waitForBeacon("/app-home/", 1));
  load("/download/rapport.pdf");
  ASSERT_TRUE(waitStripSays("rapport (2).pdf téléchargé"));

  EXPECT_EQ(contentsOf(folder / "rapport.pdf"), mine);
  const std::string served = test::FixtureServer::downloadBody("rapport.pdf");
  EXPECT_EQ(contentsOf(folder / "rapport (1).pdf"), served);
  EXPECT_EQ(contentsOf(folder / "rapport (2).pdf"), served);
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{"rapport.pdf", "rapport (1).pdf", "rapport (2).pdf"}))
      << "nothing else, no temporary file left behind";
  // A download is no navigation: the page stays.
  EXPECT_EQ(webkit_web_view_get_uri(webViewOf(harness->top())), server.url("/app-home/"));
}

TEST_F(Downloads, SameNameDownloadsAtOnceAreEachNumberedOnce) {
  const std::string mine = "Le rapport de l’utilisatrice.\n";
  std::ofstream(folder / "rapport.pdf", std::ios::binary) << mine;
  // Three frames of the page download rapport.pdf at once; each takes a few seconds.
  load("/hostile/downloads.html?n=3&name=rapport.pdf&mode=late");
  ASSERT_TRUE(waitAsked());
  test::click(harness->named(harness->top(), "permission-allow"));

  const std::set<std::string> expected{"rapport.pdf", "rapport (1).pdf", "rapport (2).pdf", "rapport (3).pdf"};
  EXPECT_TRUE(test::runUntil([&] { return namesIn(folder) == expected; }, 30s)) << [&] {
    std::string names;
    for (const auto& name : namesIn(folder)) names += " [" + name + "]";
    return names;
  }();
  EXPECT_EQ(contentsOf(folder / "rapport.pdf"), mine);
  for (const char* name : {"rapport (1).pdf", "rapport (2).pdf", "rapport (3).pdf"}) {
    EXPECT_EQ(contentsOf(folder / name), test::FixtureServer::downloadBody("rapport.pdf")) << name;
  }
}

struct ForcedCase {
  const char* what;
  const char* answer;  // the permission bar's button
  std::size_t saved;
};

class ForcedDownloads : public Downloads, public ::testing::WithParamInterface<ForcedCase> {};

// Fifty hidden frames download a file each as the page loads, without a click.
TEST_P(ForcedDownloads, TheFirstGoesTheOthersWaitForTheUserAndTheWindowKeepsItsSize) {
  const ForcedCase& c = GetParam();
  Gtk::Window& window = *harness->app->window();
  const int height = window.get_height();
  load("/hostile/downloads.html?n=50");
  ASSERT_TRUE(waitAsked());
  EXPECT_TRUE(test::runUntil([&] { return namesIn(folder).size() == 1; }, 10s));
  test::runUntil([] { return false; }, 1s);
  EXPECT_EQ(namesIn(folder).size(), 1u) << "the page started more than one download by itself";

  test::click(harness->named(harness->top(), c.answer));
  EXPECT_TRUE(test::runUntil([&] {
    if (namesIn(folder).size() != c.saved) return false;
    for (const auto& name : namesIn(folder)) {
      if (name.ends_with(".part")) return false;
    }
    return true;
  }, 60s)) << namesIn(folder).size() << " files";
  test::runUntil([] { return false; }, 1s);
  EXPECT_EQ(namesIn(folder).size(), c.saved);
  EXPECT_FALSE(harness->named(harness->top(), "permission-bar").get_visible());

  // However many there are, the strip shows a few lines and counts the others.
  const auto lines = test::findAllByName(strip(), "download-line");
  EXPECT_LE(std::count_if(lines.begin(), lines.end(), [](Gtk::Widget* line) { return line->get_visible(); }),
            static_cast<long>(DownloadStrip::kShownLines));
  EXPECT_EQ(window.get_height(), height) << "the strip made the window taller";

  // The answer holds until the user's next page: the page the user reloads asks again.
  reload(recording->lastController);
  EXPECT_TRUE(waitAsked());
}

INSTANTIATE_TEST_SUITE_P(Table, ForcedDownloads,
                         ::testing::Values(ForcedCase{"Refused", "permission-refuse", 1},
                                           ForcedCase{"Allowed", "permission-allow", 50}),
                         [](const auto& info) { return std::string(info.param.what); });

// Pages that download where the user would not see it: one that reloads itself to start its free
// download again, a pop-up that downloads and closes itself. The user's clicks go through the X
// server, on a display of the suite's own.
class UnseenDownloads : public Downloads {
 protected:
  void SetUp() override {
    Downloads::SetUp();
    ASSERT_TRUE(test::runUntil([&] { return harness->app->window()->get_mapped(); }));
  }
  // The names the downloads have taken in the folder, their temporary files aside.
  std::set<std::string> taken() {
    std::set<std::string> names;
    for (const auto& name : namesIn(folder)) {
      if (name.find(".part") == std::string::npos) names.insert(name);
    }
    return names;
  }
  std::size_t savedOrSaving() { return taken().size(); }
  static std::string listed(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += " [" + name + "]";
    return text;
  }
  std::size_t lines() { return test::findAllByName(strip(), "download-line").size(); }
  bool userClicks(const std::string& name) { return test::clickOnScreen(harness->named(harness->top(), name)); }
  // The user's click on the middle of the page's element of this id.
  bool userClicksInPage(const std::string& id) {
    WebKitWebView* view = webViewOf(harness->top());
    const std::string where = test::evaluateScript(
        view, "(function () { var r = document.getElementById('" + id + "').getBoundingClientRect();"
              " return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2); })()");
    int x = 0, y = 0;
    if (std::sscanf(where.c_str(), "%d %d", &x, &y) != 2) {
      ADD_FAILURE() << "no element " << id << " in the page: " << where;
      return false;
    }
    return test::pointerOnto(*Glib::wrap(GTK_WIDGET(view)), x, y) && test::xdotool("click 1");
  }
};

// Each step of the user's into the page begins a page of the user's; the page's own reloads do not.
TEST_F(UnseenDownloads, APageThatReloadsItselfKeepsItsCountAndTheRefusalUntilTheUsersNextStep) {
  const std::string page = "/hostile/reload-downloads.html";
  const struct {
    const char* what;
    std::function<bool()> take;
    std::vector<std::string> saved;  // what the next batch of loads saves before it asks
  } steps[] = {
      {"the bottom bar's reload", [&] { return userClicks("reload-button"); }, {"tour-6.txt"}},
      // The press in the page counts for the download that follows it, and the page still has
      // its own free one.
      {"a link of the page", [&] { return userClicksInPage("encore"); }, {"tour-11.txt", "tour-12.txt"}},
  };
  // Five loads in a row, each of which clicks a download link by itself and reloads the page.
  load(page + "?rounds=5");
  std::set<std::string> saved{"tour-1.txt"};
  for (std::size_t batch = 0;; ++batch) {
    // The page's first download goes and the next one asks; refused, the page's further loads ask
    // nothing.
    ASSERT_TRUE(waitAsked());
    ASSERT_TRUE(userClicks("permission-refuse"));
    ASSERT_TRUE(server.waitForBeacon(page, 5 * batch + 4, 60s));
    test::runUntil([] { return false; }, 1s);
    EXPECT_EQ(namesIn(folder), saved) << "the reloaded page started more downloads";
    EXPECT_FALSE(harness->named(harness->top(), "permission-bar").get_visible()) << "the refusal did not hold";
    if (batch == std::size(steps)) break;
    SCOPED_TRACE(steps[batch].what);
    ASSERT_TRUE(steps[batch].take());
    saved.insert(steps[batch].saved.begin(), steps[batch].saved.end());
  }
}

TEST_F(UnseenDownloads, APopupThatClosesItselfDownloadsOnlyInTheMainWindowWithinItsOpenersLimit) {
  const std::size_t seen = server.beacons("/hostile/popup-downloads.html");
  // Five slow downloads from the pop-up, so that they are still on their way when counted: as
  // many as fit in the connections that WebKit opens to one server at once, a slow download
  // holding its own.
  load("/hostile/popup-downloads.html?n=5&mode=slow");
  ASSERT_TRUE(server.waitForBeacon("/hostile/popup-downloads.html", seen));
  // One click of the user's on the page's button opens the pop-up.
  ASSERT_TRUE(userClicksInPage("ouvrir"));
  ASSERT_TRUE(server.waitForBeacon("/hostile/popup-downloader.html"));
  ASSERT_TRUE(test::runUntil([&] { return harness->app->popups().empty(); }, 10s)) << "the pop-up stayed";

  // Its first download goes, as the first of its opener's page; the rest wait for the user, who
  // is asked in the main window, and no download is saved without a line there.
  ASSERT_TRUE(waitAsked());
  test::runUntil([] { return false; }, 2s);
  EXPECT_EQ(savedOrSaving(), 1u) << listed(taken());
  EXPECT_EQ(lines(), savedOrSaving());

  ASSERT_TRUE(userClicks("permission-allow"));
  EXPECT_TRUE(test::runUntil([&] { return lines() == 5u && savedOrSaving() == 5u; }, 30s))
      << lines() << " lines for" << listed(taken());
  EXPECT_TRUE(stripSays("2 autres téléchargements"));

  // The quit question knows them all.
  ASSERT_TRUE(userQuits());
  QuitQuestion* question = nullptr;
  ASSERT_TRUE(test::runUntil([&] { return (question = harness->app->quitQuestion()) && question->get_mapped(); }));
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(harness->named(*question, "quit-headline")).get_text(),
            "5 téléchargements sont en cours.");
  ASSERT_TRUE(test::clickOnScreen(harness->named(*question, "quit-anyway")));
  EXPECT_TRUE(test::runUntil([&] { return namesIn(folder).empty(); }, 10s)) << listed(namesIn(folder));
}

TEST_F(Downloads, AFinishedLineLeavesByItselfUnlessTheKeyboardIsOnIt) {
  load("/download/rapport.pdf");
  ASSERT_TRUE(waitStripSays("rapport.pdf téléchargé"));
  EXPECT_TRUE(test::runUntil([&] { return !strip().get_visible(); }, 15s));

  reload(recording->lastController);
  ASSERT_TRUE(server.waitForBeacon("/app-home/", 1));
  load("/download/rapport.pdf");
  ASSERT_TRUE(waitStripSays("rapport (1).pdf téléchargé"));
  // While the user is on its buttons, the line stays.
  harness->named(strip(), "download-open").grab_focus();
  test::runUntil([] { return false; }, 8s);
  EXPECT_TRUE(stripSays("rapport (1).pdf téléchargé"));
  // Once the user has moved on, it goes.
  harness->top().takeFocus();
  EXPECT_TRUE(test::runUntil([&] { return !strip().get_visible(); }, 15s));
}

struct QuitCase {
  const char* what;
  bool quit;  // the user quits anyway rather than wait
};

class QuitDuringDownload : public Downloads, public ::testing::WithParamInterface<QuitCase> {
 protected:
  QuitQuestion* question() { return harness->app->quitQuestion(); }
};

TEST_P(QuitDuringDownload, AsksFirstAndNeverLosesTheDownloadSilently) {
  const QuitCase& c = GetParam();
  Gtk::Window& window = *harness->app->window();
  std::ofstream(folder / "lent.pdf") << "à garder";
  load("/download/lent.pdf?mode=slow");
  ASSERT_TRUE(test::runUntil([&] {
    Gtk::Widget* cancel = test::findByName(strip(), "download-cancel");
    return cancel && test::shownWithin(*cancel, harness->top());
  }, 30s));

  // Ctrl+Q while the download runs.
  ASSERT_TRUE(userQuits());
  ASSERT_TRUE(test::runUntil([&] { return question() && question()->get_visible(); }));
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(harness->named(*question(), "quit-headline")).get_text(),
            "Un téléchargement est en cours.");
  EXPECT_TRUE(window.get_visible());
  test::click(harness->named(*question(), c.quit ? "quit-anyway" : "quit-wait"));
  EXPECT_TRUE(test::runUntil([&] { return !question(); }));

  if (!c.quit) {
    // The window stays and the download goes on.
    EXPECT_TRUE(window.get_visible());
    EXPECT_FALSE(stripSays("Téléchargement de lent.pdf annulé"));
    EXPECT_TRUE(test::shownWithin(harness->named(strip(), "download-cancel"), harness->top()));
    return;
  }
  // The download is cancelled, and nothing of it stays beside the user's file.
  EXPECT_TRUE(test::runUntil([&] { return harness->app->get_windows().empty(); }));
  EXPECT_TRUE(test::runUntil([&] { return namesIn(folder) == std::set<std::string>{"lent.pdf"}; }, 10s))
      << namesIn(folder).size() << " files";
  EXPECT_EQ(contentsOf(folder / "lent.pdf"), "à garder");
}

INSTANTIATE_TEST_SUITE_P(Table, QuitDuringDownload,
                         ::testing::Values(QuitCase{"Wait", false}, QuitCase{"QuitAnyway", true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(Downloads, WithoutADownloadClosingAsksNothing) {
  ASSERT_TRUE(userQuits());
  // A closed window leaves the application, which then ends.
  EXPECT_TRUE(test::runUntil([&] { return harness->app->get_windows().empty(); }));
  EXPECT_EQ(harness->app->quitQuestion(), nullptr);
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
  WebViewEvents events;
  events.downloads = std::make_shared<DownloadList>();
  auto view = factory->create(g_getenv("TESSALINE_TEST_DOWNLOAD"), std::move(events));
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
  bool retried;        // offers to start it again
  // WebKit learns that a chunked body ended early only from libsoup, which in older releases
  // (Debian 12's 3.2.3) takes a body cut where a chunk ends for a whole one; the test asks the
  // system's libsoup first.
  bool needsLibsoupToTell = false;
};

// Whether the system's libsoup reports the unfinished chunked body as an error.
bool libsoupTellsAnUnfinishedChunkedBody(const test::FixtureServer& server) {
  SoupSession* session = soup_session_new();
  SoupMessage* message = soup_message_new("GET", server.url("/download/sonde.txt?mode=unfinished").c_str());
  std::optional<bool> told;
  soup_session_send_and_read_async(
      session, message, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* session, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        if (GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(session), result, &error)) g_bytes_unref(body);
        *static_cast<std::optional<bool>*>(data) = error != nullptr;
        if (error) g_error_free(error);
      },
      &told);
  test::runUntil([&] { return told.has_value(); }, 30s);
  g_object_unref(message);
  g_object_unref(session);
  return told.value_or(false);
}

class DownloadFailures : public Downloads, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(DownloadFailures, LeaveNoFileBehindAndSaySo) {
  const BrokenCase& c = GetParam();
  if (c.needsLibsoupToTell && !libsoupTellsAnUnfinishedChunkedBody(server)) {
    GTEST_SKIP() << "this system's libsoup reports a chunked body cut at a chunk's end as complete, so WebKit "
                    "cannot tell it from a whole one";
  }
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

  // A failed download can be started again from its line, from the same address.
  if (c.retried) {
    auto downloadsAsked = [&] {
      return std::count_if(server.requests().begin(), server.requests().end(),
                           [](const auto& request) { return request.path.starts_with("/download/"); });
    };
    const auto asked = downloadsAsked();
    test::click(harness->named(strip(), "download-retry"));
    EXPECT_TRUE(test::runUntil([&] { return downloadsAsked() > asked; }, 10s));
    // The failed line is hidden at once and leaves the strip at idle; until it has gone, its
    // buttons are still in the tree, and pressing them would press a line about to be destroyed.
    ASSERT_TRUE(test::runUntil([&] {
      const auto lines = test::findAllByName(strip(), "download-line");
      return lines.size() == 1 && lines.front()->get_visible();
    }, 30s));
    ASSERT_TRUE(waitStripSays(c.line));
    EXPECT_TRUE(test::runUntil([&] { return namesIn(folder) == std::set<std::string>{"autre.txt"}; }, 10s));
  }

  // A line that is over can be dismissed, and the strip goes with the last one.
  test::click(harness->named(strip(), "download-dismiss"));
  EXPECT_TRUE(test::runUntil([&] { return !strip().get_visible(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFailures,
    ::testing::Values(BrokenCase{"BrokenOff", "/download/coup%C3%A9.pdf?mode=broken", false,
                                 "Échec du téléchargement de coupé.pdf", "Le téléchargement a été interrompu.", true},
                      // The server hangs up after 60,000 of the 200,000 bytes it announced.
                      BrokenCase{"CutShort", "/download/rapport.pdf?mode=cut", false,
                                 "Échec du téléchargement de rapport.pdf", "Le téléchargement a été interrompu.", true},
                      // A chunked body, of no announced length, without its last chunk.
                      BrokenCase{"LastChunkMissing", "/download/rapport.pdf?mode=unfinished", false,
                                 "Échec du téléchargement de rapport.pdf", "Le téléchargement a été interrompu.", true,
                                 true},
                      // Encoded bodies, announced at their encoded length, of which a tenth arrives.
                      BrokenCase{"GzipCut", "/download/rapport.txt?encoding=gzip&mode=cut", false,
                                 "Échec du téléchargement de rapport.txt", "Le téléchargement a été interrompu.", true},
                      BrokenCase{"DeflateCut", "/download/rapport.txt?encoding=deflate&mode=cut", false,
                                 "Échec du téléchargement de rapport.txt", "Le téléchargement a été interrompu.", true},
                      BrokenCase{"UnknownCodingCut", "/download/rapport.txt?encoding=x-tessaline&mode=cut", false,
                                 "Échec du téléchargement de rapport.txt", "Le téléchargement a été interrompu.", true},
                      // A tenth of a gzip stream in chunks, without the last chunk nor the stream's end:
                      // libsoup decodes it before WebKit sees it and ends a cut stream as a whole one.
                      BrokenCase{"GzipLastChunkMissing", "/download/rapport.txt?encoding=gzip&mode=unfinished", false,
                                 "Échec du téléchargement de rapport.txt", "Le téléchargement a été interrompu.", true,
                                 true},
                      BrokenCase{"Cancelled", "/download/lent.pdf?mode=slow", true, "Téléchargement de lent.pdf annulé",
                                 nullptr, false}),
    [](const auto& info) { return std::string(info.param.what); });

struct WholeCase {
  const char* what;
  const char* path;
  const char* name;
  std::string saved;  // what the file holds
};

class WholeDownloads : public Downloads, public ::testing::WithParamInterface<WholeCase> {};

// A body that came whole is saved whatever its coding: the length a server announces for an
// encoded body counts encoded bytes, which are not what WebKit counts once libsoup has decoded.
TEST_P(WholeDownloads, AreSavedUnderTheirNameWhateverTheirCoding) {
  const WholeCase& c = GetParam();
  load(c.path);
  ASSERT_TRUE(waitStripSays(std::string(c.name) + " téléchargé"));
  EXPECT_EQ(namesIn(folder), std::set<std::string>{c.name});
  EXPECT_TRUE(contentsOf(folder / c.name) == c.saved) << "not the bytes served";
}

INSTANTIATE_TEST_SUITE_P(
    Table, WholeDownloads,
    ::testing::Values(
        WholeCase{"Gzip", "/download/rapport.txt?encoding=gzip", "rapport.txt",
                  test::FixtureServer::downloadBody("rapport.txt")},
        WholeCase{"Deflate", "/download/rapport.txt?encoding=deflate", "rapport.txt",
                  test::FixtureServer::downloadBody("rapport.txt")},
        WholeCase{"UnknownCoding", "/download/rapport.txt?encoding=x-tessaline", "rapport.txt",
                  test::FixtureServer::downloadBody("rapport.txt")},
        // A gzip file sent as one is saved as it came, not unpacked.
        WholeCase{"GzipFile", "/download/photos.tar.gz?encoding=gzip&type=application/gzip", "photos.tar.gz",
                  test::FixtureServer::encodedDownloadBody("photos.tar.gz", "gzip")}),
    [](const auto& info) { return std::string(info.param.what); });

struct SaveAsCase {
  const char* what;
  const char* query;  // how the server answers the image's address
  // Whether the new file replaces the user's: only one that arrived whole may.
  bool replaces;
  // Cut where a chunk ends: what becomes of it depends on whether libsoup tells.
  bool needsLibsoupToTell = false;
};

// The user saves a page's image through the menu over a file of the same name, and agrees to
// replace it; the server answers whole, or not. Pointer and dialogs are driven through the X
// server, as a person would.
class SaveAs : public Downloads, public ::testing::WithParamInterface<SaveAsCase> {
 protected:
  void SetUp() override {
    Downloads::SetUp();
    ASSERT_TRUE(test::runUntil([&] { return harness->app->window()->get_mapped(); }));
  }

  // Moves the pointer to a point of the widget, given in the widget's own coordinates, and lets
  // GTK see it arrive; GTK takes a press only once it has seen the pointer move inside a surface.
  void moveTo(Gtk::Widget& widget, double x, double y) { ASSERT_TRUE(test::pointerOnto(widget, x, y)); }
  void clickOn(Gtk::Widget& widget) {
    moveTo(widget, widget.get_width() / 2.0, widget.get_height() / 2.0);
    ASSERT_TRUE(test::xdotool("click 1"));
  }
  static std::vector<Gtk::Window*> shownWindows() {
    std::vector<Gtk::Window*> shown;
    for (auto* window : Gtk::Window::list_toplevels()) {
      if (window->get_visible()) shown.push_back(window);
    }
    return shown;
  }
  // The button of a dialog that says yes: the one for GtkDialog's "accept" where there is one, as
  // in the save dialog; otherwise the last, as in the question before replacing a file (whose
  // answers are numbered differently from one GTK release to another).
  static Gtk::Widget* acceptButtonOf(Gtk::Window& window) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (GTK_IS_DIALOG(window.gobj())) {
      if (GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(window.gobj()), GTK_RESPONSE_ACCEPT)) {
        return Glib::wrap(accept);
      }
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    auto buttons = test::findByType(window, GTK_TYPE_BUTTON);
    return buttons.empty() ? nullptr : buttons.back();
  }
  Gtk::Window* newWindowBesides(const std::vector<Gtk::Window*>& before) {
    Gtk::Window* found = nullptr;
    test::runUntil([&] {
      for (auto* window : shownWindows()) {
        if (std::find(before.begin(), before.end(), window) == before.end()) found = window;
      }
      return found != nullptr;
    });
    return found;
  }
};

TEST_P(SaveAs, TheUsersFileIsReplacedOnlyByAWholeOne) {
  const SaveAsCase& c = GetParam();
  const bool told = !c.needsLibsoupToTell || libsoupTellsAnUnfinishedChunkedBody(server);
  const std::string mine = "Le dessin de l’utilisatrice, à garder tant que le nouveau n’est pas entier.\n";
  std::ofstream(folder / "photo.svg", std::ios::binary) << mine;
  const std::string address = std::string("/download/photo.svg") + c.query;
  gchar* escaped = g_uri_escape_string(address.c_str(), nullptr, FALSE);
  load(std::string("/hostile/image.html?src=") + escaped);
  g_free(escaped);
  ASSERT_TRUE(server.waitForBeacon("/hostile/image.html"));

  // A right click on the image, and the menu's item.
  WebKitWebView* view = webViewOf(harness->top());
  const std::string where = test::evaluateScript(
      view, "(function () { var r = document.getElementById('picture').getBoundingClientRect();"
            " return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2); })()");
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(where.c_str(), "%d %d", &x, &y), 2) << where;
  moveTo(*Glib::wrap(GTK_WIDGET(view)), x, y);
  ASSERT_TRUE(test::xdotool("click 3"));
  Gtk::Widget* item = nullptr;
  ASSERT_TRUE(test::runUntil([&] {
    for (Gtk::Widget* popover : test::findByType(*Glib::wrap(GTK_WIDGET(view)), GTK_TYPE_POPOVER)) {
      if (!popover->get_mapped()) continue;
      for (Gtk::Widget* label : test::findByType(*popover, GTK_TYPE_LABEL)) {
        if (dynamic_cast<Gtk::Label*>(label)->get_text() == "Enregistrer l’image sous…") item = label->get_parent();
      }
    }
    // Laid out, so that it can be pointed at.
    return item != nullptr && item->get_mapped() && item->get_width() > 8;
  })) << "no menu with the image's save item";
  test::drainEvents();
  auto before = shownWindows();
  clickOn(*item);

  // The save dialog, in the download folder under the image's name: the user saves there.
  Gtk::Window* chooser = newWindowBesides(before);
  ASSERT_NE(chooser, nullptr) << "no file dialog";
  ASSERT_TRUE(GTK_IS_FILE_CHOOSER(chooser->gobj()));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  ASSERT_TRUE(test::runUntil([&] {
    GFile* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser->gobj()));
    if (current) g_object_unref(current);
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser->gobj()));
    const bool named = name && std::string(name) == "photo.svg";
    g_free(name);
    return current && named;
  }));
  G_GNUC_END_IGNORE_DEPRECATIONS
  test::runUntil([] { return false; }, 300ms);
  Gtk::Widget* save = acceptButtonOf(*chooser);
  ASSERT_NE(save, nullptr);
  before = shownWindows();
  clickOn(*save);
  // The dialog asks before replacing the user's file, and the user agrees.
  Gtk::Window* confirm = newWindowBesides(before);
  ASSERT_NE(confirm, nullptr) << "nothing asked before replacing";
  test::runUntil([] { return false; }, 300ms);
  Gtk::Widget* replace = acceptButtonOf(*confirm);
  ASSERT_NE(replace, nullptr);
  clickOn(*replace);
  ASSERT_TRUE(test::runUntil([&] {
    const auto shown = shownWindows();
    return std::find(shown.begin(), shown.end(), chooser) == shown.end();
  }, 10s)) << "the dialog stayed";

  const std::string served = test::FixtureServer::downloadBody("photo.svg");
  if (c.replaces) {
    ASSERT_TRUE(waitStripSays("photo.svg téléchargé"));
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"photo.svg"});
    EXPECT_TRUE(contentsOf(folder / "photo.svg") == served) << "not the bytes served";
    return;
  }
  if (told) {
    EXPECT_TRUE(waitStripSays("Échec du téléchargement de photo.svg"));
    EXPECT_TRUE(stripSays("Le téléchargement a été interrompu."));
    EXPECT_TRUE(test::runUntil([&] { return namesIn(folder) == std::set<std::string>{"photo.svg"}; }, 10s))
        << "left behind: " << namesIn(folder).size() - 1 << " file(s)";
  } else {
    // Nothing can tell this one from a whole one; it is kept beside the user's file, not over it.
    EXPECT_TRUE(waitStripSays("photo (1).svg téléchargé"));
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"photo.svg", "photo (1).svg"}));
  }
  EXPECT_TRUE(contentsOf(folder / "photo.svg") == mine) << "the user's file was replaced";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveAs,
    ::testing::Values(SaveAsCase{"Whole", "", true},
                      // The server hangs up after 60,000 of the 200,000 bytes it announced.
                      SaveAsCase{"CutShort", "?mode=cut", false},
                      SaveAsCase{"GzipCut", "?encoding=gzip&mode=cut", false},
                      // Chunks that stop where one ends, without the last, empty one.
                      SaveAsCase{"LastChunkMissing", "?mode=unfinished", false, true}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tessaline
