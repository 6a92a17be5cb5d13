/*
 * Checks, encodes, stores and reads back the record that marks a story transaction in progress.
 * Writing takes two steps: prepare checks the lock, encodes the record and stages it under a
 * temporary name, then publish moves it into place and syncs the directory; the one-call form runs
 * both in that order. Reading goes the other way, from bytes through decoding and validation to a
 * comparison with the file name. Both directions derive the file name from the change ID, which is
 * checked before it becomes part of a path.
 */
#include "tolqprotocol/transaction/intent.h"

#include <fcntl.h>

#include <set>

#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/store/tempnames.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

using jsonx::Field;
using jsonx::kOmitEmpty;
using jsonx::kOmitZero;

const jsonx::RecordDesc& StoryTransactionApplication::JsonFields() {
  using A = StoryTransactionApplication;
  // Built on the first call, which C++ makes safe between threads, and not deleted, so the
  // reference stays valid even while other statics are destroyed at exit.
  static const auto* d = new jsonx::RecordDesc({
      Field("changeId", &A::change_id),
      Field("actionSeq", &A::action_seq),
      Field("snapshot", &A::snapshot),
  });
  return *d;
}

const jsonx::RecordDesc& StoryTransactionIntent::JsonFields() {
  using I = StoryTransactionIntent;
  // The order here is the order of the members in the stored JSON. The base sequence has no omit
  // flag, so a first import still writes "baseChangeSeq":0 while its empty base snapshot is left
  // out.
  static const auto* d = new jsonx::RecordDesc({
      Field("schemaVersion", &I::schema_version),
      Field("changeId", &I::change_id),
      Field("baseChangeSeq", &I::base_change_seq),
      Field("baseSnapshot", &I::base_snapshot, kOmitZero),
      Field("targetSnapshot", &I::target_snapshot),
      Field("prePublicationObservation", &I::pre_publication_observation, kOmitZero),
      Field("actionSeq", &I::action_seq, kOmitZero),
      Field("decisionSeq", &I::decision_seq, kOmitZero),
      Field("decisionDigest", &I::decision_digest, kOmitEmpty),
      Field("applications", &I::applications, kOmitEmpty),
  });
  return *d;
}

namespace {

// A reference with just one of its two parts set does not count as empty, so it has to pass the
// validity check instead of being taken as absent.
bool emptyRef(const LedgerSnapshotReference& r) { return r.path.empty() && r.digest.empty(); }

bool validRef(const LedgerSnapshotReference& r) { return validV3Snapshot(r.path, r.digest); }

bool generalRulesHold(const StoryTransactionIntent& i) {
  if (i.schema_version != kIntentV1 && i.schema_version != kIntentV2 && i.schema_version != kIntentV3) return false;
  if (!ValidateEntityID(i.change_id, "change_")) return false;
  if (i.base_change_seq < 0) return false;
  // A positive base sequence demands a valid base snapshot. At sequence 0 the snapshot may be
  // absent or valid, but not malformed.
  if (i.base_change_seq > 0 && !validRef(i.base_snapshot)) return false;
  if (i.base_change_seq == 0 && !emptyRef(i.base_snapshot) && !validRef(i.base_snapshot)) return false;
  if (!validRef(i.target_snapshot)) return false;
  if (i.action_seq < 0 || i.decision_seq < 0) return false;
  const LedgerSnapshotReference& pre = i.pre_publication_observation;
  // An observation needs an earlier change to have observed, so even a well-formed one is refused
  // when the base sequence is 0.
  if (!emptyRef(pre) && (i.base_change_seq == 0 || !validStoryPreimage(pre.path, pre.digest))) return false;
  return true;
}

}  // namespace

