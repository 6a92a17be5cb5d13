#include "tolqprotocol/portability/tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/history/object_names.h"
#include "tolqprotocol/store/atomic.h"

namespace tolq {

namespace {

// makeTempDir's numbers are below this one: at most twelve digits.
constexpr uint64_t kTempDirNumbers = 1000000000000ULL;

// How many directories of a tree being removed stay open at once; one
// farther up is closed and, once the walk climbs back to it, reopened
// through "..". Enough that a tree of usual depth is never reopened, few
// enough for any limit on open files.
constexpr size_t kOpenLevels = 16;

// How a directory of a tree being removed is opened: never through a link.
constexpr int kTreeDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

// One directory on the way down a tree being removed.
struct Level {
  base::File dir;    // open, or closed while the walk is far below
  std::string name;  // its name in the level above
  dev_t dev = 0;     // with ino, what reopening it must find
  ino_t ino = 0;
  std::vector<base::DirEntry> entries;  // what it held when it was listed
  size_t next = 0;                      // the first entry not yet removed
};

bool absent(const base::Error& err) { return base::Is(err, base::ErrNotExist()); }

// The level of the open directory dir, listed; dir is closed on failure.
base::Result<Level> listedLevel(base::File dir, std::string name) {
  Level level;
  level.dir = std::move(dir);
  level.name = std::move(name);
  base::Result<struct stat> st = base::Fs().Fstat(level.dir);
  base::Result<std::vector<base::DirEntry>> entries =
      st.ok() ? base::Fs().ReadDirAt(level.dir) : base::Result<std::vector<base::DirEntry>>(st.error());
  if (!entries.ok()) {
    (void)base::Fs().Close(level.dir);
    return entries.error();
  }
  level.dev = st->st_dev;
  level.ino = st->st_ino;
  level.entries = std::move(*entries);
  return level;
}

// Opens again, through ".." of the open directory below it, a level that
// was closed on the way down, and checks that it is the same directory.
base::Error reopenLevel(const base::File& below, Level* level) {
  base::Result<base::File> up = base::Fs().OpenAt(below, "..", O_RDONLY | O_DIRECTORY, 0);
  if (!up.ok()) return up.error();
  base::Result<struct stat> st = base::Fs().Fstat(*up);
  if (!st.ok() || st->st_dev != level->dev || st->st_ino != level->ino) {
    (void)base::Fs().Close(*up);
    if (!st.ok()) return st.error();
    return base::Errorf("remove %s: the folder moved while its tree was removed", level->dir.path);
  }
  level->dir.fd = up->fd;  // its messages keep the path it had
  return base::Error();
}

// Removes everything below the open directory top, depth first, each entry
// named relative to its open directory; closes every directory it opened,
// top included.
base::Error removeBelow(base::File top) {
  std::vector<Level> levels;
  base::Result<Level> first = listedLevel(std::move(top), "");
  if (!first.ok()) return first.error();
  levels.push_back(std::move(*first));
  base::Error failure;
  while (!failure && !levels.empty()) {
    Level& here = levels.back();
    if (here.next < here.entries.size()) {
      const base::DirEntry& e = here.entries[here.next++];
      if (e.type != S_IFDIR) {
        if (base::Error err = base::Fs().RemoveAt(here.dir, e.name, false); err && !absent(err)) failure = err;
        continue;
      }
      base::Result<base::File> opened = base::Fs().OpenAt(here.dir, e.name, kTreeDirFlags, 0);
      base::Result<Level> below =
          opened.ok() ? listedLevel(std::move(*opened), e.name) : base::Result<Level>(opened.error());
      if (!below.ok()) {
        if (!absent(below.error())) failure = below.error();
        continue;
      }
      levels.push_back(std::move(*below));
      if (levels.size() > kOpenLevels) {
        base::File& far = levels[levels.size() - 1 - kOpenLevels].dir;
        if (far.is_open()) (void)base::Fs().Close(far);
      }
      continue;
    }
    // Everything below here is gone: here goes from the level above.
    Level done = std::move(levels.back());
    levels.pop_back();
    if (!levels.empty()) {
      Level& above = levels.back();
      if (!above.dir.is_open()) failure = reopenLevel(done.dir, &above);
      if (!failure) {
        if (base::Error err = base::Fs().RemoveAt(above.dir, done.name, true); err && !absent(err)) failure = err;
      }
    }
    (void)base::Fs().Close(done.dir);
  }
  for (Level& level : levels) {
    if (level.dir.is_open()) (void)base::Fs().Close(level.dir);
  }
  return failure;
}

}  // namespace

base::Result<std::string> makeTempDir(const std::string& parent, std::string_view prefix) {
  static thread_local std::mt19937_64 rng(std::random_device{}());
  for (int attempt = 0;; ++attempt) {
    const std::string path = parent + "/" + std::string(prefix) + std::to_string(rng() % kTempDirNumbers);
    base::Error err = base::Fs().Mkdir(path, 0700);
    if (!err) return path;
    if (!base::Is(err, base::ErrExist()) || attempt >= 100) return err;
  }
}

std::string longestTempDirName(std::string_view prefix) {
  return std::string(prefix) + std::to_string(kTempDirNumbers - 1);
}

base::Error removeTree(const std::string& path) {
  base::Result<struct stat> st = base::Fs().Lstat(path);
  if (!st.ok()) return absent(st.error()) ? base::Error() : st.error();
  if (!S_ISDIR(st->st_mode)) {
    base::Error err = base::Fs().Remove(path);
    return absent(err) ? base::Error() : err;
  }
  base::Result<base::File> top = base::Fs().Open(path, kTreeDirFlags, 0);
  if (!top.ok()) return absent(top.error()) ? base::Error() : top.error();
  if (base::Error err = removeBelow(std::move(*top))) return err;
  base::Error err = base::Fs().Rmdir(path);
  return absent(err) ? base::Error() : err;
}

namespace {

// The regular files under dir in walk order, and the directories (dir
// included) each after everything beneath it.
base::Error listTree(const std::string& dir, std::vector<std::string>* files, std::vector<std::string>* dirs) {
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) return entries.error();
  for (const base::DirEntry& e : *entries) {
    const std::string path = dir + "/" + e.name;
    if (e.type == S_IFDIR) {
      if (base::Error err = listTree(path, files, dirs)) return err;
    } else if (e.type == S_IFREG) {
      files->push_back(path);
    }
  }
  dirs->push_back(dir);
  return base::Error();
}

// Opens, syncs at once and closes files[first, first + n): the first
// failure in order (an open's, a sync's, then a close's).
base::Error syncFileBatch(const std::vector<std::string>& files, size_t first, size_t n) {
  std::vector<base::File> open;
  open.reserve(n);
  base::Error failure;
  for (size_t i = first; i < first + n; ++i) {
    base::Result<base::File> f = base::Fs().Open(files[i], O_RDONLY, 0);
    if (!f.ok()) {
      failure = f.error();
      break;
    }
    open.push_back(std::move(*f));
  }
  std::vector<base::Error> synced =
      failure ? std::vector<base::Error>(open.size()) : syncFiles(std::span<const base::File>(open));
  for (size_t k = 0; k < open.size(); ++k) {
    base::Error closed = base::Fs().Close(open[k]);
    if (!failure) failure = synced[k] ? synced[k] : closed;
  }
  return failure;
}

}  // namespace

