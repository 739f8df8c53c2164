// When a download counts as whole, and the steps its files go through on disk: a name reserved,
// the bytes written beside it, and a move into place that replaces nothing but the download's
// own empty file or the one file the user agreed to replace.

#include "download_files.h"
#include "download_names.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tessaline {
namespace {

namespace fs = std::filesystem;

// downloadEnd may compare the two counts when they are in the same units, and the coding and type
// decide that. With 5000 announced and 49152 received, gzip ends whole because the bytes were
// decoded on the way; the same numbers with type application/gzip end cut, because that file is
// saved undecoded and 49152 is not 5000. Going over the announced length is as much a cut as
// falling short of it.
TEST(DownloadEnds, TheBytesReceivedAreCheckedInTheUnitsTheServerAnnounced) {
  const struct {
    const char* what;
    std::optional<std::uint64_t> announced;  // the Content-Length that framed the body
    const char* encoding;
    const char* type;
    std::uint64_t received;  // as WebKit counts them: decoded where libsoup decodes
    DownloadEnd end;
  } cases[] = {
      {"the server hung up", 200000, nullptr, nullptr, 60000, DownloadEnd::cut},
      {"all of it", 200000, nullptr, nullptr, 200000, DownloadEnd::whole},
      {"more than announced", 200000, nullptr, nullptr, 200001, DownloadEnd::cut},
      {"an empty file", 0, nullptr, nullptr, 0, DownloadEnd::whole},
      {"identity by name", 200000, "identity", nullptr, 60000, DownloadEnd::cut},
      {"no length", std::nullopt, nullptr, nullptr, 1234, DownloadEnd::unchecked},
      {"no length, gzip", std::nullopt, "gzip", nullptr, 1234, DownloadEnd::unchecked},
      // libsoup hands over the decoded bytes, counted against nothing the response says.
      {"gzip", 5000, "gzip", nullptr, 49152, DownloadEnd::whole},
      {"gzip, in capitals", 5000, "GZIP", nullptr, 49152, DownloadEnd::whole},
      {"deflate", 5000, "deflate", nullptr, 49152, DownloadEnd::whole},
      {"two known codings", 5000, "gzip, br", nullptr, 49152, DownloadEnd::whole},
      // libsoup leaves a coding it does not know as it came: counted in the announced units.
      {"an unknown coding, cut", 49152, "x-tessaline", nullptr, 4915, DownloadEnd::cut},
      {"an unknown coding, whole", 49152, "x-tessaline", nullptr, 49152, DownloadEnd::whole},
      {"a known and an unknown coding, cut", 5000, "gzip, x-tessaline", nullptr, 500, DownloadEnd::cut},
      {"identity listed with gzip, cut", 5000, "gzip, identity", nullptr, 500, DownloadEnd::cut},
      // A gzip file sent as one is saved as it came.
      {"a gzip file, cut", 5000, "gzip", "application/gzip", 500, DownloadEnd::cut},
      {"a gzip file, whole", 5000, "x-gzip", "application/x-gzip; charset=binary", 5000, DownloadEnd::whole},
      {"a gzip file, decoded size", 5000, "gzip", "application/gzip", 49152, DownloadEnd::cut},
  };
  // A null encoding or type stands for a response without that header, so downloadEnd has to take
  // null for both.
  for (const auto& c : cases) {
    EXPECT_EQ(downloadEnd(c.announced, c.encoding, c.type, c.received), c.end) << c.what;
  }
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Tests that
// must tell the two apart compare folderContents() instead.
std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream is a temporary, so it is closed and flushed by the end of the statement and the next
// line can read the file. Opening truncates what was there but keeps the same file, which is why
// tests that want a different file under a name remove it first.
void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

class DownloadFilesTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works on an empty folder
  // path. The path is copied into folder before the GLib string is freed.
  void SetUp() override {
    gchar* made = g_dir_make_tmp("tessaline-download-files-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    folder = made;
    g_free(made);
  }
  // remove_all deletes a symbolic link itself and does not follow it, so links made by a test cost
  // their targets nothing.
  void TearDown() override { fs::remove_all(folder); }

  // Every name in the folder with what it holds ("->target" for a link).
  std::map<std::string, std::string> folderContents() const {
    // Comparing the whole map catches a stray or missing file as well as a changed one, and its
    // sorted keys make the order of the directory listing irrelevant.
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const auto name = entry.path().filename().string();
      // Links have to be tested for first: is_directory() follows them, and a dangling link would
      // otherwise be read as an empty file.
      if (entry.is_symlink()) {
        found[name] = "->" + fs::read_symlink(entry.path()).string();
      } else if (entry.is_directory()) {
        found[name] = "<folder>";
      } else {
        found[name] = contentsOf(entry.path());
      }
    }
    return found;
  }
  // temporary() is a full path; the bare file name is what folderContents() uses as its key.
  std::string temporaryIn(const DownloadFiles& files) const { return fs::path(files.temporary()).filename().string(); }

  fs::path folder;
};

// reserve tries the plain name, then "(1)", "(2)" and so on, and takes the first with nothing at
// all under it. With rapport.pdf and rapport (2).pdf there, the answer is rapport (1).pdf. A
// dangling link counts as taken, though an existence check that follows links would call the name
// free.
TEST_F(DownloadFilesTest, AReservedNameIsTheFirstFreeOneAndHoldsAnEmptyFileBesideTheBytes) {
  const struct {
    const char* what;
    // A "link:" or "folder:" prefix makes that kind of entry instead of a plain file.
    std::vector<std::string> there;  // names taken before the download
    const char* reserved;
  } cases[] = {
      {"a free name", {}, "rapport.pdf"},
      {"the user's file", {"rapport.pdf"}, "rapport (1).pdf"},
      {"two taken", {"rapport.pdf", "rapport (1).pdf"}, "rapport (2).pdf"},
      {"a gap is filled", {"rapport.pdf", "rapport (2).pdf"}, "rapport (1).pdf"},
      {"a dangling link", {"link:rapport.pdf"}, "rapport (1).pdf"},
      {"a folder", {"folder:rapport.pdf"}, "rapport (1).pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder, or names left by the case before would shift the
    // numbering.
    fs::remove_all(folder);
    fs::create_directory(folder);
    for (const std::string& name : c.there) {
      // 5 and 7 are the lengths of the two prefixes. Nothing ever creates "nowhere", so the link
      // dangles.
      if (name.starts_with("link:")) {
        fs::create_symlink(folder / "nowhere", folder / name.substr(5));
      } else if (name.starts_with("folder:")) {
        fs::create_directory(folder / name.substr(7));
      } else {
        // The text includes the file's own name, so two files changing places would show too.
        write(folder / name, "à garder " + name);
      }
    }
    const auto before = folderContents();
    auto files = DownloadFiles::reserve(folder.string(), "rapport.pdf");
    ASSERT_TRUE(files);
    EXPECT_EQ(files->name(), c.reserved);
    EXPECT_EQ(files->path(), (folder / c.reserved).string());
    // The temporary file shares the folder of the final name, and so its file system, which a move
    // by rename needs.
    EXPECT_EQ(fs::path(files->temporary()).parent_path(), folder);
    EXPECT_TRUE(temporaryIn(*files).starts_with(std::string(c.reserved) + ".")) << files->temporary();
    EXPECT_TRUE(temporaryIn(*files).ends_with(".part")) << files->temporary();

    auto now = folderContents();
    EXPECT_EQ(now[c.reserved], "");
    EXPECT_EQ(now[temporaryIn(*files)], "");
    // With the download's own two entries taken out, what remains must equal the earlier snapshot
    // exactly.
    now.erase(c.reserved);
    now.erase(temporaryIn(*files));
    EXPECT_EQ(now, before) << "the files that were there are as they were";
    files->discard();
    EXPECT_EQ(folderContents(), before) << "giving the name back leaves nothing behind";
  }
}

// Sixteen threads ask for the same name while the user's file already holds it. Looking for a free
// name and then creating it in a separate step could hand one name to two threads; each must end
// with its own.
TEST_F(DownloadFilesTest, DownloadsReservingAtOnceEachGetANameOfTheirOwn) {
  write(folder / "rapport.pdf", "à garder");
  constexpr int kDownloads = 16;
  std::mutex lock;
  std::vector<std::optional<DownloadFiles>> reserved;
  std::vector<std::thread> threads;
  for (int i = 0; i < kDownloads; ++i) {
    threads.emplace_back([&] {
      auto files = DownloadFiles::reserve(folder.string(), "rapport.pdf");
      // The lock is taken after reserve returns and guards just the vector, so the reservations
      // themselves can overlap.
      std::lock_guard<std::mutex> hold(lock);
      reserved.push_back(std::move(files));
    });
  }
  // Once all threads are joined the vector can be read without the lock.
  for (auto& thread : threads) thread.join();
  std::set<std::string> names;
  for (const auto& files : reserved) {
    ASSERT_TRUE(files);
    names.insert(files->name());
  }
  // A set drops duplicates, so its size reaches 16 only if no two downloads share a name.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kDownloads));
  EXPECT_FALSE(names.contains("rapport.pdf"));
  EXPECT_EQ(contentsOf(folder / "rapport.pdf"), "à garder");
}

// keep moves the temporary file to the reserved name if that name is free or still holds the
// download's own empty file. Otherwise it takes the next free name, and name() and path() follow.
TEST_F(DownloadFilesTest, AFinishedFileTakesItsReservedNameUnlessSomeoneElsesFileIsThere) {
  const struct {
    const char* what;
    const char* meanwhile;  // what happens to the empty file that held the name
    const char* kept;       // the name the download ends under
  } cases[] = {
    {"nothing", "", "rapport.pdf"},
    {"removed", "remove", "rapport.pdf"},
    {"replaced by someone's file", "replace", "rapport (1).pdf"},
    {"written to by someone", "write", "rapport (1).pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directory(folder);
    auto files = DownloadFiles::reserve(folder.string(), "rapport.pdf");
    ASSERT_TRUE(files);
    ASSERT_EQ(files->name(), "rapport.pdf");
    write(files->temporary(), "le téléchargement");
    // Held as a std::string so that == compares the text and not two pointers.
    const std::string meanwhile = c.meanwhile;
    if (meanwhile == "remove") fs::remove(folder / "rapport.pdf");
    if (meanwhile == "replace") {
      // Removing before writing puts a different file under the name. The "write" case appends to
      // the reserved file itself, which is then no longer empty. Both must make keep leave the
      // name alone.
      fs::remove(folder / "rapport.pdf");
      write(folder / "rapport.pdf", "le fichier de quelqu'un");
    }
    if (meanwhile == "write") std::ofstream(folder / "rapport.pdf", std::ios::app) << "le fichier de quelqu'un";

    // Zero means success. No permission to replace is given, and none is needed to take over the
    // download's own empty file.
    ASSERT_EQ(files->keep(false), 0);
    EXPECT_EQ(files->name(), c.kept);
    EXPECT_EQ(files->path(), (folder / c.kept).string());
    // An empty temporary() marks that there is nothing left for discard to delete, which the
    // second discard below relies on.
    EXPECT_TRUE(files->temporary().empty());
    std::map<std::string, std::string> expected{{c.kept, "le téléchargement"}};
    if (meanwhile == "replace" || meanwhile == "write") expected["rapport.pdf"] = "le fichier de quelqu'un";
    EXPECT_EQ(folderContents(), expected);
    // Kept: giving back has nothing left to take.
    files->discard();
    EXPECT_EQ(folderContents(), expected);
  }
}

// discard deletes the temporary file with its half download, but the reserved name just while it
// still holds the download's own empty file.
TEST_F(DownloadFilesTest, DiscardingLeavesAFileSomeonePutInPlaceOfTheReservation) {
  auto files = DownloadFiles::reserve(folder.string(), "rapport.pdf");
  ASSERT_TRUE(files);
  write(files->temporary(), "la moitié");
  fs::remove(folder / "rapport.pdf");
  write(folder / "rapport.pdf", "le fichier de quelqu'un");
  files->discard();
  EXPECT_EQ(folderContents(), (std::map<std::string, std::string>{{"rapport.pdf", "le fichier de quelqu'un"}}));
}

// A path picked in the save dialog, which asked the user before naming a file that is there.
TEST_F(DownloadFilesTest, AChosenPathReplacesOnlyTheFileTheUserAgreedToAndOnlyWhenAllowed) {
  // mayReplace counts when the user's own file is in the way: with it false, that file stays and
  // the download becomes photo (1).svg. A name that was free when chosen is taken even with false,
  // since no file of the user's is lost.
  const struct {
    const char* what;
    bool there;             // the user's file was there when chosen
    const char* meanwhile;  // what happens to that name while the bytes arrive
    bool mayReplace;        // the download was shown whole
    const char* kept;
    const char* left;  // what photo.svg holds at the end
  } cases[] = {
      {"agreed and whole", true, "", true, "photo.svg", "le téléchargement"},
      {"agreed, not shown whole", true, "", false, "photo (1).svg", "le dessin de l'utilisateur"},
      {"another file took its place", true, "replace", true, "photo (1).svg", "un autre dessin"},
      {"the user's file went", true, "remove", true, "photo.svg", "le téléchargement"},
      {"free when chosen", false, "", true, "photo.svg", "le téléchargement"},
      {"free when chosen, not shown whole", false, "", false, "photo.svg", "le téléchargement"},
      {"free when chosen, taken since", false, "create", true, "photo (1).svg", "un autre dessin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directory(folder);
    // A bystander that no case may touch; it also counts in the number of names checked at the
    // end.
    write(folder / "autre.txt", "à garder");
    if (c.there) write(folder / "photo.svg", "le dessin de l'utilisateur");
    auto files = DownloadFiles::replacing((folder / "photo.svg").string());
    ASSERT_TRUE(files);
    EXPECT_EQ(files->name(), "photo.svg");
    EXPECT_TRUE(temporaryIn(*files).ends_with(".part"));
    EXPECT_EQ(contentsOf(folder / "photo.svg"), c.there ? "le dessin de l'utilisateur" : "")
        << "the user's file stays as it is while the bytes arrive";
    write(files->temporary(), "le téléchargement");
    const std::string meanwhile = c.meanwhile;
    if (meanwhile == "replace") {
      // The user agreed to lose the file that was there, not whatever carries its name later, so a
      // new file must not be overwritten even with mayReplace true.
      fs::remove(folder / "photo.svg");
      write(folder / "photo.svg", "un autre dessin");
    }
    if (meanwhile == "remove") fs::remove(folder / "photo.svg");
    if (meanwhile == "create") write(folder / "photo.svg", "un autre dessin");

    ASSERT_EQ(files->keep(c.mayReplace), 0);
    EXPECT_EQ(files->name(), c.kept);
    EXPECT_EQ(contentsOf(folder / c.kept), "le téléchargement");
    EXPECT_EQ(contentsOf(folder / "photo.svg"), c.left);
    EXPECT_EQ(contentsOf(folder / "autre.txt"), "à garder");
    // autre.txt and photo.svg make 2, and photo (1).svg makes 3 when the download had to step
    // aside. A leftover temporary file would add one more.
    std::size_t names = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++names;
    EXPECT_EQ(names, std::string(c.kept) == "photo.svg" ? 2u : 3u) << "no temporary file left behind";
  }
}

// The agreement covers the name in the folder. Writing through the link would destroy a file the
// user never picked, so keep has to replace the link itself.
TEST_F(DownloadFilesTest, AChosenLinkIsReplacedAndWhatItLinkedToStays) {
  // The target lies inside the test's folder, so TearDown removes it too.
  const fs::path elsewhere = folder / "ailleurs";
  fs::create_directory(elsewhere);
  write(elsewhere / "photo.svg", "le dessin de l'utilisateur");
  fs::create_symlink(elsewhere / "photo.svg", folder / "photo.svg");
  auto files = DownloadFiles::replacing((folder / "photo.svg").string());
  ASSERT_TRUE(files);
  write(files->temporary(), "le téléchargement");
  ASSERT_EQ(files->keep(true), 0);
  EXPECT_FALSE(fs::is_symlink(folder / "photo.svg"));
  EXPECT_EQ(contentsOf(folder / "photo.svg"), "le téléchargement");
  EXPECT_EQ(contentsOf(elsewhere / "photo.svg"), "le dessin de l'utilisateur");
}

TEST_F(DownloadFilesTest, AChosenNameTooLongForATemporarySuffixStillGetsATemporaryFile) {
  // 250 bytes, as long as a file name may be, in two-byte characters.
  std::string name;
  while (name.size() < 246) name += "é";
  // 123 characters of two bytes make 246, and the extension brings that to 250. Adding ".part"
  // alone reaches 255, so any further text in the temporary name means shortening the base.
  name += ".svg";
  auto files = DownloadFiles::replacing((folder / name).string());
  ASSERT_TRUE(files);
  EXPECT_LE(temporaryIn(*files).size(), 255u);
  // A base cut at an arbitrary byte could split an "é" in two and leave invalid UTF-8.
  EXPECT_TRUE(g_utf8_validate(files->temporary().c_str(), -1, nullptr));
  write(files->temporary(), "le téléchargement");
  // Only the temporary name is shortened; the final one must be the full name chosen.
  ASSERT_EQ(files->keep(true), 0);
  EXPECT_EQ(contentsOf(folder / name), "le téléchargement");
}

// The parent folder is missing in both calls. Each must answer with an empty optional, and the
// last check shows that neither created the folder to get its way.
TEST_F(DownloadFilesTest, AFolderThatCannotBeWrittenGivesNoFiles) {
  EXPECT_FALSE(DownloadFiles::reserve((folder / "absent").string(), "rapport.pdf"));
  EXPECT_FALSE(DownloadFiles::replacing((folder / "absent" / "photo.svg").string()));
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace tessaline
