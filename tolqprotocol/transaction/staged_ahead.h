// The served files a commit stages from its proposed bytes on threads of
// their own while it writes its history files: each written, synced in
// batches and closed under a temporary name in history/transactions as
// stageStoryFilesFromBytes does, all before the commit's intent is in
// place, so that its publication renames them without reading their blobs
// back. The stagings not taken are removed when the object goes.
#ifndef TOLQPROTOCOL_TRANSACTION_STAGED_AHEAD_H_
#define TOLQPROTOCOL_TRANSACTION_STAGED_AHEAD_H_

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/history/snapshot_manifest.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

class StagedAheadStoryFiles {
 public:
  // One file to stage: the snapshot entry its bytes make, and the bytes
  // (the caller's, which must stay until Wait returns).
  struct File {
    StorySnapshotFile entry;
    std::string_view bytes;
  };

  // files in strictly ascending path order. The staging starts on threads
  // of its own (two for a thousand files or more, each taking a contiguous
  // half in path order); a part no thread can be started for is staged
  // here before returning.
  StagedAheadStoryFiles(std::string root, std::vector<File> files);
  // Waits for the staging; the stagings not taken are removed.
  ~StagedAheadStoryFiles();
  StagedAheadStoryFiles(const StagedAheadStoryFiles&) = delete;
  StagedAheadStoryFiles& operator=(const StagedAheadStoryFiles&) = delete;

  // Waits for the whole staging; returns the first file's error in path
  // order, or none.
  base::Error Wait();

  // Whether path is staged here with entry's digest and size.
  bool Holds(std::string_view path, const StorySnapshotFile& entry) const;

  // After Wait: takes path's staging, once, for a path Holds names.
  StagedStoryFile Take(std::string_view path);

 private:
  // Stages files_[from, to) into staged_.
  void run(size_t from, size_t to);
  size_t find(std::string_view path) const;  // files_.size() when absent

  const std::string root_;
  const std::vector<File> files_;
  std::vector<StagedStoryFile> staged_;  // by file, once the staging is done
  size_t threads_wanted_ = 1;
  std::vector<std::thread> threads_;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_STAGED_AHEAD_H_
