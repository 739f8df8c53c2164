#include "download_files.h"

#include "download_names.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tessaline {

namespace {

// A name's bytes beyond this are left out of its temporary file's name, which must stay within
// the file system's usual 255 bytes with its suffix; the name the user chose may be longer than
// the ones the program makes.
constexpr std::size_t kTemporaryStemBytes = 200;

std::string inFolder(const std::string& folder, const std::string& name) {
  gchar* path = g_build_filename(folder.c_str(), name.c_str(), nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

bool taken(const std::string& path) {
  struct stat info;
  // A dangling symbolic link is a name in use too, and so is one that cannot be looked at.
  return g_lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Moves a file to `target` unless something already has that name. Answers 0, or the errno that
// stopped it (EEXIST: the name is taken).
int moveWithoutReplacing(const std::string& from, const std::string& target) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // File systems without the exclusive rename: a hard link fails as well when the name exists.
  if (link(from.c_str(), target.c_str()) == 0) {
    g_unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // Neither (FAT, some network shares): the last look is as close as such a folder allows.
  if (taken(target)) return EEXIST;
  return g_rename(from.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// Puts the file at `from` in place of the one at `target` if that is still the file `expected`
// says, which then goes. Answers 0, EEXIST when the file there is another (or none), or the errno
// that stopped it. The two are swapped and the one taken out looked at again afterwards, so that a
// file put there at the last moment is put back rather than lost.
int replaceIf(const std::string& from, const std::string& target, const std::function<bool(const struct stat&)>& expected) {
  struct stat before;
  if (g_lstat(target.c_str(), &before) != 0 || !expected(before)) return EEXIST;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    // A rename may touch the change time, so the inode alone tells it now: it cannot have been
    // given to another file while the one looked at above still held it.
    struct stat out;
    if (g_lstat(from.c_str(), &out) == 0 && out.st_dev == before.st_dev && out.st_ino == before.st_ino &&
        out.st_size == before.st_size) {
      g_unlink(from.c_str());
      return 0;
    }
    // Swapped back; should that fail, the other file goes on under a free name rather than away.
    renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
    return EEXIST;
  }
  if (errno == ENOENT) return EEXIST;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // File systems without the exchange: the look just before is as close as they allow.
  return g_rename(from.c_str(), target.c_str()) == 0 ? 0 : errno;
}

std::string stemForTemporary(const std::string& name) {
  if (name.size() <= kTemporaryStemBytes) return name;
  std::size_t keep = kTemporaryStemBytes;
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep);
}

}  // namespace

DownloadFiles::Identity DownloadFiles::identityOf(const struct stat& info) {
  return Identity{info.st_dev, info.st_ino, info.st_size, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}

std::optional<DownloadFiles> DownloadFiles::reserve(const std::string& folder, const std::string& wanted) {
  DownloadFiles files;
  files.folder_ = folder;
  files.wanted_ = wanted;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto name = freeFileName(wanted, [&](const std::string& candidate) { return taken(inFolder(folder, candidate)); });
    if (!name) return std::nullopt;
    const std::string path = inFolder(folder, *name);
    const int fd = g_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      // Taken between the look and the creation: the next free one then.
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    struct stat info;
    const bool known = fstat(fd, &info) == 0;
    close(fd);
    if (!known) {
      g_unlink(path.c_str());
      return std::nullopt;
    }
    files.name_ = *name;
    files.reserved_ = identityOf(info);
    if (!files.makeTemporary()) {
      files.release();
      return std::nullopt;
    }
    return files;
  }
  return std::nullopt;
}

std::optional<DownloadFiles> DownloadFiles::replacing(const std::string& path) {
  DownloadFiles files;
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* name = g_path_get_basename(path.c_str());
  files.folder_ = folder;
  files.name_ = name;
  files.wanted_ = name;
  g_free(folder);
  g_free(name);
  files.chosen_ = true;
  struct stat info;
  if (g_lstat(path.c_str(), &info) == 0) {
    // Only a file, or a link in its place, is something the user can agree to see replaced.
    if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) files.agreed_ = identityOf(info);
  }
  if (!files.makeTemporary()) return std::nullopt;
  return files;
}

DownloadFiles::DownloadFiles(DownloadFiles&& other) noexcept { *this = std::move(other); }

DownloadFiles& DownloadFiles::operator=(DownloadFiles&& other) noexcept {
  folder_ = std::move(other.folder_);
  wanted_ = std::move(other.wanted_);
  name_ = std::move(other.name_);
  temporary_ = std::exchange(other.temporary_, {});
  reserved_ = std::exchange(other.reserved_, std::nullopt);
  chosen_ = other.chosen_;
  agreed_ = other.agreed_;
  return *this;
}

std::string DownloadFiles::path() const { return inFolder(folder_, name_); }

bool DownloadFiles::makeTemporary() {
  // Made atomically under a name of its own, so that no one else's file can be behind it either.
  std::string partial = inFolder(folder_, stemForTemporary(name_) + ".XXXXXX.part");
  const int fd = g_mkstemp_full(partial.data(), O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  temporary_ = partial;
  return true;
}

int DownloadFiles::keep(bool mayReplace) {
  if (temporary_.empty()) return ENOENT;
  const std::string target = path();
  int result = EEXIST;
  if (reserved_) {
    // Our own empty file, unless someone put theirs in its place.
    const Identity ours = *reserved_;
    result = replaceIf(temporary_, target, [ours](const struct stat& there) {
      return S_ISREG(there.st_mode) && there.st_size == 0 && identityOf(there) == ours;
    });
  } else if (chosen_ && mayReplace && agreed_) {
    const Identity agreed = *agreed_;
    result = replaceIf(temporary_, target,
                       [agreed](const struct stat& there) { return identityOf(there) == agreed; });
  } else if (chosen_ && mayReplace) {
    // Free when the user chose it: the user's name as long as no one has taken it since.
    result = moveWithoutReplacing(temporary_, target);
  }
  // Otherwise the first free name from the one wanted, never a number on a number.
  std::string name = name_;
  for (int n = 0; result == EEXIST && n < 10000; ++n) {
    name = numberedFileName(wanted_, n);
    if (taken(inFolder(folder_, name))) continue;
    result = moveWithoutReplacing(temporary_, inFolder(folder_, name));
  }
  if (result != 0) return result;
  name_ = name;
  temporary_.clear();
  reserved_.reset();
  return 0;
}

void DownloadFiles::discard() {
  if (!temporary_.empty()) g_unlink(temporary_.c_str());
  temporary_.clear();
  release();
}

void DownloadFiles::release() {
  if (!reserved_) return;
  struct stat now;
  const std::string target = path();
  // Someone may have put a file of their own in place of the empty one meanwhile.
  if (g_lstat(target.c_str(), &now) == 0 && S_ISREG(now.st_mode) && identityOf(now) == *reserved_ && now.st_size == 0) {
    g_unlink(target.c_str());
  }
  reserved_.reset();
}

}  // namespace tessaline
