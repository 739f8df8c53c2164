/*
 * Holds shared handles to downloads and turns their change signals into the list's own. add
 * connects a download to changed, which passes the change on and uses the entry's flag to announce
 * its end once; remove and the destructor cut the connection. Handlers may alter the list, so
 * emissions use handles held outside it.
 */
#include "download_list.h"

#include <algorithm>

namespace tessaline {

DownloadList::~DownloadList() {
  // The slots capture this list, and a download may outlive it.
  for (auto& listed : listed_) listed.changes.disconnect();
}

void DownloadList::add(Entry download) {
  if (!download || contains(*download)) return;
  // A shared pointer captured in the download's own signal would keep it alive in a cycle.
  const Download* raw = download.get();
  Listed& listed = listed_.emplace_back(Listed{download, {}, download->state() != Download::State::running});
  listed.changes = download->signalChanged().connect([this, raw] { changed(raw); });
  // Read before emitting, as a handler that adds or removes entries can invalidate the reference.
  const bool over = listed.ended;
  added_.emit(download);
  // One already over (its folder could not be written, say) ends as it is listed.
  if (over && contains(*download)) ended_.emit(download);
}

void DownloadList::remove(const Download& download) {
  auto found = std::find_if(listed_.begin(), listed_.end(),
                            [&](const Listed& listed) { return listed.download.get() == &download; });
  if (found == listed_.end()) return;
  found->changes.disconnect();
  // Kept alive for the signal's handlers, which may let go of their own reference.
  const Entry gone = std::move(found->download);
  listed_.erase(found);
  removed_.emit(gone);
}

void DownloadList::changed(const Download* download) {
  auto found = std::find_if(listed_.begin(), listed_.end(),
                            [&](const Listed& listed) { return listed.download.get() == download; });
  if (found == listed_.end()) return;
  const Entry entry = found->download;
  const bool endsNow = !found->ended && entry->state() != Download::State::running;
  // Set before emitting, so a handler that changes the download again does not announce its end
  // twice.
  if (endsNow) found->ended = true;
  changed_.emit(entry);
  if (endsNow) ended_.emit(entry);
}

std::vector<DownloadList::Entry> DownloadList::downloads() const {
  std::vector<Entry> all;
  for (const auto& listed : listed_) all.push_back(listed.download);
  return all;
}

std::vector<DownloadList::Entry> DownloadList::running() const {
  std::vector<Entry> running;
  for (const auto& listed : listed_) {
    if (listed.download->state() == Download::State::running) running.push_back(listed.download);
  }
  return running;
}

bool DownloadList::contains(const Download& download) const {
  return std::any_of(listed_.begin(), listed_.end(),
                     [&](const Listed& listed) { return listed.download.get() == &download; });
}

}  // namespace tessaline