base::Error syncTree(const std::string& dir) {
  std::vector<std::string> files, dirs;
  if (base::Error err = listTree(dir, &files, &dirs)) return err;
  // Every file before any directory, each batch one wait for the disk.
  for (size_t first = 0; first < files.size(); first += kSyncBatch) {
    if (base::Error err = syncFileBatch(files, first, std::min(kSyncBatch, files.size() - first))) return err;
  }
  for (size_t first = 0; first < dirs.size(); first += kSyncBatch) {
    const size_t n = std::min(kSyncBatch, dirs.size() - first);
    std::vector<base::Error> errs = stageDirectories(std::span<const std::string>(dirs.data() + first, n));
    for (base::Error& err : errs) {
      if (err) return err;
    }
  }
  return base::Error();
}

base::Result<bool> isLFSPointerFile(const base::File& file) {
  std::string head(kGitLFSVersionLine.size(), '\0');
  size_t got = 0;
  while (got < head.size()) {
    base::Result<size_t> n = base::Fs().ReadAt(file, head.data() + got, head.size() - got, static_cast<int64_t>(got));
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    got += *n;
  }
  return got == head.size() && head == kGitLFSVersionLine;
}

bool pathTaken(const std::string& path) {
  base::Result<struct stat> st = base::Fs().Lstat(path);
  return st.ok() || !base::Is(st.error(), base::ErrNotExist());
}

}  // namespace tolq
