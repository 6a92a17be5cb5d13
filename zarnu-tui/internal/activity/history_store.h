// HistoryStore is where the activity log's lines go: the history of this
// run (at most the last 2,000 lines, oldest first) and, while one is set,
// the log file. Write takes chunks of text: the file gets each chunk
// unchanged, the history each complete line of it, trimmed, with blank lines
// left out; text after the last line end waits for the next chunk. Safe
// from several threads: writes are serialised, History copies while no
// write runs.
#ifndef ZARNU_TUI_INTERNAL_ACTIVITY_HISTORY_STORE_H_
#define ZARNU_TUI_INTERNAL_ACTIVITY_HISTORY_STORE_H_

#include <deque>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/fsys.h"

namespace tui::activity {

class HistoryStore {
 public:
  // The most lines the history keeps.
  static constexpr size_t kMaxEntries = 2000;

  HistoryStore() = default;
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Takes chunk as a whole; a failed file write is dropped.
  void Write(std::string_view chunk);
  // The history lines, oldest first.
  std::vector<std::string> History() const;
  // Empties the history and the waiting text.
  void Clear();
  // Makes file the log file (closing one set before); the store closes it.
  void SetFile(base::File file);
  // Closes the log file, when one is set.
  void Close();

 private:
  void closeFile();

  mutable std::shared_mutex mu_;
  std::deque<std::string> entries_;  // guarded by mu_
  std::string pending_;              // guarded by mu_: text after the last line end
  base::File file_;                  // guarded by mu_
};

}  // namespace tui::activity

#endif  // ZARNU_TUI_INTERNAL_ACTIVITY_HISTORY_STORE_H_
