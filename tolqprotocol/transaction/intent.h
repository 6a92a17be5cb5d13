// StoryTransactionIntent is the durable mark of a story transaction in
// progress: the file history/transactions/<change id>.json, staged after the
// target snapshot is stored and before any served file changes, and removed
// only after the ledger names the change. While it exists every holder of
// the package's story-transaction lock recovers it first (recovery.h).
//
// Three versions:
//   "tolq.story-transaction.v1"  a commit without decision, an application
//                                ("accept", "split", "link"; ActionSeq), a
//                                restore (ActionSeq), or the first import
//                                (BaseChangeSeq 0, no base snapshot)
//   "tolq.story-transaction.v2"  a terminal "refuse" or "unresolved"
//                                decision (DecisionSeq, DecisionDigest)
//   "tolq.story-transaction.v3"  a batched decision run (Applications)
// The stored form is the compact jsonx encoding. Plain values; the
// functions are safe from several threads, and staging runs under the
// exclusive lock.
//
//   base::Result<tolq::StoryTransactionIntent> i = tolq::readStoryTransactionIntent(root, id);
//   if (!i.ok()) return i.error();
#ifndef TOLQPROTOCOL_TRANSACTION_INTENT_H_
#define TOLQPROTOCOL_TRANSACTION_INTENT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

class StoryReadSession;

inline constexpr std::string_view kIntentV1 = "tolq.story-transaction.v1";
inline constexpr std::string_view kIntentV2 = "tolq.story-transaction.v2";
inline constexpr std::string_view kIntentV3 = "tolq.story-transaction.v3";

// One change of a batched run; every member is always written.
struct StoryTransactionApplication {
  std::string change_id;             // "changeId"
  int64_t action_seq = 0;            // "actionSeq": the decision this change applies
  LedgerSnapshotReference snapshot;  // "snapshot"
  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const StoryTransactionApplication&) const = default;
};

struct StoryTransactionIntent {
  std::string schema_version;               // "schemaVersion"
  std::string change_id;                    // "changeId": also the file's name
  int64_t base_change_seq = 0;              // "baseChangeSeq": 0 for the first import
  LedgerSnapshotReference base_snapshot;    // "baseSnapshot", omitted when both empty
  LedgerSnapshotReference target_snapshot;  // "targetSnapshot"
  LedgerSnapshotReference
      pre_publication_observation;  // "prePublicationObservation", omitted when both empty; never set
  int64_t action_seq = 0;           // "actionSeq", omitted when 0
  int64_t decision_seq = 0;         // "decisionSeq", omitted when 0
  std::string decision_digest;      // "decisionDigest", omitted when empty
  std::vector<StoryTransactionApplication> applications;  // "applications", omitted when empty

  static const jsonx::RecordDesc& JsonFields();

  // The rules in order, each failure wrapping ErrNotConform(): the general
  // rules ("%w: invalid story transaction intent"), then for v3 only
  // validateStoryTransactionApplications; applications on another version
  // ("%w: only a batched story transaction intent names applications"); a
  // v1 with a decision, or a v2 without base, decision sequence or a
  // well-formed digest, or with an action sequence or an observation ("%w:
  // invalid outcome-less decision intent").
  base::Error Validate() const;

  bool operator==(const StoryTransactionIntent&) const = default;
};

// The batched rules: "%w: invalid batched story transaction intent" for the
// intent as a whole, "%w: invalid batched story application %d" for the
// first bad application (counted from 1).
base::Error validateStoryTransactionApplications(const StoryTransactionIntent& intent);

// Whether path is "history/preimages/sha256/<hex>.json" and digest
// "sha256:<hex>" with the same 64 lowercase hexadecimal digits.
bool validStoryPreimage(std::string_view path, std::string_view digest);

// root/history/transactions/<change id>.json, or "%w: invalid story
// transaction change ID".
base::Result<std::string> storyTransactionIntentPath(const std::string& root, std::string_view change_id);

// Reads, decodes ("%w: decode story transaction intent: %v"), validates and
// checks against its name ("%w: story transaction intent ID differs from
// path") the intent of change_id. The regular-file reader's errors pass
// unchanged.
base::Result<StoryTransactionIntent> readStoryTransactionIntent(const std::string& root, std::string_view change_id);

// Makes root/history/transactions when it is missing, syncing history/ so
// that the new entry is durable before anything is put in it ("tolq:
// create story transaction directory: %w").
base::Error ensureStoryTransactionDirectory(const std::string& root);

// Writes the intent file durably (file and directory synced; the directory
// history/transactions is made, and its parent synced, when absent), so that
// readStoryTransactionIntent returns an equal intent. Needs lock held
// exclusively on root ("%w: story transaction lock is required"). An intent
// file of the same change is replaced.
base::Error stageStoryTransactionIntent(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                        const StoryTransactionIntent& intent);

// stageStoryTransactionIntent in two parts, for a caller that makes other
// files durable meanwhile. The first makes its checks, its encoding and the
// directory as there, and writes and syncs the bytes under a temporary name
// (stageStoryTransactionFile, into ahead's file when it holds one); nothing
// is in the intent's place yet. Safe on a thread other than the lock
// holder's while the holder waits for it.
struct PreparedStoryTransactionIntent {
  std::string path;  // where the intent goes
  StagedStoryTransactionFile file;
};
base::Result<PreparedStoryTransactionIntent> prepareStoryTransactionIntent(
    const base::Context& ctx, const std::string& root, StoryReadSession* session, const StoryTransactionIntent& intent,
    AheadStoryTransactionTemp ahead = AheadStoryTransactionTemp());
// The second renames the prepared file into the intent's place and syncs
// its directory, with stageStoryTransactionIntent's texts.
base::Error publishPreparedStoryTransactionIntent(PreparedStoryTransactionIntent prepared);

// Opens ("tolq: open transaction intent directory: %w") and syncs ("tolq:
// sync transaction intent directory: %w") the directory dir.
base::Error syncTransactionIntentDirectory(const std::string& dir);

// Whether the session belongs to a holding of the story-transaction lock
// held exclusively; the steps that write story data and the
// ledger need it.
bool holdsStoryLockExclusively(const StoryReadSession* session);

// "%w: story transaction lock is required" wrapping ErrNotConform().
base::Error storyLockRequired();

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_INTENT_H_
