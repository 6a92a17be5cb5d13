/*
 * Holds one list under one key, so a Set with another key replaces it and a Get with a key other
 * than the stored one misses.
 */
#include "zarnud/internal/projects/cache.h"

#include <mutex>

namespace zarnud::projects {

std::optional<std::vector<Project>> Cache::Get(const std::string& key) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (!projects_ || root_dir_ != key) return std::nullopt;
  // The comparison is strict: with a lifetime of 3 s, a list exactly 3 s old is still returned.
  if (base::Sub(base::Now(clock_), cached_at_) > ttl_) return std::nullopt;
  return *projects_;
}

void Cache::Set(const std::string& key, const std::vector<Project>& rows) {
  // Read before the lock is taken, so time spent waiting for readers counts towards the list's
  // age.
  base::Time now = base::Now(clock_);
  std::unique_lock<std::shared_mutex> lock(mu_);
  root_dir_ = key;
  projects_ = rows;
  cached_at_ = now;
  last_count_ = static_cast<int>(rows.size());
  has_last_count_ = true;
}

std::pair<int, bool> Cache::Count() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return {last_count_, has_last_count_};
}

void Cache::Invalidate() {
  std::unique_lock<std::shared_mutex> lock(mu_);
  projects_.reset();
  root_dir_.clear();
  cached_at_ = base::Time{};
}

}  // namespace zarnud::projects
