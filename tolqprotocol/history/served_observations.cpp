#include "tolqprotocol/history/served_observations.h"

#include <functional>
#include <utility>

#include "base/context.h"
#include "tolqprotocol/history/worker_pool.h"

namespace tolq {

namespace {

// Below this many records the shards are freed on the destroying thread:
// starting workers would cost more than it saves.
constexpr size_t kParallelFreeRecords = 4096;

// From this many records a batch fills its shards on the worker pool.
constexpr size_t kParallelRecords = 1024;

}  // namespace

ServedObservations::~ServedObservations() {
  // A read session of a large package holds one record per served file;
  // freeing them one node at a time on the holder's thread is a visible
  // part of every commit's end. No other thread uses the record now.
  size_t records = 0;
  for (const shard& s : shards_) records += s.observed.size();
  if (records < kParallelFreeRecords) return;
  (void)forEachConcurrently(base::Background(), static_cast<int64_t>(kShards),
                            [this](int64_t i) { shards_[static_cast<size_t>(i)].observed.clear(); });
}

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
  return it->second;
}

void ServedObservations::recordObserved(std::string_view rel, ServedObservation observation) {
  shard& s = shardOf(rel);
  // The key is built before the lock is taken, so the hold covers the tree
  // walk alone.
  std::string key(rel);
  std::lock_guard lock(s.mu);
  auto it = s.observed.find(rel);
  if (it == s.observed.end()) {
    s.observed.emplace(std::move(key), std::move(observation));
  } else {
    it->second = std::move(observation);
  }
}

void ServedObservations::recordAll(std::vector<Record> records) {
  // Each shard's records keep their order, so a later record of a path
  // still replaces an earlier one.
  std::vector<Record*> by_shard[kShards];
  for (Record& r : records) by_shard[shardIndex(r.rel)].push_back(&r);
  auto fill = [&](int64_t i) {
    shard& s = shards_[static_cast<size_t>(i)];
    std::lock_guard lock(s.mu);
    for (Record* r : by_shard[i]) {
      auto it = s.observed.lower_bound(r->rel);
      if (it != s.observed.end() && it->first == r->rel) {
        it->second = std::move(r->observation);
      } else {
        s.observed.emplace_hint(it, std::string(r->rel), std::move(r->observation));
      }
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
    out.insert(s.observed.begin(), s.observed.end());
  }
  return out;
}

std::map<std::string, ServedObservation> ServedObservations::takeObserved() {
  std::map<std::string, ServedObservation> out;
  for (shard& s : shards_) {
    std::lock_guard lock(s.mu);
    out.merge(s.observed);  // moves the nodes; the shards hold distinct paths
  }
  return out;
}

}  // namespace tolq
