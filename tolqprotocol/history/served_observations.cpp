#include "tolqprotocol/history/served_observations.h"

#include <functional>
#include <utility>

namespace tolq {

ServedObservations::shard& ServedObservations::shardOf(std::string_view rel) {
  return shards_[std::hash<std::string_view>()(rel) % kShards];
}

const ServedObservations::shard& ServedObservations::shardOf(std::string_view rel) const {
  return shards_[std::hash<std::string_view>()(rel) % kShards];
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
