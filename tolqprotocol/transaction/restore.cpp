/*
 * Returns a story package to an earlier committed snapshot by adding a new change to the ledger,
 * keeping the later history. A preview compares the last change's snapshot with the wanted one and
 * can give a token that carries both sequence numbers and the target snapshot. The commit path
 * decodes the token and repeats the checks under the exclusive lock, since the package may have
 * moved on meanwhile. It then stages an intent, publishes the files, writes the ledger and removes
 * the intent, an order that recovery relies on when the process stops between two steps.
 */
#include "tolqprotocol/transaction/restore.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/encoding.h"
#include "base/format.h"
#include "base/sha256.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/served_check.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/received_links.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/commit_shape.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/intent.h"
#include "tolqprotocol/transaction/ledger_actions.h"
#include "tolqprotocol/transaction/publish.h"
#include "tolqprotocol/transaction/recovery.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

const jsonx::RecordDesc& StoryRestoreFileState::JsonFields() {
  using S = StoryRestoreFileState;
  // Built on the first call and kept for the life of the process; initialisation of a local static
  // is thread-safe, so concurrent first calls share one table.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("present", &S::present),
      jsonx::Field("digest", &S::digest),
      jsonx::Field("size", &S::size),
  });
  return *d;
}

const jsonx::RecordDesc& StoryRestoreDifference::JsonFields() {
  using S = StoryRestoreDifference;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("path", &S::path),
      jsonx::Field("current", &S::current),
      jsonx::Field("restored", &S::restored),
  });
  return *d;
}

namespace {

// The token's payload.
struct RestoreChoicePayload {
  int64_t base = 0;                  // "base"
  int64_t target = 0;                // "target"
  LedgerSnapshotReference snapshot;  // "snapshot"

  static const jsonx::RecordDesc& JsonFields() {
    using S = RestoreChoicePayload;
    // Token marshals with this table and parseStoryRestoreChoice unmarshals with it, so renaming a
    // field would break tokens already handed out.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("base", &S::base),
        jsonx::Field("target", &S::target),
        jsonx::Field("snapshot", &S::snapshot),
    });
    return *d;
  }
};

base::Error earlierStateNeeded() {
  return base::Errorf("%w: restore needs an earlier committed story state", ErrNotConform());
}

base::Error invalidToken() { return base::Errorf("%w: invalid story restore token", ErrNotConform()); }

