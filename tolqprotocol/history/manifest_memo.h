// What one process has computed from snapshot manifests it has read and
// verified, kept across read sessions so that a commit does not repeat the
// work of the commit before it. Every entry is a pure function of inputs
// named by their SHA-256, so it can never be stale: the bytes of a manifest
// are fixed by its digest, and the bytes of a delta record by the digest its
// file name carries. Nothing here stands in for reading: callers still read
// and verify every file they would read without it (a record is still read
// and hashed, an anchor still read and compared with its digest), and only
// skip the decoding, rebuilding and encoding whose result those checks fix.
//
// One entry per manifest digest, which may hold:
//   the stored bytes rebuilt along a chain of delta records, with the key of
//     that chain (snapshot_resolver.cpp folds the anchor's digest and every
//     record's into it), so that bytes are only handed out for the very
//     files they were rebuilt from;
//   the decoded manifest, and whether it passed Validate;
//   the checks its bytes passed (preflight, delta eligibility).
//
// The memo holds at most kManifestMemoBytes of memory, whatever the number
// of packages. A manifest stored on a base supersedes that base; when room
// is needed the superseded entries go first, then the others, each the
// least recently used first (a lookup that finds what it asks for is a
// use). So the latest manifest of each package in use stays while those its
// commits replaced make way. The bytes of the levels a resolution rebuilt
// below the manifest it was asked for are kept as superseded from the
// start, in room no other entry needs, for a read further down the same
// history. A part that would make its entry larger than the bound is not
// kept.
//
// Memory is counted as the process holds it, not as the manifest's encoding:
// every heap block the memo holds or shares (the list and index nodes of an
// entry, its digest and chain key, the bytes' string and its buffer, the
// manifest's object, its schema string, its files' storage and every path
// and digest held outside its string), each at the string's or vector's
// capacity rather than its length, and each block at the size glibc's
// allocator takes for it on a 64-bit system: the request plus an 8-byte
// header, rounded up to 16 bytes, at least 32. Blocks shared with a caller
// are counted whole, as the memo keeps them alive.
//
// Safe from several threads.
//
//   if (auto hit = tolq::rebuiltSnapshotMemo(target, chain)) ... *hit is the bytes ...
#ifndef TOLQPROTOCOL_HISTORY_MANIFEST_MEMO_H_
#define TOLQPROTOCOL_HISTORY_MANIFEST_MEMO_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tolqprotocol/history/snapshot_manifest.h"

namespace tolq {

// The bound of the process's memo, in bytes of memory.
inline constexpr int64_t kManifestMemoBytes = 8388608;

// A decoded manifest and whether it passed Validate.
struct DecodedManifestMemo {
  std::shared_ptr<const StorySnapshotManifest> manifest;
  bool validated = false;
};

// A check whose pass depends only on a manifest's bytes.
enum class ManifestCheck {
  kPreflight,      // the manifest-mode preflight (json_preflight.h)
  kDeltaEligible,  // eligibleDeltaManifest of the decoded manifest (snapshot_delta.h)
};

// The memory a manifest's decoding holds, counted as above.
int64_t manifestMemoryBytes(const StorySnapshotManifest& manifest);

// A memo of its own bound; the process has one (processManifestMemo), and
// tests may make more.
class ManifestMemo {
 public:
  explicit ManifestMemo(int64_t limit);
  ManifestMemo(const ManifestMemo&) = delete;
  ManifestMemo& operator=(const ManifestMemo&) = delete;

  // The bytes rebuilt for target along the chain with this key, or null.
  std::shared_ptr<const std::string> rebuilt(std::string_view target, std::string_view chain);
  // Keeps bytes, which hash to target and were rebuilt along that chain.
  void rememberRebuilt(std::string_view target, std::string_view chain, std::shared_ptr<const std::string> bytes);
  // The same for bytes rebuilt on the way to another manifest, which nobody
  // asked for yet: kept as superseded, and only in room that no entry
  // needs; nothing is done for a target with an entry already.
  void rememberRebuiltBelow(std::string_view target, std::string_view chain, std::shared_ptr<const std::string> bytes);

