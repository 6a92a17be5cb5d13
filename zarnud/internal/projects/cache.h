// Cache keeps the last project list for a short time (the daemon: 3 s), so
// that the 2 s poll of the project stream and repeated list calls read the
// disk at most once per window. Get and Set copy the list, so no caller
// shares the cache's storage. The length of the last stored list survives
// Invalidate: the health answer reports it. Safe from any thread (one
// reader/writer lock).
#ifndef ZARNUD_INTERNAL_PROJECTS_CACHE_H_
#define ZARNUD_INTERNAL_PROJECTS_CACHE_H_

#include <chrono>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/timefmt.h"
#include "zarnud/internal/projects/project.h"

namespace zarnud::projects {

class Cache {
 public:
  explicit Cache(std::chrono::nanoseconds ttl, base::Clock clock = {}) : ttl_(ttl), clock_(std::move(clock)) {}

  // A copy of the list stored under key, while it is not older than the
  // lifetime; none otherwise (an empty stored list is a hit).
  std::optional<std::vector<Project>> Get(const std::string& key) const;
  // Stores a copy of rows under key at the current time.
  void Set(const std::string& key, const std::vector<Project>& rows);
  // The length of the last stored list, and whether one was ever stored.
  std::pair<int, bool> Count() const;
  // Forgets the list; Count stays.
  void Invalidate();

 private:
  mutable std::shared_mutex mu_;
  std::optional<std::vector<Project>> projects_;
  std::string root_dir_;
  base::Time cached_at_;
  std::chrono::nanoseconds ttl_;
  base::Clock clock_;
  int last_count_ = 0;
  bool has_last_count_ = false;
};

}  // namespace zarnud::projects

#endif  // ZARNUD_INTERNAL_PROJECTS_CACHE_H_
