// Registry keeps every job record in memory: at most one analysis queued or
// running per story package, newest-first listings of copies, and eviction
// of the oldest finished jobs past 1,000. Safe from any thread; a change
// given to Update runs under the write lock and must not call back in.
#ifndef ZARNUD_INTERNAL_JOBS_REGISTRY_H_
#define ZARNUD_INTERNAL_JOBS_REGISTRY_H_

#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "zarnud/internal/jobs/job.h"

namespace zarnud::jobs {

// The number of jobs above which finished jobs are evicted.
inline constexpr size_t kMaxJobs = 1000;

class Registry {
 public:
  // Stores job under its id (replacing one with the same id), then evicts.
  void Add(Job job);
  // Stores job unless it is an "analyze" job and an analysis of the same
  // package (byte for byte) is queued or running: then answers that one.
  std::optional<Job> AddUnlessAnalysing(Job job);
  std::optional<Job> Get(const std::string& id) const;
  // Newest first: later creation first, equal times by ascending id.
  std::vector<Job> List() const;
  std::vector<Job> ListByProject(const std::string& project_path) const;
  // Runs change on the stored record; nothing for an unknown id.
  void Update(const std::string& id, const std::function<void(Job&)>& change);
  // Jobs queued or running.
  int ActiveCount() const;

 private:
  void evictLocked();

  mutable std::shared_mutex mu_;
  std::map<std::string, Job> jobs_;
};

}  // namespace zarnud::jobs

#endif  // ZARNUD_INTERNAL_JOBS_REGISTRY_H_
