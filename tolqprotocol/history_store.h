// The history object store under a package's history/ directory: immutable
// objects named by the SHA-256 of their exact bytes. A blob is the bytes of
// one served story file; a snapshot is a manifest's stored form
// (snapshot_manifest.h). An object is kept loose, one file per object with
// exactly its bytes, or inside a pack (history_packs.h). Snapshot objects
// are always read through the snapshot resolver, because a manifest may be
// stored only as a delta record (snapshot deltas are not objects of this
// store and have their own directory, history/snapshot-deltas/sha256).
//
//   kind      directory                  loose file name
//   blob      history/blobs/sha256       <hex>
//   snapshot  history/snapshots/sha256   <hex>.json
//
// Digests are "sha256:" and 64 lowercase hexadecimal digits; callers pass
// well-formed digests (the prefix, where present, is stripped to build a
// name). Reads never check a loose blob's digest: every caller compares what
// it receives with what it asked for. Nothing here takes a lock; commits
// that write objects hold the exclusive story-transaction lock, and the
// functions are safe from several threads.
//
//   if (base::Error err = tolq::writeHistoryObject(root, tolq::HistoryObjectKind::kBlob,
//                                                  digest, bytes, &staged)) return err;
//   base::Result<std::string> b = tolq::readHistoryObject(root, tolq::HistoryObjectKind::kBlob, digest);
#ifndef TOLQPROTOCOL_HISTORY_STORE_H_
#define TOLQPROTOCOL_HISTORY_STORE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace tolq {

class SnapshotReader;
class StagedDirs;
class StoryLock;

// The kinds of history objects.
enum class HistoryObjectKind : int { kBlob = 0, kSnapshot = 1 };

// The largest object a pack holds, and the largest the compaction trigger
// counts: 65,536 bytes.
inline constexpr int64_t kMaxPackedObjectSize = 65536;

// "history/blobs/sha256" or "history/snapshots/sha256".
std::string historyObjectDir(HistoryObjectKind kind);

// The loose file of an object, package-relative: historyObjectDir(kind),
// "/", the digest's hex and, for a snapshot, ".json".
std::string historyObjectPath(HistoryObjectKind kind, std::string_view digest);

// The digest without its "sha256:" prefix (unchanged when it has none).
std::string_view digestHex(std::string_view digest);

// Whether bytes are a Git LFS pointer file: 42 to 1,024 bytes beginning
// with "version https://git-lfs.github.com/spec/v1".
bool isGitLFSPointer(std::string_view bytes);

// "%w: %s" wrapping ErrLFSPointer() with the package-relative path.
base::Error notFetched(std::string_view rel);

// Whether a status query of root/rel that does not follow links says that
// nothing is there (a missing parent counts as missing).
bool packageFileMissing(const std::string& root, std::string_view rel);

// The object's bytes. A snapshot is rebuilt by the snapshot resolver (no
// cache, no cancellation). A blob is read from its loose file; a loose file
// that is a Git LFS pointer not hashing to the digest gives notFetched; a
// missing loose blob is read from the packs (verified there), and when no
// pack holds it the loose read's "missing package file" error is returned.
base::Result<std::string> readHistoryObject(const std::string& root, HistoryObjectKind kind, std::string_view digest);

// The digest and size of an object as stored.
struct HistoryObjectHash {
  std::string digest;
  int64_t size = 0;
};

// Hashes the object as stored: a snapshot's rebuilt bytes; a blob missing
// as a loose file from the packs; otherwise the loose file streamed through
// reader.digest (a missing file gives the reader's error). A loose file that
// hashes differently, is at most 1,024 bytes and is a Git LFS pointer gives
// notFetched. The caller compares the result with what it expects.
base::Result<HistoryObjectHash> hashHistoryObject(SnapshotReader& reader, HistoryObjectKind kind,
                                                  std::string_view digest);

// The stored size without reading content: a snapshot's rebuilt length; a
// blob's loose file size, or its pack entry's size when the loose file is
// missing; otherwise the inspection's error.
base::Result<int64_t> historyObjectSize(const std::string& root, HistoryObjectKind kind, std::string_view digest);

// Stores an object whose digest the caller computed from exactly these
// bytes. When the loose file is missing and a pack holds the digest, nothing
// is written. Otherwise the bytes are published with
// writeImmutableSnapshotFile (immutable_file.h): an existing file must hold
// the same bytes. Directory syncs go into *staged, or happen at once when
// staged is null. Counts one history object write.
base::Error writeHistoryObject(const std::string& root, HistoryObjectKind kind, std::string_view digest,
                               std::string_view bytes, StagedDirs* staged);

// One loose object as listed.
struct StoredHistoryObject {
  HistoryObjectKind kind = HistoryObjectKind::kBlob;
  int64_t size = 0;

  bool operator==(const StoredHistoryObject&) const = default;
};

// Every loose object of the blob and snapshot directories, by digest.
// Entries whose names are not exactly an object's loose name, and entries
// that are not regular files, are skipped; a missing directory is empty.
// Failures: "tolq: list history objects: %w", "tolq: inspect history
// object: %w".
base::Result<std::map<std::string, StoredHistoryObject>> looseHistoryObjects(const std::string& root);

// Whether the loose objects call for compaction: more than 1,024 of them
// hold at most 65,536 bytes each.
bool historyCompactionDue(const std::map<std::string, StoredHistoryObject>& loose);

// Lists the loose objects and, when historyCompactionDue, calls
// compactStoryHistoryLocked under the caller's lock. Every error is
// ignored: a commit's result never depends on compaction.
void compactStoryHistoryIfDue(const base::Context& ctx, const std::string& root, StoryLock* lock);

// Packs small loose objects. Nothing is packed by this build; without an
// exclusive story-transaction lock held on root it fails with "%w: story
// transaction lock is required" (wrapping ErrNotConform()).
base::Error compactStoryHistoryLocked(const base::Context& ctx, const std::string& root, StoryLock* lock);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_STORE_H_