// A token part with its line breaks taken out.
std::string withoutLineBreaks(std::string_view part) {
  // Lets a token that was wrapped when copied still decode. Only CR and LF are dropped; a space
  // stays and is left to the decoder.
  std::string out;
  out.reserve(part.size());
  for (char c : part) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// The length 71 is the 7 characters of "sha256:" plus 64 hex digits. Upper-case digits are
// refused, which keeps one spelling per digest; digests are compared as plain strings later.
bool wellFormedDigest(std::string_view digest) {
  if (digest.size() != 71 || !digest.starts_with("sha256:")) return false;
  return std::all_of(digest.begin() + 7, digest.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The ledger of a restore: present, with at least two changes.
base::Result<Ledger> restoreLedger(const std::string& root) {
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(root);
  if (!ledger.ok()) return ledger.error();
  // Two changes are the least that work: the last one is the present state, and the target must
  // come before it. Callers therefore use changes.back() without testing for an empty list.
  if (!ledger->has_value() || (*ledger)->changes.size() < 2) return earlierStateNeeded();
  return std::move(**ledger);
}

std::map<std::string, StorySnapshotFile> byPath(const StorySnapshotManifest& m) {
  std::map<std::string, StorySnapshotFile> out;
  // A manifest without a file list gives an empty map, and of two entries with the same path the
  // later one wins.
  if (m.files) {
    for (const StorySnapshotFile& f : *m.files) out[f.path] = f;
  }
  return out;
}

}  // namespace

// The form is the base64url of the JSON payload, a dot, and the base64url of the SHA-256 of the
// JSON bytes, so the parser can check the hash before it reads a field. The result is empty when
// present_ is false or the payload cannot be marshalled.
std::string StoryRestorePreview::Token() const {
  if (!present_) return "";
  RestoreChoicePayload choice{base_seq_, target_seq_, target_ref_};
  base::Result<std::string> payload = jsonx::Marshal(choice);
  if (!payload.ok()) return "";
  const base::Sha256Digest hash = base::Sha256Bytes(*payload);
  return base::Base64URLEncode(*payload) + "." +
         base::Base64URLEncode(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
}

// The pointer refers into ledger and is valid only while that object lives with its changes
// unaltered. Actions and outcomes take numbers from the same sequence: if a restore was recorded
// as action 7, change 8 and outcome 9, a target of 8 is found once a later change is the head,
// while 7 names no change and is refused.
base::Result<const LedgerChange*> findRestoreTarget(const Ledger& ledger, int64_t target, const LedgerChange& head) {
  if (target < head.seq) {
    for (const LedgerChange& c : ledger.changes) {
      if (c.seq == target) return &c;
    }
  }
  return base::Errorf("%w: restore target is not an earlier committed change", ErrNotConform());
}

std::vector<StoryRestoreDifference> storyRestoreDifferences(const std::map<std::string, StorySnapshotFile>& head,
                                                            const std::map<std::string, StorySnapshotFile>& target) {
  // Collecting from both sides catches files that one snapshot lacks, and the set gives each path
  // once, in sorted order.
  std::set<std::string> paths;
  for (const auto& [p, f] : head) paths.insert(p);
  for (const auto& [p, f] : target) paths.insert(p);
  // A path the snapshot lacks gets the default state, so a file added or removed between the two
  // snapshots shows up as a difference in present.
  auto state = [](const std::map<std::string, StorySnapshotFile>& m, const std::string& p) {
    auto it = m.find(p);
    if (it == m.end()) return StoryRestoreFileState{};
    return StoryRestoreFileState{true, it->second.digest, it->second.size};
  };
  std::vector<StoryRestoreDifference> out;
  for (const std::string& p : paths) {
    StoryRestoreDifference d{p, state(head, p), state(target, p)};
    if (d.current.present != d.restored.present || d.current.digest != d.restored.digest ||
        d.current.size != d.restored.size) {
      out.push_back(std::move(d));
    }
  }
  return out;
}

base::Result<StoryRestoreChoice> parseStoryRestoreChoice(std::string_view token) {
  // The base64url alphabet has no dot, so the first one is the separator.
  const size_t dot = token.find('.');
  if (dot == std::string_view::npos) return invalidToken();
  base::Result<std::string> payload = base::Base64URLDecode(withoutLineBreaks(token.substr(0, dot)));
  base::Result<std::string> hash = base::Base64URLDecode(withoutLineBreaks(token.substr(dot + 1)));
  // A SHA-256 digest is 32 bytes. The length has to be settled here, because std::equal below
  // reads as many bytes from hash as want holds.
  if (!payload.ok() || !hash.ok() || hash->size() != 32) return invalidToken();
  const base::Sha256Digest want = base::Sha256Bytes(*payload);
  if (!std::equal(want.begin(), want.end(), reinterpret_cast<const uint8_t*>(hash->data()))) return invalidToken();
  RestoreChoicePayload choice;
  if (jsonx::Unmarshal(*payload, &choice)) return invalidToken();
  // Target 3 with base 8 passes; 8 with 8 does not. The base is thus at least 2, so a token cannot
  // carry the 0 that switches off the base check in restoreCommittedStoryDataAtBase.
  if (choice.target <= 0 || choice.target >= choice.base || choice.snapshot.path.empty()) return invalidToken();
  if (!wellFormedDigest(choice.snapshot.digest)) return invalidToken();
  return StoryRestoreChoice{choice.base, choice.target, choice.snapshot.path, choice.snapshot.digest};
}

base::Result<StoryRestorePreview> PreviewStoryRestore(const base::Context& ctx, const std::string& path,
                                                      int64_t target) {
  base::Result<std::string> root = resolveStoryPackageRoot(path);
  if (!root.ok()) return root.error();
  // Held until the return, so the ledger, the served files and both manifests are read as one
  // state. Nothing is held between preview and commit, which is why the commit checks again.
  base::Result<std::unique_ptr<StoryLock>> lock = acquireStoryReadLockRecovered(ctx, *root);
  if (!lock.ok()) return lock.error();
  StoryReadSession session(**lock);
  base::Result<Ledger> ledger = restoreLedger(*root);
  if (!ledger.ok()) return ledger.error();
  const LedgerChange& head = ledger->changes.back();
  // The differences below come from the manifests alone; they describe what a restore would change
  // on disk only if the served files equal the last change's snapshot.
  if (base::Error err =
          checkStoryDataAgainstSnapshotLocked(ctx, *root, &session, head.snapshot.path, head.snapshot.digest)) {
    return err;
  }
  base::Result<const LedgerChange*> found = findRestoreTarget(*ledger, target, head);
  if (!found.ok()) return found.error();
  // Without the session's caches, so that every blob is hashed again.
  base::Result<std::shared_ptr<const StorySnapshotManifest>> head_manifest =
      verifyStorySnapshotLocked(ctx, *root, nullptr, head.snapshot.path, head.snapshot.digest);
  if (!head_manifest.ok()) return head_manifest.error();
  base::Result<std::shared_ptr<const StorySnapshotManifest>> target_manifest =
      verifyStorySnapshotLocked(ctx, *root, nullptr, (*found)->snapshot.path, (*found)->snapshot.digest);
  if (!target_manifest.ok()) return target_manifest.error();
  return StoryRestorePreview(*root, head.seq, target, (*found)->snapshot,
                             storyRestoreDifferences(byPath(**head_manifest), byPath(**target_manifest)));
}

base::Result<LedgerChange> CommitStoryRestoreChoice(const base::Context& ctx, const std::string& path,
                                                    std::string_view token, const std::string& actor,
                                                    const std::string& at, const std::string& change_id) {
  base::Result<StoryRestoreChoice> choice = parseStoryRestoreChoice(token);
  if (!choice.ok()) return choice.error();
  base::Result<std::string> root = resolveStoryPackageRoot(path);
  if (!root.ok()) return root.error();
  // A folder without a ledger (a token handed in with another folder) has
  // nothing to restore; it is refused before the lock, whose file would
  // otherwise be left in it.
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(*root);
  // An unreadable ledger or a pending transaction goes on to the locked path, where recovery and a
  // second read decide. This look is taken without the lock, so it serves only to refuse early.
  if (ledger.ok() && !ledger->has_value() && !storyTransactionsPending(*root)) return earlierStateNeeded();
  return restoreCommittedStoryDataAtBase(ctx, *root, choice->target, actor, at, change_id, choice->base,
                                         choice->snapshot_path, choice->snapshot_digest);
}

// With expected_base 0 and both expected strings empty, the comparisons with a preview are skipped
// and target alone selects the state.
base::Result<LedgerChange> restoreCommittedStoryDataAtBase(const base::Context& ctx, const std::string& root,
                                                           int64_t target, const std::string& actor,
                                                           const std::string& at, const std::string& change_id,
                                                           int64_t expected_base, std::string_view expected_path,
                                                           std::string_view expected_digest) {
  base::Result<std::unique_ptr<StoryLock>> taken = AcquireStoryLock(ctx, root, StoryLockMode::kExclusive);
  if (!taken.ok()) return taken.error();
  std::unique_ptr<StoryLock> lock = std::move(*taken);  // released on every way out
  StoryReadSession session(*lock);
  // A link where the restore (or the recovery before it) writes would take
  // its files out of the package: refused before anything is written.
  if (base::Error err = checkWrittenFolderLinks(root)) return err;
  // Has to precede the ledger read: recovery settles whether an interrupted change landed, and
  // with it what the served files should hold.
  if (base::Error err = recoverPendingStoryTransactionsLocked(ctx, root, &session)) return err;
  base::Result<Ledger> ledger = restoreLedger(root);
  if (!ledger.ok()) return ledger.error();
  const LedgerChange head = ledger->changes.back();
  // With a token for base 8 and a ledger that now ends with change 11, the differences previewed
  // would not be the ones applied, so the restore is refused.
  if (expected_base != 0 && expected_base != head.seq) {
    return base::Errorf("%w: restore preview base changed from sequence %d to %d", ErrChanged(), expected_base,
                        head.seq);
  }
  // An outside edit of a served file is refused here, before publication could overwrite it.
  if (base::Error err =
          checkStoryDataAgainstSnapshotLocked(ctx, root, &session, head.snapshot.path, head.snapshot.digest)) {
    return err;
  }
  base::Result<const LedgerChange*> found = findRestoreTarget(*ledger, target, head);
  if (!found.ok()) return found.error();
  const LedgerChange target_change = **found;
  // One non-empty value is enough to have both compared, so a caller gives both or neither.
  if ((!expected_path.empty() || !expected_digest.empty()) &&
      (expected_path != target_change.snapshot.path || expected_digest != target_change.snapshot.digest)) {
    return base::Errorf("%w: restore target differs from preview", ErrChanged());
  }
  // Verified before anything is staged, so that a damaged target snapshot is found while there is
  // still nothing to roll back.
  base::Result<std::shared_ptr<const StorySnapshotManifest>> verified =
      verifyStorySnapshotLocked(ctx, root, &session, target_change.snapshot.path, target_change.snapshot.digest);
  if (!verified.ok()) return verified.error();

  // m is the last sequence number in use. If the next free number is 7, m is 6, and the restore
  // takes 7 for its action, 8 for its change and 9 for its outcome, which refer to one another by
  // these numbers.
  const int64_t m = nextStorySequence(*ledger) - 1;
  LedgerAction action;
  action.seq = m + 1;
  action.at = at;
  action.actor = actor;
  action.actor_type = "person";
  action.kind = "restore";
  action.target = LedgerActionTarget{"change", target_change.id};
  LedgerChange change;
  change.seq = m + 2;
  change.id = change_id;
  change.at = at;
  change.actor = actor;
  change.kind = "restore";
  // The parent is the present head, not the restored change, so the history goes on from where it
  // stood; the origin is kept in restored_from_seq. The target's snapshot reference is reused as
  // it is.
  change.parent_seq = head.seq;
  change.snapshot = target_change.snapshot;
  change.action_seq = m + 1;
  change.restored_from_seq = target_change.seq;
  LedgerOutcome outcome;
  outcome.seq = m + 3;
  outcome.at = at;
  outcome.action_seq = m + 1;
  outcome.status = "landed";
  outcome.change_seq = m + 2;
  // Built on a copy and validated before the intent is staged, so a ledger that Validate rejects
  // leaves no transaction to recover.
  Ledger next = *ledger;
  next.actions.push_back(action);
  next.changes.push_back(change);
  next.outcomes.push_back(outcome);
  if (base::Error err = next.Validate()) return err;

  StoryTransactionIntent intent;
  intent.schema_version = std::string(kIntentV1);
  intent.change_id = change_id;
  // Recovery compares these fields with the ledger's last change: while that is still the head,
  // files go back to base_snapshot; once it carries change_id, they go forward to target_snapshot.
  intent.base_change_seq = head.seq;
  intent.base_snapshot = head.snapshot;
  intent.target_snapshot = target_change.snapshot;
  intent.action_seq = m + 1;
  // Has to come before the served files change, since recovery finds an interrupted restore only
  // by its intent.
  if (base::Error err = stageStoryTransactionIntent(ctx, root, &session, intent)) return err;
  if (base::Error err = appendStoryRestoreActionLocked(ctx, root, &session, intent, action)) return err;
  // The served files change before the ledger gains the new change. After a failure here the
  // ledger still ends with head, so a waiting intent is rolled back.
  if (base::Error err = publishStorySnapshotTarget(ctx, root, &session, head.snapshot.path, head.snapshot.digest,
                                                   change.snapshot.path, change.snapshot.digest)) {
    return err;
  }
  if (base::Error err = writeStoryLedgerCommit(ctx, root, &session, next)) {
    // A ledger that was renamed into place before the failure ends with
    // the restore: it has landed.
    if (auto landed = finishLandedAfterError(ctx, root, &session, intent, change, false)) return *landed;
    return err;
  }
  if (base::Error err = removeStoryTransactionIntent(root, change_id)) {
    // The ledger ends with the restore; the intent waits for the next
    // holder, whose recovery finds the change landed.
    return *finishLandedAfterError(ctx, root, &session, intent, change, true);
  }
  return change;
}

}  // namespace tolq
