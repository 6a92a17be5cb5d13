#include "tolqprotocol/portability/tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/history/object_names.h"
#include "tolqprotocol/store/atomic.h"

namespace tolq {

namespace {

// makeTempDir's numbers are below this one: at most twelve digits.
constexpr uint64_t kTempDirNumbers = 1000000000000ULL;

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
  if (!st.ok()) return base::Is(st.error(), base::ErrNotExist()) ? base::Error() : st.error();
  if (!S_ISDIR(st->st_mode)) {
    base::Error err = base::Fs().Remove(path);
    return base::Is(err, base::ErrNotExist()) ? base::Error() : err;
  }
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(path);
  if (!entries.ok()) return entries.error();
  for (const base::DirEntry& e : *entries) {
    if (base::Error err = removeTree(path + "/" + e.name)) return err;
  }
  base::Error err = base::Fs().Rmdir(path);
  return base::Is(err, base::ErrNotExist()) ? base::Error() : err;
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
