// The program's one list of downloads, as the strips, the quit question and the web views' back
// end use it: what it tells, and when.

#include "download_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessaline {
namespace {

std::shared_ptr<Download> download(const std::string& name) {
  auto made = std::make_shared<Download>();
  made->setCancel([] {});
  made->setFileName(name);
  return made;
}

// Every signal of the list, in order, as "added a.pdf" and the like.
struct Heard {
  explicit Heard(DownloadList& list) {
    auto note = [this](const char* what) {
      return [this, what](const DownloadList::Entry& entry) {
        lines.push_back(std::string(what) + " " + entry->fileName());
      };
    };
    list.signalAdded().connect(note("added"));
    list.signalChanged().connect(note("changed"));
    list.signalEnded().connect(note("ended"));
    list.signalRemoved().connect(note("removed"));
  }
  std::vector<std::string> take() { return std::exchange(lines, {}); }
  std::vector<std::string> lines;
};

using Lines = std::vector<std::string>;

TEST(DownloadList, TellsEachStepOfEachDownloadAndEndsEachOnce) {
  DownloadList list;
  Heard heard(list);
  auto a = download("a.pdf");
  auto b = download("b.pdf");
  list.add(a);
  list.add(b);
  list.add(a);  // listed already
  EXPECT_EQ(heard.take(), (Lines{"added a.pdf", "added b.pdf"}));
  EXPECT_EQ(list.downloads(), (std::vector<DownloadList::Entry>{a, b}));

  a->setProgress(0.5);
  a->finish("/nonexistent/a (1).pdf", "a (1).pdf");
  // A download over already changes no further: a late word about it is still a change, never a
  // second end.
  a->setProgress(1.0);
  b->fail(Download::State::cancelled, "Téléchargement annulé");
  EXPECT_EQ(heard.take(), (Lines{"changed a.pdf", "changed a (1).pdf", "ended a (1).pdf", "changed a (1).pdf",
                                 "changed b.pdf", "ended b.pdf"}));

  list.remove(*b);
  list.remove(*b);
  b->setFileName("b2.pdf");  // no longer followed
  EXPECT_EQ(heard.take(), (Lines{"removed b.pdf"}));
  EXPECT_EQ(list.downloads(), (std::vector<DownloadList::Entry>{a}));
}

TEST(DownloadList, CountsWhatRunsForTheQuitQuestion) {
  const struct {
    const char* what;
    std::vector<Download::State> states;
    std::size_t running;
  } cases[] = {
      {"none", {}, 0},
      {"all running", {Download::State::running, Download::State::running}, 2},
      {"only those under way",
       {Download::State::finished, Download::State::running, Download::State::failed,
        Download::State::cancelled},
       1},
  };
  for (const auto& c : cases) {
    DownloadList list;
    std::vector<DownloadList::Entry> kept;
    for (std::size_t i = 0; i < c.states.size(); ++i) {
      auto d = download("f" + std::to_string(i));
      list.add(d);
      if (c.states[i] == Download::State::finished) d->finish("/nonexistent/f", "f");
      if (c.states[i] == Download::State::failed || c.states[i] == Download::State::cancelled)
        d->fail(c.states[i], "");
      kept.push_back(d);
    }
    EXPECT_EQ(list.running().size(), c.running) << c.what;
  }
}

TEST(DownloadList, ADownloadListedWhenAlreadyOverEndsAsItIsListed) {
  DownloadList list;
  Heard heard(list);
  auto failed = download("c.pdf");
  failed->fail(Download::State::failed, "Le dossier des téléchargements n’est pas accessible.");
  list.add(failed);
  EXPECT_EQ(heard.take(), (Lines{"added c.pdf", "ended c.pdf"}));
  EXPECT_TRUE(list.running().empty());
}

// The strips take a line off from inside the list's signals (a retried download's line goes as
// the new attempt comes), and the list may go before the downloads it listed.
TEST(DownloadList, HandlersMayChangeTheListAndDownloadsMayOutliveIt) {
  auto a = download("a.pdf");
  auto b = download("b.pdf");
  {
    DownloadList list;
    list.signalEnded().connect([&](const DownloadList::Entry& entry) {
      list.remove(*entry);
      list.add(b);
    });
    list.add(a);
    a->fail(Download::State::failed, "Le téléchargement a été interrompu.");
    EXPECT_EQ(list.downloads(), (std::vector<DownloadList::Entry>{b}));
  }
  // Nothing listens any more.
  b->setProgress(0.3);
  a->setFileName("a2.pdf");
  EXPECT_EQ(b->progress(), 0.3);
}

}  // namespace
}  // namespace tessaline
