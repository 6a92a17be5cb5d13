// Letting go of the files (and folders) a publication replaces or removes,
// off its path.
//
// Renaming over a file, or removing it or a folder, frees what it replaces
// when no one else holds it, and freeing a file's blocks can cost as much as a
// flush (ext4 mounted with online discard, block bitmaps read from disk):
// the rename waits for it, one file after another. A ReplacedFiles holds
// each file about to be replaced (an O_PATH descriptor, which reads and
// writes nothing) across its rename or removal, then lets helper threads
// drop the holds, so the renames follow one another without waiting and
// the frees overlap each other and the steps after them. The renames, their
// order and every durable step are the caller's, unchanged; a file that
// cannot be held (missing, or no descriptor to spare) is simply replaced
// as before. Not safe for concurrent use; its helpers are its own.
//
//   ReplacedFiles replaced;
//   for (const std::string& target : targets) {
//     replaced.Hold(target);
//     if (base::Error err = base::Fs().Rename(temp_of(target), target)) return err;
//     replaced.Release();
//   }
//   // the destructor waits until every hold is dropped
#ifndef TOLQPROTOCOL_TRANSACTION_REPLACED_FILES_H_
#define TOLQPROTOCOL_TRANSACTION_REPLACED_FILES_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolq {

class ReplacedFiles {
 public:
  // The most holds kept at once, released or not: beyond it, Hold waits
  // for the helpers.
  static constexpr size_t kMaxHeld = 256;
  // The most helper threads that drop holds.
  static constexpr int kHelpers = 16;

  ReplacedFiles() = default;
  ~ReplacedFiles();
  ReplacedFiles(const ReplacedFiles&) = delete;
  ReplacedFiles& operator=(const ReplacedFiles&) = delete;

  // Holds the file or folder at path, if there is one (a symbolic link
  // itself, not its target), until the next Release.
  void Hold(const std::string& path);
  // Hands the file last held, if any, to the helpers to let go. Without a
  // helper thread it is let go here.
  void Release();

 private:
  void help();

  int held_ = -1;  // the file of the last Hold, not yet released
  std::mutex mu_;  // guards the members below
  // Each release wakes one helper and each drop the one caller that may
  // wait for room: a publication of thousands of files would otherwise
  // wake every helper for every file.
  std::condition_variable work_;  // a hold was released, or the helpers are to end
  std::condition_variable room_;  // a hold was dropped
  std::deque<int> released_;      // handed to the helpers, not yet dropped
  size_t outstanding_ = 0;        // released and not yet dropped
  bool closing_ = false;
  bool refused_ = false;  // a helper could not start: no more are tried
  std::vector<std::thread> helpers_;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_REPLACED_FILES_H_
