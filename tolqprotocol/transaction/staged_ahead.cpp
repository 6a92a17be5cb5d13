#include "tolqprotocol/transaction/staged_ahead.h"

#include <algorithm>
#include <utility>

#include "base/thread.h"

namespace tolq {

namespace {

// The files one staging thread takes at least, and the most threads.
// Making a file in history/transactions holds the folder's lock, so a
// second thread helps by writing and syncing its files while the first
// makes its own; a third found the lock taken as often as not.
constexpr size_t kFilesPerThread = 512;
constexpr size_t kMaxThreads = 2;

}  // namespace

StagedAheadStoryFiles::StagedAheadStoryFiles(std::string root, std::vector<File> files)
    : root_(std::move(root)), files_(std::move(files)), staged_(files_.size()) {
  const size_t parts = std::clamp<size_t>(files_.size() / kFilesPerThread, 1, kMaxThreads);
  threads_wanted_ = parts;
  const size_t per = (files_.size() + parts - 1) / parts;
  for (size_t from = 0; from < files_.size(); from += per) {
    const size_t to = std::min(files_.size(), from + per);
    base::Result<std::thread> t = base::StartThread([this, from, to] { run(from, to); });
    if (t.ok()) {
      threads_.push_back(std::move(*t));
    } else {
      run(from, to);
    }
  }
}

StagedAheadStoryFiles::~StagedAheadStoryFiles() {
  for (std::thread& t : threads_) t.join();
}

void StagedAheadStoryFiles::run(size_t from, size_t to) {
  std::vector<std::string_view> bytes;
  bytes.reserve(to - from);
  for (size_t i = from; i < to; ++i) bytes.push_back(files_[i].bytes);
  // The threads share the one batch's worth of open files a staging may hold.
  std::vector<StagedStoryFile> done = stageStoryFilesFromBytes(root_, bytes, kSyncBatch / threads_wanted_);
  for (size_t i = from; i < to; ++i) staged_[i] = std::move(done[i - from]);
}

base::Error StagedAheadStoryFiles::Wait() {
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  for (const StagedStoryFile& f : staged_) {
    if (f.staging_err) return f.staging_err;
  }
  return base::Error();
}

size_t StagedAheadStoryFiles::find(std::string_view path) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const File& f, std::string_view p) { return f.entry.path < p; });
  if (it == files_.end() || it->entry.path != path) return files_.size();
  return static_cast<size_t>(it - files_.begin());
}

bool StagedAheadStoryFiles::Holds(std::string_view path, const StorySnapshotFile& entry) const {
  const size_t i = find(path);
  return i < files_.size() && files_[i].entry.digest == entry.digest && files_[i].entry.size == entry.size;
}

StagedStoryFile StagedAheadStoryFiles::Take(std::string_view path) { return std::move(staged_[find(path)]); }

}  // namespace tolq
