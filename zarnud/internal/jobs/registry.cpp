/*
 * Keeps jobs in a map keyed by id behind one shared mutex: readers take it shared and hand out
 * copies, writers take it exclusively. Both ways of adding end in evictLocked, which drops
 * finished jobs once the map is over its limit. Listings copy under the lock and sort after
 * releasing it.
 */
#include "zarnud/internal/jobs/registry.h"

#include <algorithm>
#include <mutex>

namespace zarnud::jobs {

namespace {

bool newerFirst(const Job& a, const Job& b) {
  int c = base::Compare(a.CreatedAt, b.CreatedAt);
  if (c != 0) return c > 0;
  return a.ID < b.ID;
}

bool olderFirst(const Job& a, const Job& b) {
  int c = base::Compare(a.CreatedAt, b.CreatedAt);
  if (c != 0) return c < 0;
  return a.ID < b.ID;
}

bool active(const Job& j) { return j.Status == kQueued || j.Status == kRunning; }

}  // namespace

// The caller holds mu_ exclusively. Unfinished jobs are left alone, so the map can stay above the
// limit: with 1,003 jobs of which 2 are finished, excess is 3 but only those 2 go.
void Registry::evictLocked() {
  if (jobs_.size() <= kMaxJobs) return;
  std::vector<const Job*> done;
  for (const auto& [id, j] : jobs_) {
    if (IsTerminal(j.Status)) done.push_back(&j);
  }
  std::sort(done.begin(), done.end(), [](const Job* a, const Job* b) { return olderFirst(*a, *b); });
  size_t excess = jobs_.size() - kMaxJobs;
  // Ids are copied out so that erase is not handed a reference into the record it destroys.
  std::vector<std::string> ids;
  for (size_t i = 0; i < excess && i < done.size(); i++) ids.push_back(done[i]->ID);
  for (const std::string& id : ids) jobs_.erase(id);
}

void Registry::Add(Job job) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  // Copied first, because the move below may leave job.ID empty.
  std::string id = job.ID;
  jobs_[id] = std::move(job);
  evictLocked();
}

std::optional<Job> Registry::AddUnlessAnalysing(Job job) {
  // One exclusive lock spans the search and the insert, so two callers cannot both find no active
  // analysis and both store one.
  std::unique_lock<std::shared_mutex> lock(mu_);
  if (job.Type == "analyze") {
    for (const auto& [id, j] : jobs_) {
      if (j.Type == "analyze" && j.ProjectPath == job.ProjectPath && active(j)) return j;
    }
  }
  std::string id = job.ID;
  jobs_[id] = std::move(job);
  evictLocked();
  return std::nullopt;
}

std::optional<Job> Registry::Get(const std::string& id) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second;
}

std::vector<Job> Registry::List() const {
  std::vector<Job> out;
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    for (const auto& [id, j] : jobs_) out.push_back(j);
  }
  std::sort(out.begin(), out.end(), newerFirst);
  return out;
}

std::vector<Job> Registry::ListByProject(const std::string& project_path) const {
  std::vector<Job> out;
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    for (const auto& [id, j] : jobs_) {
      if (j.ProjectPath == project_path) out.push_back(j);
    }
  }
  std::sort(out.begin(), out.end(), newerFirst);
  return out;
}

void Registry::Update(const std::string& id, const std::function<void(Job&)>& change) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  auto it = jobs_.find(id);
  // Nothing is evicted here: a job that finishes through change stays at least until a later add.
  if (it != jobs_.end()) change(it->second);
}

int Registry::ActiveCount() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  int n = 0;
  for (const auto& [id, j] : jobs_) n += active(j) ? 1 : 0;
  return n;
}

}  // namespace zarnud::jobs