base::Error StoryTransactionIntent::Validate() const {
  // These rules come first for all three versions, so the checks below can count on a known
  // version, valid references and sequences that are not negative.
  if (!generalRulesHold(*this)) return base::Errorf("%w: invalid story transaction intent", ErrNotConform());
  if (schema_version == kIntentV3) return validateStoryTransactionApplications(*this);
  if (!applications.empty()) {
    return base::Errorf("%w: only a batched story transaction intent names applications", ErrNotConform());
  }
  // Made ahead of the branches because the version 1 and version 2 checks return the same error.
  const base::Error outcome_less = base::Errorf("%w: invalid outcome-less decision intent", ErrNotConform());
  if (schema_version == kIntentV1) {
    if (decision_seq != 0 || !decision_digest.empty()) return outcome_less;
    return base::Error();
  }
  // The length 71 is the 7 characters of "sha256:" plus 64 hexadecimal digits. Negative sequences
  // were refused above, so what the comparisons with zero still catch here is a missing base or
  // decision.
  if (base_change_seq <= 0 || decision_seq <= 0 || decision_digest.size() != 71 || !WellFormedDigest(decision_digest) ||
      action_seq != 0 || !emptyRef(pre_publication_observation)) {
    return outcome_less;
  }
  return base::Error();
}

base::Error validateStoryTransactionApplications(const StoryTransactionIntent& i) {
  // The last application has to repeat the intent's own change ID and target snapshot, so the file
  // is named after the change that ends the batch. The test for an empty list must stay ahead of
  // the back() calls, which are undefined on an empty vector.
  if (i.base_change_seq == 0 || i.action_seq != 0 || i.decision_seq != 0 || !i.decision_digest.empty() ||
      !emptyRef(i.pre_publication_observation) || i.applications.empty() ||
      i.applications.back().change_id != i.change_id || !(i.applications.back().snapshot == i.target_snapshot)) {
    return base::Errorf("%w: invalid batched story transaction intent", ErrNotConform());
  }
  std::set<std::string> seen;
  // The front element exists because an empty list was refused above.
  const int64_t first = i.applications.front().action_seq;
  for (size_t n = 0; n < i.applications.size(); ++n) {
    const StoryTransactionApplication& a = i.applications[n];
    // Sequences must run without a gap from the first one: starting at 20, the third application
    // (n = 2) must have 22, and 23 is refused. The insertion into seen doubles as the duplicate
    // test, since its second member is false when the ID is already there.
    const bool ok = ValidateEntityID(a.change_id, "change_") && seen.insert(a.change_id).second &&
                    validRef(a.snapshot) && a.action_seq > 0 && a.action_seq == first + static_cast<int64_t>(n);
    if (!ok) {
      // n counts from 0 and the message from 1, so n = 2 is reported as application 3.
      return base::Errorf("%w: invalid batched story application %d", ErrNotConform(), static_cast<int64_t>(n + 1));
    }
  }
  return base::Error();
}

bool validStoryPreimage(std::string_view path, std::string_view digest) {
  constexpr std::string_view kPrefix = "history/preimages/sha256/";
  constexpr std::string_view kSuffix = ".json";
  if (digest.size() != 71 || !WellFormedDigest(digest)) return false;
  const std::string_view hex = digest.substr(kDigestPrefix.size());
  // Comparing the total length first keeps the prefix, digits and suffix from overlapping and
  // leaves nothing between them. With 25, 64 and 5 characters the path must have exactly 94, which
  // also keeps the substr below within range.
  return path.size() == kPrefix.size() + hex.size() + kSuffix.size() && path.starts_with(kPrefix) &&
         path.ends_with(kSuffix) && path.substr(kPrefix.size(), hex.size()) == hex;
}

base::Result<std::string> storyTransactionIntentPath(const std::string& root, std::string_view change_id) {
  // The ID becomes a file name, so one such as "change_../x" has to be refused before the join, or
  // the path could lead out of the transactions folder.
  if (!ValidateEntityID(change_id, "change_")) {
    return base::Errorf("%w: invalid story transaction change ID", ErrNotConform());
  }
  return base::filepath::Join({root, "history", "transactions", std::string(change_id) + ".json"});
}

base::Result<StoryTransactionIntent> readStoryTransactionIntent(const std::string& root, std::string_view change_id) {
  // The joined path itself is not used for reading; this call serves to refuse a bad change ID
  // before the relative path is put together from it.
  base::Result<std::string> path = storyTransactionIntentPath(root, change_id);
  if (!path.ok()) return path.error();
  const std::string rel = std::string(kTransactionsDir) + "/" + std::string(change_id) + ".json";
  base::Result<std::string> bytes = readSnapshotRegularFile(root, rel);
  if (!bytes.ok()) return bytes.error();
  StoryTransactionIntent intent;
  if (base::Error err = jsonx::Unmarshal(*bytes, &intent)) {
    return base::Errorf("%w: decode story transaction intent: %v", ErrNotConform(), err);
  }
  // Validation precedes the name comparison, so a record that breaks both reports the broken rule
  // and not the differing name.
  if (base::Error err = intent.Validate()) return err;
  if (intent.change_id != change_id) {
    return base::Errorf("%w: story transaction intent ID differs from path", ErrNotConform());
  }
  return intent;
}