  // The decoding of the manifest bytes with this digest, or a null manifest.
  DecodedManifestMemo decoded(std::string_view digest);
  // Keeps manifest as the decoding of the bytes with this digest; validated
  // records that it passed Validate. A manifest kept already only gains the
  // validated mark.
  void rememberDecoded(std::string_view digest, std::shared_ptr<const StorySnapshotManifest> manifest, bool validated);

  // Whether the manifest bytes with this digest passed check.
  bool passed(ManifestCheck check, std::string_view digest);
  // Records that the manifest bytes with this digest passed check.
  void rememberPassed(ManifestCheck check, std::string_view digest);

  // Marks the manifest with this digest as replaced by one stored on it:
  // its entry becomes the first to go.
  void supersede(std::string_view digest);

  // The memory counted for what is kept, and the number of entries.
  int64_t bytes() const;
  size_t entries() const;

 private:
  struct Entry {
    std::string digest;
    std::string chain;  // with bytes only
    std::shared_ptr<const std::string> bytes;
    std::shared_ptr<const StorySnapshotManifest> manifest;
    bool validated = false;
    bool preflight = false;
    bool eligible = false;
    bool superseded = false;    // in superseded_ rather than order_
    int64_t size = 0;           // the entry's whole count
    int64_t bytes_size = 0;     // of bytes
    int64_t manifest_size = 0;  // of manifest

    // Whether it holds nothing but its digest.
    bool empty() const;
  };
  using Order = std::list<Entry>;

  // The entry for digest, or null.
  Entry* find(std::string_view digest);
  // Makes e the most recent entry, no longer superseded: a lookup that
  // finds what it asks for, or a part kept.
  void touch(Entry& e);
  // The entry for digest, made when missing, made the most recent.
  Entry& useOrMake(std::string_view digest);
  // The memory e holds: its nodes, strings and parts.
  int64_t sizeOf(const Entry& e) const;
  // Counts e, the most recent entry, again and drops others while the memo
  // is over its bound: the superseded ones first, least recent first.
  void settle(Entry& e);
  // Unlinks an entry into dropped_, which the caller frees once it has
  // released the lock.
  void drop(Order::iterator at);

  const int64_t limit_;
  mutable std::mutex mu_;
  Order order_;                                                     // most recent first
  Order superseded_;                                                // most recently used first
  std::map<std::string_view, Order::iterator, std::less<>> index_;  // by Entry::digest, in either list
  Order dropped_;
  int64_t bytes_ = 0;
};

// The process's memo, bounded by kManifestMemoBytes; the functions below
// use it.
ManifestMemo& processManifestMemo();

// processManifestMemo().rebuilt, rememberRebuilt and rememberRebuiltBelow.
std::shared_ptr<const std::string> rebuiltSnapshotMemo(std::string_view target, std::string_view chain);
void rememberRebuiltSnapshot(std::string_view target, std::string_view chain, std::shared_ptr<const std::string> bytes);
void rememberRebuiltBelowSnapshot(std::string_view target, std::string_view chain,
                                  std::shared_ptr<const std::string> bytes);

// processManifestMemo().decoded and rememberDecoded.
DecodedManifestMemo decodedManifestMemo(std::string_view digest);
void rememberDecodedManifest(std::string_view digest, std::shared_ptr<const StorySnapshotManifest> manifest,
                             bool validated);

// processManifestMemo().passed and rememberPassed.
bool manifestCheckMemo(ManifestCheck check, std::string_view digest);
void rememberManifestCheck(ManifestCheck check, std::string_view digest);

// processManifestMemo().supersede.
void supersedeManifestMemo(std::string_view digest);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_MANIFEST_MEMO_H_
