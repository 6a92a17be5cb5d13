/*
 * Splits incoming text into trimmed history lines and passes the same text on to a log file when
 * one is open. Writers take the lock exclusively and History shares it, so copies can run side by
 * side.
 */
#include "zarnu-tui/internal/activity/history_store.h"

#include <mutex>

#include "base/utf8.h"

namespace tui::activity {

HistoryStore::~HistoryStore() { closeFile(); }

void HistoryStore::Write(std::string_view chunk) {
  std::unique_lock<std::shared_mutex> hold(mu_);
  if (file_.is_open()) {
    base::Error err = base::Fs().WriteAll(file_, chunk);
    (void)err;
  }
  pending_.append(chunk);
  size_t start = 0;
  for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line = base::TrimWhiteSpace(std::string_view(pending_).substr(start, end - start));
    if (line.empty()) continue;
    entries_.emplace_back(line);
    if (entries_.size() > kMaxEntries) entries_.pop_front();
  }
  // start is now just past the last line end, so only the unfinished tail stays: "a\nb" leaves
  // "b".
  pending_.erase(0, start);
}

std::vector<std::string> HistoryStore::History() const {
  std::shared_lock<std::shared_mutex> hold(mu_);
  return std::vector<std::string>(entries_.begin(), entries_.end());
}

void HistoryStore::Clear() {
  std::unique_lock<std::shared_mutex> hold(mu_);
  entries_.clear();
  pending_.clear();
}

void HistoryStore::SetFile(base::File file) {
  std::unique_lock<std::shared_mutex> hold(mu_);
  closeFile();
  file_ = file;
}

void HistoryStore::Close() {
  std::unique_lock<std::shared_mutex> hold(mu_);
  closeFile();
}

// Takes no lock, because SetFile and Close call it with mu_ already held.
void HistoryStore::closeFile() {
  if (!file_.is_open()) return;
  base::Error err = base::Fs().Close(file_);
  (void)err;
}

}  // namespace tui::activity
