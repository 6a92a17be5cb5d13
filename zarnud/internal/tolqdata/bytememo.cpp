/*
 * Keeps one pair of source bytes and derived value per file, and reuses the value only when the
 * whole bytes compare equal. Through reads the file, looks for a match and otherwise derives
 * outside the lock, so slow work does not block other callers.
 */
#include "zarnud/internal/tolqdata/bytememo.h"

#include <utility>

#include "base/fileio.h"

namespace zarnud::tolqdata {

std::optional<std::string> ByteMemo::Find(const std::string& file, const std::string& bytes) const {
  std::lock_guard<std::mutex> hold(mu_);
  auto it = by_file_.find(file);
  if (it == by_file_.end() || it->second.first != bytes) return std::nullopt;
  return it->second.second;
}

void ByteMemo::Keep(const std::string& file, std::string bytes, std::string value) {
  std::lock_guard<std::mutex> hold(mu_);
  auto it = by_file_.find(file);
  if (it != by_file_.end()) {
    // The old pair leaves the total before the limit is tested, so replacing a file's entry does
    // not count it twice.
    total_ -= it->second.first.size() + it->second.second.size();
    by_file_.erase(it);
  }
  const size_t size = bytes.size() + value.size();
  if (total_ + size > kByteMemoLimit) {
    by_file_.clear();
    total_ = 0;
  }
  total_ += size;
  by_file_.emplace(file, std::make_pair(std::move(bytes), std::move(value)));
}

base::Result<std::string> ByteMemo::Through(const std::string& file,
                                            const std::function<base::Result<std::string>()>& derive) {
  base::Result<std::string> before = base::ReadFile(file);
  if (!before.ok()) return derive();
  if (std::optional<std::string> kept = Find(file, *before)) return *kept;
  base::Result<std::string> value = derive();
  if (!value.ok()) return value;
  // A file rewritten during derive could pair the old bytes with a value from the new ones, so
  // such a value is returned but not kept.
  if (base::Result<std::string> after = base::ReadFile(file); after.ok() && *after == *before) {
    Keep(file, std::move(*before), *value);
  }
  return value;
}

}  // namespace zarnud::tolqdata
