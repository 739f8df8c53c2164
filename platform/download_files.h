#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace tessaline {

// The files of one download: the final name it is to take and the temporary file beside it that
// the bytes go to until then. Nothing here removes or replaces a file that is not the download's
// own, except the one file the user agreed to replace, and that one only when told it may.
class DownloadFiles {
 public:
  // Takes the first free name for `wanted` in `folder` ("rapport.pdf", "rapport (1).pdf", …) by
  // creating an empty file under it, so that no other download nor any program that leaves
  // existing files be takes it while the bytes arrive; and makes the temporary file beside it.
  // Nothing when the folder takes neither.
  static std::optional<DownloadFiles> reserve(const std::string& folder, const std::string& wanted);
  // For a path the user chose and agreed to replace whatever is there: notes which file that is,
  // if any, and makes the temporary file beside it. Nothing when the folder does not take it.
  static std::optional<DownloadFiles> replacing(const std::string& path);

  DownloadFiles(DownloadFiles&& other) noexcept;
  DownloadFiles& operator=(DownloadFiles&& other) noexcept;
  DownloadFiles(const DownloadFiles&) = delete;
  DownloadFiles& operator=(const DownloadFiles&) = delete;
  // Leaves the files as they are: a download still running keeps writing to its temporary file.
  ~DownloadFiles() = default;

  const std::string& folder() const { return folder_; }
  // The final name: the reserved or chosen one, and after keep() the one the file really took.
  const std::string& name() const { return name_; }
  std::string path() const;
  // Where the bytes go; empty once kept or discarded.
  const std::string& temporary() const { return temporary_; }

  // Gives the finished file its name, and answers 0 or the errno that stopped it. The name is the
  // reserved one while the empty file there is still ours; the chosen one when `mayReplace` and
  // the file there is still the one the user agreed to replace (or the name is still free);
  // otherwise the next free name after it, never over anything.
  int keep(bool mayReplace);
  // Removes the temporary file, and the empty file that reserved the name if it is still ours.
  void discard();

 private:
  // Which file a name held: its inode, and its size and when it last changed, since a file made
  // in place of a removed one may be given the removed one's inode.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t changed = 0;
    long changedNanoseconds = 0;
    bool operator==(const Identity&) const = default;
  };

  static Identity identityOf(const struct stat& info);

  DownloadFiles() = default;
  bool makeTemporary();
  void release();

  std::string folder_;
  std::string wanted_;  // the name the numbered alternatives come from
  std::string name_;
  std::string temporary_;
  // The empty file that holds the name for us.
  std::optional<Identity> reserved_;
  // For a path the user chose: the file there when the user agreed to replace it; nothing when
  // the name was free then.
  bool chosen_ = false;
  std::optional<Identity> agreed_;
};

}  // namespace tessaline
