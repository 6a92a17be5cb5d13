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
// functions are safe from several threads. The object names and file facts
// shared with the packs are in object_names.h, the write in object_write.h;
// this header includes both.
//
//   if (base::Error err = tolq::writeHistoryObject(root, tolq::HistoryObjectKind::kBlob,
//                                                  digest, bytes, &staged)) return err;
//   base::Result<std::string> b = tolq::readHistoryObject(root, tolq::HistoryObjectKind::kBlob, digest);
#ifndef TOLQPROTOCOL_HISTORY_HISTORY_STORE_H_
#define TOLQPROTOCOL_HISTORY_HISTORY_STORE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/history/object_names.h"
#include "tolqprotocol/history/object_write.h"

namespace tolq {

class SnapshotReader;
class StoryLock;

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

// Whether compaction is due, as historyCompactionDue over looseHistoryObjects
// decides, found with less work: the directories are read unsorted, batch
// by batch, no object is queried while 1,024 or fewer loose names were
// read, and the reading ends at the object that makes compaction due, so
// that its cost does not grow with a store far past the threshold. A
// failure to list or query means not due. It only lists and queries, so it
// may run on any thread while the caller holds the lock.
bool storyHistoryCompactionDue(const std::string& root);

// Calls compactStoryHistoryLocked under the caller's lock when
// storyHistoryCompactionDue. Every error is ignored: a commit's result
// never depends on compaction.
void compactStoryHistoryIfDue(const base::Context& ctx, const std::string& root, StoryLock* lock);

// Packs small loose objects. Nothing is packed by this build; without an
// exclusive story-transaction lock held on root it fails with "%w: story
// transaction lock is required" (wrapping ErrNotConform()).
base::Error compactStoryHistoryLocked(const base::Context& ctx, const std::string& root, StoryLock* lock);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_HISTORY_STORE_H_
