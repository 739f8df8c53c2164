/*
 * Checks how a window's size and maximized flag are turned into text, read back, fitted to a
 * monitor and kept in a file. The first tests work on strings and values alone; the last two go
 * through real files in a temporary folder that they remove themselves. Throughout, the caller's
 * defaults stand in for whatever cannot be used, and loading reports no error of its own.
 */
#include "window_state.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace tessaline {
namespace {

// No text below contains 420 or 820, so finding them in a result shows that the size came from
// here.
constexpr WindowState kDefaults{420, 820, false};

// Width and height are taken together or not at all: a width of 600 without a height, or a height
// of 700 beside a width of 20, gives 420 by 820. The maximized flag is read separately, so it
// counts even without a size. The "bytes" row passes its length of 9 because the text holds a zero
// byte that would end it early.
TEST(WindowStateFile, WhatIsReadFromEachText) {
  const struct {
    const char* what;
    std::string text;
    WindowState expected;
  } cases[] = {
      {"as written", "[Window]\nwidth=600\nheight=700\nmaximized=false\n", {600, 700, false}},
      {"maximized", "[Window]\nwidth=600\nheight=700\nmaximized=true\n", {600, 700, true}},
      {"maximized alone", "[Window]\nmaximized=true\n", {420, 820, true}},
      {"empty", "", kDefaults},
      {"another group", "[Other]\nwidth=600\nheight=700\n", kDefaults},
      {"not a key file", "width=600\nheight=700\n", kDefaults},
      {"bytes", std::string("\x7f" "ELF\0\x01\x02\xff\xfe", 9), kDefaults},
      {"a width alone", "[Window]\nwidth=600\n", kDefaults},
      {"words", "[Window]\nwidth=wide\nheight=700\nmaximized=perhaps\n", kDefaults},
      {"trailing junk", "[Window]\nwidth=600px\nheight=700\n", kDefaults},
      {"negative", "[Window]\nwidth=-600\nheight=700\n", kDefaults},
      {"zero", "[Window]\nwidth=0\nheight=0\n", kDefaults},
      {"a few pixels", "[Window]\nwidth=20\nheight=700\n", kDefaults},
      {"beyond any display", "[Window]\nwidth=600\nheight=40000\n", kDefaults},
      {"beyond an int", "[Window]\nwidth=99999999999\nheight=700\n", kDefaults},
      {"large but possible", "[Window]\nwidth=5000\nheight=4000\n", {5000, 4000, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseWindowState(c.text, kDefaults), c.expected) << c.what;
}

TEST(WindowStateFile, WhatIsWrittenReadsBackTheSame) {
  for (const WindowState state : {WindowState{600, 700, false}, WindowState{1920, 1080, true}}) {
    EXPECT_EQ(parseWindowState(formatWindowState(state), kDefaults), state);
  }
}

// Each side is limited separately, so 600 by 4000 becomes 600 by 1024. A smaller window is not
// enlarged, and the maximized flag passes through unchanged.
TEST(WindowStateFile, ASizeLargerThanTheMonitorIsFittedToIt) {
  EXPECT_EQ(fittedTo({5000, 4000, true}, 1280, 1024), (WindowState{1280, 1024, true}));
  EXPECT_EQ(fittedTo({600, 4000, false}, 1280, 1024), (WindowState{600, 1024, false}));
  EXPECT_EQ(fittedTo({600, 700, false}, 1280, 1024), (WindowState{600, 700, false}));
}

TEST(WindowStateFile, LivesUnderTheUsersStateFolderAndSurvivesAMissingOrUnreadableFile) {
  gchar* scratch = g_dir_make_tmp("window-state-XXXXXX", nullptr);
  ASSERT_NE(scratch, nullptr);
  // Must come before windowStateFile(), so that the path falls in the scratch folder and not in
  // the real state folder of whoever runs the test.
  g_setenv("XDG_STATE_HOME", scratch, TRUE);
  const std::string path = windowStateFile("org.example.App");
  EXPECT_EQ(path, std::string(scratch) + "/org.example.App/window.ini");

  EXPECT_EQ(loadWindowState(path, kDefaults), kDefaults) << "no file yet";
  // The test never makes the org.example.App folder itself, so this round trip also depends on the
  // code under test creating it.
  saveWindowState(path, {640, 480, true});
  EXPECT_EQ(loadWindowState(path, kDefaults), (WindowState{640, 480, true}));

  // A folder where the file should be cannot be read, and cannot be written over either.
  const std::string folder = std::string(scratch) + "/folder.ini";
  g_mkdir(folder.c_str(), 0700);
  EXPECT_EQ(loadWindowState(folder, kDefaults), kDefaults);
  // Saving gives nothing back to check, so the test looks at what is left: the folder must still
  // be there.
  saveWindowState(folder, {640, 480, true});
  EXPECT_TRUE(g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR));

  // g_rmdir() removes only empty folders, so the contents go first and the scratch folder last.
  g_rmdir(folder.c_str());
  g_unlink(path.c_str());
  g_rmdir((std::string(scratch) + "/org.example.App").c_str());
  g_rmdir(scratch);
  g_free(scratch);
}

// Whatever is found where the file should be, the start goes on with the defaults, at once.
TEST(WindowStateFile, NothingInThePlaceOfTheFileHoldsOrStopsTheStart) {
  gchar* scratch = g_dir_make_tmp("window-state-XXXXXX", nullptr);
  ASSERT_NE(scratch, nullptr);
  const std::string dir(scratch);
  // The path has been copied into dir, so the GLib string can be freed before any later assertion
  // leaves the test.
  g_free(scratch);

  const std::string pipe = dir + "/pipe.ini";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string folder = dir + "/folder.ini";
  g_mkdir(folder.c_str(), 0700);
  const std::string huge = dir + "/huge.ini";
  {
    // Valid at its start, so only its size refuses it.
    std::string text = "[Window]\nwidth=600\nheight=700\n#";
    // The filler lengthens the comment line opened by "#", so the text stays a valid key file
    // holding 600 by 700, and getting the defaults back shows it was not used.
    text.append(200 * 1024, 'x');
    ASSERT_TRUE(g_file_set_contents(huge.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr));
  }
  const std::string empty = dir + "/empty.ini";
  ASSERT_TRUE(g_file_set_contents(empty.c_str(), "", 0, nullptr));

  // A pipe nobody writes to would hold a reader for ever: the test would not end.
  for (const std::string& path : {pipe, folder, huge, empty, dir + "/none/window.ini"}) {
    // The last path lacks even its parent folder, which is also why the cleanup below has nothing
    // to remove for it.
    EXPECT_EQ(loadWindowState(path, kDefaults), kDefaults) << path;
  }

  for (const std::string& path : {pipe, huge, empty}) g_unlink(path.c_str());
  g_rmdir(folder.c_str());
  g_rmdir(dir.c_str());
}

}  // namespace
}  // namespace tessaline
