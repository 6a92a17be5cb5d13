// Counting points of the story-reading and story-committing code: files read,
// digested, listed and synced, history objects written, snapshots resolved,
// cache sizes. They report to a process-wide StoryCostRecord when a
// measuring hook has installed one; no program installs one, and then every
// counting call returns at once, takes no lock and changes nothing. Safe from
// several threads.
//
//   tolq::countStoryCost(tolq::StoryCost::kDirectoryListing, dir);
//   tolq::countStoryRead("story/scene/scene_01.../scene.json");
#ifndef TOLQPROTOCOL_STORE_READCOST_H_
#define TOLQPROTOCOL_STORE_READCOST_H_

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolq {

// What a counting point counts.
enum class StoryCost : int {
  kServedFileHash = 0,  // counted per name too
  kStoryRead = 1,
  kHistoryRead = 2,  // counted per name too
  kHistoryObjectWrite = 3,
  kSourceEvidenceCheck = 4,
  kSceneSourcePreparation = 5,
  kCommitValidation = 6,
  kFileSync = 7,       // also a flush event with the name
  kStagedSync = 8,     // also a flush event with the name
  kIntentRemoval = 9,  // also a flush event with the name
  kDirectoryListing = 10,
  kManifestDecode = 11,
  kManifestRetireScan = 12,
  kSnapshotResolution = 13,
  kSnapshotRebuild = 14,  // a manifest rebuilt from its base and a delta record
};
inline constexpr int kStoryCostKinds = 15;

// The counts of one measured run. Thread-safe.
class StoryCostRecord {
 public:
  // Counts one event (all recording goes through the counting points).
  void Add(StoryCost kind, std::string_view name);
  void RaiseLogicalCache(int64_t bytes, int64_t entries);
  void AddDuplicateFullBytes(int64_t delta);

  // Events of a kind so far.
  int64_t Count(StoryCost kind) const;
  // Events of a per-name kind (served-file hash, history read) for name.
  int64_t CountFor(StoryCost kind, std::string_view name) const;
  // The names of the flush events (file syncs, staged syncs, intent
  // removals), in order.
  std::vector<std::string> Flushes() const;
  // The high-water marks of the manifest cache: encoded bytes and entries.
  std::pair<int64_t, int64_t> LogicalCacheHigh() const;
  // The sum of the duplicate-full-bytes deltas.
  int64_t DuplicateFullBytes() const;

 private:
  mutable std::mutex mu_;
  std::array<int64_t, kStoryCostKinds> counts_{};
  std::map<std::string, int64_t, std::less<>> hashes_;
  std::map<std::string, int64_t, std::less<>> history_reads_;
  std::vector<std::string> flushes_;
  int64_t logical_bytes_high_ = 0;
  int64_t logical_entries_high_ = 0;
  int64_t duplicate_full_bytes_ = 0;
};

// Makes record the process's cost record (null removes it). For measuring
// hooks and tests; record must outlive its installation.
void InstallStoryCostRecord(StoryCostRecord* record);

// One event of kind under name.
void countStoryCost(StoryCost kind, std::string_view name);
// A read of a package file: a history read for a path below "history/",
// else a story read.
void countStoryRead(std::string_view path);
// One resolution of the snapshot with this digest.
void countSnapshotResolution(std::string_view digest);
// Raises the manifest cache's high-water marks to bytes and entries.
void countLogicalCache(int64_t bytes, int64_t entries);
// Adds delta to the bytes of full manifests kept beside their deltas.
void countDuplicateFullBytes(int64_t delta);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_READCOST_H_
