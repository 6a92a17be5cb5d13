/*
 * Tallies storage events for one measured run. The free counting functions load one process-wide
 * pointer and return if it is null; otherwise they hand the event to the record, whose methods
 * take its mutex around each access to the tallies. The release store at installation pairs with
 * the acquire loads, so a thread that sees a record also sees it fully built.
 */
#include "tolqprotocol/store/readcost.h"

#include <algorithm>
#include <atomic>

namespace tolq {

namespace {

std::atomic<StoryCostRecord*> installed{nullptr};

size_t Index(StoryCost kind) { return static_cast<size_t>(kind); }

bool IsFlush(StoryCost kind) {
  return kind == StoryCost::kFileSync || kind == StoryCost::kStagedSync || kind == StoryCost::kIntentRemoval;
}

}  // namespace

void StoryCostRecord::Add(StoryCost kind, std::string_view name) {
  // The cast to size_t turns a negative kind into a huge index, so this one comparison drops
  // values below and above the enum.
  if (Index(kind) >= counts_.size()) return;
  std::lock_guard lock(mu_);
  ++counts_[Index(kind)];
  if (kind == StoryCost::kServedFileHash) ++hashes_[std::string(name)];
  if (kind == StoryCost::kHistoryRead) ++history_reads_[std::string(name)];
  // Names are kept in the order the lock was taken, repeats included.
  if (IsFlush(kind)) flushes_.emplace_back(name);
}

void StoryCostRecord::RaiseLogicalCache(int64_t bytes, int64_t entries) {
  std::lock_guard lock(mu_);
  // The two marks rise independently: calls with (100, 2) and then (80, 5) leave (100, 5), a pair
  // that never occurred together.
  logical_bytes_high_ = std::max(logical_bytes_high_, bytes);
  logical_entries_high_ = std::max(logical_entries_high_, entries);
}

void StoryCostRecord::AddDuplicateFullBytes(int64_t delta) {
  std::lock_guard lock(mu_);
  // A negative delta lowers the sum.
  duplicate_full_bytes_ += delta;
}

int64_t StoryCostRecord::Count(StoryCost kind) const {
  if (Index(kind) >= counts_.size()) return 0;
  std::lock_guard lock(mu_);
  return counts_[Index(kind)];
}

int64_t StoryCostRecord::CountFor(StoryCost kind, std::string_view name) const {
  if (kind != StoryCost::kServedFileHash && kind != StoryCost::kHistoryRead) return 0;
  std::lock_guard lock(mu_);
  // Both maps have the same type, so this binds a reference and copies nothing; their transparent
  // comparator lets find take the string_view as it is.
  const auto& by_name = kind == StoryCost::kServedFileHash ? hashes_ : history_reads_;
  auto it = by_name.find(name);
  return it == by_name.end() ? 0 : it->second;
}

std::vector<std::string> StoryCostRecord::Flushes() const {
  std::lock_guard lock(mu_);
  return flushes_;
}

std::pair<int64_t, int64_t> StoryCostRecord::LogicalCacheHigh() const {
  std::lock_guard lock(mu_);
  return {logical_bytes_high_, logical_entries_high_};
}

int64_t StoryCostRecord::DuplicateFullBytes() const {
  std::lock_guard lock(mu_);
  return duplicate_full_bytes_;
}

// The record is not owned here. A counting call that loaded the old pointer may still be using it
// after null is stored, so let such calls finish before destroying the record.
void InstallStoryCostRecord(StoryCostRecord* record) { installed.store(record, std::memory_order_release); }

void countStoryCost(StoryCost kind, std::string_view name) {
  StoryCostRecord* record = installed.load(std::memory_order_acquire);
  if (record == nullptr) return;
  record->Add(kind, name);
}

void countStoryRead(std::string_view path) {
  StoryCostRecord* record = installed.load(std::memory_order_acquire);
  if (record == nullptr) return;
  // substr clamps to the path's length, so short paths are fine. The slash is part of the match:
  // "history/a" is a history read, "history2/a" and plain "history" are story reads.
  const bool history = path.substr(0, 8) == "history/";
  record->Add(history ? StoryCost::kHistoryRead : StoryCost::kStoryRead, path);
}

void countSnapshotResolution(std::string_view digest) {
  StoryCostRecord* record = installed.load(std::memory_order_acquire);
  if (record == nullptr) return;
  record->Add(StoryCost::kSnapshotResolution, digest);
}

void countLogicalCache(int64_t bytes, int64_t entries) {
  StoryCostRecord* record = installed.load(std::memory_order_acquire);
  if (record == nullptr) return;
  record->RaiseLogicalCache(bytes, entries);
}

void countDuplicateFullBytes(int64_t delta) {
  StoryCostRecord* record = installed.load(std::memory_order_acquire);
  if (record == nullptr) return;
  record->AddDuplicateFullBytes(delta);
}

}  // namespace tolq
