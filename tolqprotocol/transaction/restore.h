// Restoring a package's committed story data to an earlier committed change,
// in two steps that may lie in different processes: PreviewStoryRestore
// computes, under the shared story-transaction lock and without changing
// anything, which snapshot paths the restore would add, remove or change,
// and hands out a restore token that fixes the head it saw and the chosen
// target; CommitStoryRestoreChoice takes the token back and, under the
// exclusive lock, records the restore as a new ledger change (an action
// "restore", a change "restore" pointing at the target's manifest, a
// "landed" outcome) provided the head has not moved. Nothing is deleted:
// the ledger only grows.
//
// The token is "<payload>.<hash>", both in unpadded URL-safe base64: the
// payload is the compact JSON {"base":B,"target":T,"snapshot":{"path":P,
// "digest":D}}, the hash its SHA-256. The hash detects damage; it carries
// no key and the token is not secret.
//
// Safe from several threads and processes.
//
//   base::Result<tolq::StoryRestorePreview> p = tolq::PreviewStoryRestore(ctx, root, 3);
//   if (!p.ok()) return p.error();
//   base::Result<tolq::LedgerChange> c =
//       tolq::CommitStoryRestoreChoice(ctx, root, p->Token(), "zarnud", now, change_id);
#ifndef TOLQPROTOCOL_TRANSACTION_RESTORE_H_
#define TOLQPROTOCOL_TRANSACTION_RESTORE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/history/snapshot_manifest.h"
#include "tolqprotocol/ledger/ledger.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// One side of a restore difference.
struct StoryRestoreFileState {
  bool present = false;  // "present": the snapshot holds the path
  std::string digest;    // "digest": empty when absent
  int64_t size = 0;      // "size": 0 when absent

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const StoryRestoreFileState&) const = default;
};

// A snapshot path whose state differs between the head and the target.
struct StoryRestoreDifference {
  std::string path;                // "path"
  StoryRestoreFileState current;   // "current": in the head snapshot
  StoryRestoreFileState restored;  // "restored": in the target snapshot

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const StoryRestoreDifference&) const = default;
};

// What a restore to an earlier change would do. A default-constructed
// preview stands for none: 0, 0, no differences, an empty token.
class StoryRestorePreview {
 public:
  StoryRestorePreview() = default;
  StoryRestorePreview(std::string root, int64_t base_seq, int64_t target_seq, LedgerSnapshotReference target_ref,
                      std::vector<StoryRestoreDifference> differences)
      : present_(true),
        root_(std::move(root)),
        base_seq_(base_seq),
        target_seq_(target_seq),
        target_ref_(std::move(target_ref)),
        differences_(std::move(differences)) {}

  // The resolved package root.
  const std::string& Root() const { return root_; }
  // The head's Seq when the preview was made.
  int64_t CurrentChangeSeq() const { return present_ ? base_seq_ : 0; }
  // The chosen earlier change's Seq.
  int64_t TargetChangeSeq() const { return present_ ? target_seq_ : 0; }
  // The differences, sorted by path.
  std::vector<StoryRestoreDifference> Differences() const {
    if (!present_) return {};
    return differences_;
  }
  // The restore token; empty for none or when the payload cannot be
  // encoded.
  std::string Token() const;

 private:
  bool present_ = false;
  std::string root_;
  int64_t base_seq_ = 0;
  int64_t target_seq_ = 0;
  LedgerSnapshotReference target_ref_;
  std::vector<StoryRestoreDifference> differences_;
};

// The preview of a restore of the package at root to the change whose Seq
// is target. Errors: the root's resolution, the lock's and recovery's, the
// ledger reader's, "%w: restore needs an earlier committed story state"
// (no ledger or fewer than two changes), the head's StoryDataConflict,
// findRestoreTarget's, and the verification of both snapshots (every blob
// hashed again).
base::Result<StoryRestorePreview> PreviewStoryRestore(const base::Context& ctx, const std::string& root,
                                                      int64_t target);

// Reads the token ("%w: invalid story restore token" for any defect, with
// an empty change), resolves root and restores at the token's base with
// its target snapshot expected. A folder without story/ledger.json and
// without waiting transactions is refused with the preview's "%w: restore
// needs an earlier committed story state" before the lock, so that nothing
// is written into it. Under the lock, before the recovery and anything
// else, a symbolic link at or under the folders the package writes is
// refused (checkWrittenFolderLinks, store/received_links.h).
base::Result<LedgerChange> CommitStoryRestoreChoice(const base::Context& ctx, const std::string& root,
                                                    std::string_view token, const std::string& actor,
                                                    const std::string& at, const std::string& change_id);

// The restore under the exclusive lock of the resolved root: recovery, the
// ledger (the same refusal as the preview), the expected base (0: any;
// "%w: restore preview base changed from sequence %d to %d" wrapping
// ErrChanged()), the head's served files, the target, the expected target
// snapshot (both empty: any; "%w: restore target differs from preview"
// wrapping ErrChanged()), the target snapshot verified, the next ledger
// validated; then the intent staged, the action appended, the target
// published, the ledger written and the intent removed. A failure from the
// staging on is returned as it is, the intent left for the next holder;
// a ledger write that failed after its rename, and a failed intent
// removal, report the landed change.
base::Result<LedgerChange> restoreCommittedStoryDataAtBase(const base::Context& ctx, const std::string& root,
                                                           int64_t target, const std::string& actor,
                                                           const std::string& at, const std::string& change_id,
                                                           int64_t expected_base, std::string_view expected_path,
                                                           std::string_view expected_digest);

// The first change of the ledger whose Seq is target, provided target is
// below the head's Seq; else "%w: restore target is not an earlier
// committed change".
base::Result<const LedgerChange*> findRestoreTarget(const Ledger& ledger, int64_t target, const LedgerChange& head);

// Every path present on one side only or with another digest or size,
// sorted by path.
std::vector<StoryRestoreDifference> storyRestoreDifferences(const std::map<std::string, StorySnapshotFile>& head,
                                                            const std::map<std::string, StorySnapshotFile>& target);

// The choice a token carries.
struct StoryRestoreChoice {
  int64_t base = 0;
  int64_t target = 0;
  std::string snapshot_path;
  std::string snapshot_digest;
};

// Reads a token: split at its first "."; both parts strict unpadded
// URL-safe base64 (line breaks inside a part skipped); a 32-byte hash of
// the payload; the payload a choice (exact member names, no repeats,
// unknown members ignored); 0 < target < base; a snapshot path; a digest of
// "sha256:" and 64 lowercase hexadecimal digits. Any defect gives "%w:
// invalid story restore token".
base::Result<StoryRestoreChoice> parseStoryRestoreChoice(std::string_view token);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_RESTORE_H_
