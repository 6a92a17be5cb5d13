#include "tolqprotocol/history/served_observations.h"

#include <functional>
#include <utility>

#include "base/context.h"
#include "tolqprotocol/history/worker_pool.h"

namespace tolq {

namespace {

// From this many records a batch fills its shards on the worker pool.
constexpr size_t kParallelRecords = 1024;

// How far a batch steps on through a shard before it searches instead.
constexpr int kMergeSteps = 8;

}  // namespace

size_t ServedObservations::shardIndex(std::string_view rel) { return std::hash<std::string_view>()(rel) % kShards; }

ServedObservations::shard& ServedObservations::shardOf(std::string_view rel) { return shards_[shardIndex(rel)]; }

const ServedObservations::shard& ServedObservations::shardOf(std::string_view rel) const {
  return shards_[shardIndex(rel)];
}

std::optional<ServedObservation> ServedObservations::observed(std::string_view rel) const {
  const shard& s = shardOf(rel);
  std::lock_guard lock(s.mu);
  auto it = s.observed.find(rel);
  if (it == s.observed.end()) return std::nullopt;
  return ServedObservation{it->second.info, std::string(it->second.digest)};
}

ServedObservations::Observed::iterator ServedObservations::recordAt(shard& s, Observed::iterator it,
                                                                    std::string_view rel, const FileInfo& info,
                                                                    std::string_view digest) {
  if (it != s.observed.end() && it->first == rel) {
    // A digest of the same length reuses the one recorded before.
    it->second.info = info;
    it->second.digest.assign(digest);
    return it;
  }
  return s.observed.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(rel),
                                 std::forward_as_tuple(Entry{info, std::pmr::string(digest, &s.arena)}));
}

void ServedObservations::recordObserved(std::string_view rel, ServedObservation observation) {
  shard& s = shardOf(rel);
  std::lock_guard lock(s.mu);
  recordAt(s, s.observed.lower_bound(rel), rel, observation.info, observation.digest);
}

void ServedObservations::recordAll(std::vector<Record> records) {
  // Each shard's records keep their order, so a later record of a path
  // still replaces an earlier one.
  std::vector<const Record*> by_shard[kShards];
  for (const Record& r : records) by_shard[shardIndex(r.rel)].push_back(&r);
  auto fill = [&](int64_t i) {
    shard& s = shards_[static_cast<size_t>(i)];
    std::lock_guard lock(s.mu);
    // Records of a tree come in path order: each one's place is then found
    // by stepping on from the last one's, a search only after a few steps
    // or a path out of order.
    std::string_view last;
    Observed::iterator at = s.observed.begin();
    for (const Record* r : by_shard[i]) {
      if (r->rel <= last && at != s.observed.begin()) {
        at = s.observed.lower_bound(r->rel);
      } else {
        int steps = 0;
        while (at != s.observed.end() && at->first < r->rel && ++steps <= kMergeSteps) ++at;
        if (at != s.observed.end() && at->first < r->rel) at = s.observed.lower_bound(r->rel);
      }
      at = recordAt(s, at, r->rel, r->info, r->digest);
      last = r->rel;
    }
  };
  if (records.size() < kParallelRecords) {
    for (size_t i = 0; i < kShards; ++i) {
      if (!by_shard[i].empty()) fill(static_cast<int64_t>(i));
    }
    return;
  }
  (void)forEachConcurrently(base::Background(), static_cast<int64_t>(kShards), fill);
}

std::map<std::string, ServedObservation> ServedObservations::observedSnapshot() const {
  std::map<std::string, ServedObservation> out;
  for (const shard& s : shards_) {
    std::lock_guard lock(s.mu);
    for (const auto& [path, e] : s.observed) out.emplace(path, ServedObservation{e.info, std::string(e.digest)});
  }
  return out;
}

std::map<std::string, ServedObservation> ServedObservations::takeObserved() {
  std::map<std::string, ServedObservation> out;
  for (shard& s : shards_) {
    std::lock_guard lock(s.mu);
    for (const auto& [path, e] : s.observed) out.emplace(path, ServedObservation{e.info, std::string(e.digest)});
    s.observed.clear();
    s.arena.release();
  }
  return out;
}

}  // namespace tolq