base::Error syncTransactionIntentDirectory(const std::string& dir) {
  base::Result<base::File> opened = base::Fs().Open(dir, O_RDONLY | O_DIRECTORY, 0);
  if (!opened.ok()) return base::Errorf("tolq: open transaction intent directory: %w", opened.error());
  base::File f = std::move(*opened);
  // The result is kept until after the close, so that a failed sync does not leave the descriptor
  // open.
  base::Error err = syncFile(f);
  (void)base::Fs().Close(f);
  if (err) return base::Errorf("tolq: sync transaction intent directory: %w", err);
  return base::Error();
}

bool holdsStoryLockExclusively(const StoryReadSession* session) {
  // The null test has to come first, since the other two go through the session. A shared holding
  // is not enough.
  return session != nullptr && session->lock().held() && session->lock().mode() == StoryLockMode::kExclusive;
}

base::Error storyLockRequired() { return base::Errorf("%w: story transaction lock is required", ErrNotConform()); }

base::Error ensureStoryTransactionDirectory(const std::string& root) {
  const std::string dir = base::filepath::Join({root, "history", "transactions"});
  // Mkdir makes a single level, so history/ must already exist; if it does not, the error is
  // wrapped and returned below.
  base::Error made = base::Fs().Mkdir(dir, 0755);
  if (!made) return syncTransactionIntentDirectory(base::filepath::Join({root, "history"}));
  // A directory that is already there counts as success, and its parent is not synced again.
  if (base::Is(made, base::ErrExist())) return base::Error();
  return base::Errorf("tolq: create story transaction directory: %w", made);
}

base::Result<PreparedStoryTransactionIntent> prepareStoryTransactionIntent(const base::Context& ctx,
                                                                           const std::string& root,
                                                                           StoryReadSession* session,
                                                                           const StoryTransactionIntent& intent,
                                                                           AheadStoryTransactionTemp ahead) {
  // The lock, the context, the change ID and the encoding are all dealt with before the directory
  // is made, so a refusal at any of them leaves the package untouched. Of the record's rules just
  // the change ID is checked here: an intent that Validate would refuse can be staged but not read
  // back, so callers pass a valid one.
  if (!holdsStoryLockExclusively(session)) return storyLockRequired();
  if (base::Error err = ctx.Err()) return err;
  base::Result<std::string> path = storyTransactionIntentPath(root, intent.change_id);
  if (!path.ok()) return path.error();
  base::Result<std::string> bytes = jsonx::Marshal(intent);
  if (!bytes.ok()) return base::Errorf("tolq: encode story transaction intent: %w", bytes.error());
  if (base::Error err = ensureStoryTransactionDirectory(root)) return err;
  base::Result<StagedStoryTransactionFile> file = stageStoryTransactionFile(root, *bytes, syncFile, std::move(ahead));
  if (!file.ok()) return file.error();
  return PreparedStoryTransactionIntent{std::move(*path), std::move(*file)};
}

base::Error publishPreparedStoryTransactionIntent(PreparedStoryTransactionIntent prepared) {
  // The prepared value is taken over and its file moved on, so it can be published once. The
  // directory sync is passed along because the rename itself has to be made durable too.
  return publishStagedStoryTransactionFile(std::move(prepared.file), prepared.path, syncTransactionIntentDirectory);
}

base::Error stageStoryTransactionIntent(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                        const StoryTransactionIntent& intent) {
  base::Result<PreparedStoryTransactionIntent> prepared = prepareStoryTransactionIntent(ctx, root, session, intent);
  if (!prepared.ok()) return prepared.error();
  return publishPreparedStoryTransactionIntent(std::move(*prepared));
}

}  // namespace tolq
