#pragma once

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "download.h"

namespace tessaline {

// The program's downloads, oldest first: the one list that the window's strips show, the quit
// question counts and the web views' downloads are put in. A download stays listed until the
// user is done with it (see remove()), whichever window it came from and whether or not that
// window is still open.
class DownloadList {
 public:
  using Entry = std::shared_ptr<Download>;

  DownloadList() = default;
  ~DownloadList();
  DownloadList(const DownloadList&) = delete;
  DownloadList& operator=(const DownloadList&) = delete;

  // Lists a download and follows its changes; one listed already stays where it is.
  void add(Entry download);
  // Takes a download off the list, as the user dismisses its line; nothing if it is not listed.
  void remove(const Download& download);

  std::vector<Entry> downloads() const;
  // Those still under way, oldest first.
  std::vector<Entry> running() const;
  bool contains(const Download& download) const;

  sigc::signal<void(const Entry&)>& signalAdded() { return added_; }
  // Any change of a listed download: its name, its progress, its end.
  sigc::signal<void(const Entry&)>& signalChanged() { return changed_; }
  // Once for each listed download, when it is first seen over (finished, failed or cancelled),
  // after the change that ended it; at once for one listed when already over.
  sigc::signal<void(const Entry&)>& signalEnded() { return ended_; }
  sigc::signal<void(const Entry&)>& signalRemoved() { return removed_; }

 private:
  struct Listed {
    Entry download;
    sigc::connection changes;
    bool ended = false;
  };
  void changed(const Download* download);

  std::vector<Listed> listed_;
  sigc::signal<void(const Entry&)> added_;
  sigc::signal<void(const Entry&)> changed_;
  sigc::signal<void(const Entry&)> ended_;
  sigc::signal<void(const Entry&)> removed_;
};

}  // namespace tessaline
