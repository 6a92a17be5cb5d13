#include "tolqprotocol/transaction/commit.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/format.h"
#include "base/thread.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/served_check.h"
#include "tolqprotocol/history/snapshot_capture.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/history/snapshot_retire.h"
#include "tolqprotocol/history/worker_pool.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/transaction/intent.h"
#include "tolqprotocol/transaction/ledger_actions.h"
#include "tolqprotocol/transaction/publish.h"
#include "tolqprotocol/transaction/recovery.h"
#include "tolqprotocol/transaction/staged_ahead.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

namespace {

// The work of a commit that can go on beside its durable steps once its
// history objects are final and its next ledger is built: encoding the next
// ledger for its write, deciding whether compaction is due (a listing of the
// object directories, up to 1,025 queries), freeing what the commit is done
// with (the proposed files, then the next ledger) and, once released,
// writing and syncing the ledger's bytes under a temporary name while the
// served files are published. It runs on a thread of its own while the
// commit syncs, stages its intent and publishes, none of which adds or
// removes a history object. Apart from that temporary file, which only the
// commit's thread renames onto the ledger (after publication) or removes,
// every durable step, compaction included, runs on the commit's thread.
// The destructor waits for the thread, so the commit declares this after
// its lock and it ends, on every way out, before the lock is released. When
// no thread can start, each result is made on the commit's thread when
// asked for and everything is freed there.
class CommitSideWork {
 public:
  CommitSideWork(const std::string& root, Ledger next, std::map<std::string, std::string> files)
      : root_(root), next_(std::move(next)), files_(std::move(files)) {
    // When no thread starts, nothing runs aside; everything is freed with
    // this object.
    base::Result<std::thread> t = base::StartThread([this] { run(); });
    if (t.ok()) thread_ = std::move(*t);
  }
  ~CommitSideWork() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(mu_);
      closing_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  CommitSideWork(const CommitSideWork&) = delete;
  CommitSideWork& operator=(const CommitSideWork&) = delete;

  // The next ledger, read-only, until release.
  const Ledger& next() const { return next_; }
  // The commit reads the next ledger no more and its intent is staged: the
  // ledger's bytes are staged (stageStoryLedgerBytes, into ahead's file
  // when it holds one), then the ledger is freed.
  void release(AheadStoryTransactionTemp ahead) {
    {
      std::lock_guard<std::mutex> hold(mu_);
      ahead_ = std::move(ahead);
      released_ = true;
    }
    wake_.notify_all();
  }

  // jsonx::Marshal of the next ledger.
  const base::Result<std::string>& encodedLedger() {
    if (!thread_.joinable()) {
      if (!encoded_) encoded_.emplace(jsonx::Marshal(next_));
      return *encoded_;
    }
    std::unique_lock<std::mutex> hold(mu_);
    wake_.wait(hold, [this] { return encoded_.has_value(); });
    return *encoded_;
  }

  // The staging of the ledger's bytes, after release; asked for once.
  base::Result<StagedStoryTransactionFile> takeStagedLedger() {
    if (!thread_.joinable()) return stageStoryLedgerBytes(root_, encodedLedger(), std::move(ahead_));
    std::unique_lock<std::mutex> hold(mu_);
    wake_.wait(hold, [this] { return staged_.has_value(); });
    base::Result<StagedStoryTransactionFile> out = std::move(*staged_);
    staged_.reset();
    return out;
  }

  // After release, when the ledger will not be written: waits for the
  // staging and removes its temporary file.
  void dropStagedLedger() {
    if (thread_.joinable()) (void)takeStagedLedger();
  }

  // Whether compaction is due, once decided.
  bool compactionDue() {
    if (!thread_.joinable()) return storyHistoryCompactionDue(root_);
    std::unique_lock<std::mutex> hold(mu_);
    wake_.wait(hold, [this] { return decided_; });
    return due_;
  }

 private:
  void run() {
    base::Result<std::string> encoded = jsonx::Marshal(next_);
    {
      std::lock_guard<std::mutex> hold(mu_);
      encoded_.emplace(std::move(encoded));
    }
    wake_.notify_all();
    files_.clear();  // the commit never touches files_
    {
      std::unique_lock<std::mutex> hold(mu_);
      wake_.wait(hold, [this] { return released_ || closing_; });
      if (closing_) return;  // the commit ended early: nothing more is asked
    }
    // The staging comes first: the commit waits for it right after
    // publication, for the compaction decision only at its very end.
    // encoded_ and ahead_ are no longer written: they are used here without
    // the lock.
    base::Result<StagedStoryTransactionFile> staged = stageStoryLedgerBytes(root_, *encoded_, std::move(ahead_));
    {
      std::lock_guard<std::mutex> hold(mu_);
      staged_.emplace(std::move(staged));
    }
    wake_.notify_all();
    const bool due = storyHistoryCompactionDue(root_);
    {
      std::lock_guard<std::mutex> hold(mu_);
      due_ = due;
      decided_ = true;
    }
    wake_.notify_all();
    next_ = Ledger();
  }

  const std::string root_;
  Ledger next_;
  std::map<std::string, std::string> files_;
  std::mutex mu_;  // guards the members below
  std::condition_variable wake_;
  std::optional<base::Result<std::string>> encoded_;
  std::optional<base::Result<StagedStoryTransactionFile>> staged_;
  AheadStoryTransactionTemp ahead_;
  bool decided_ = false;
  bool due_ = false;
  bool released_ = false;
  bool closing_ = false;
  std::thread thread_;
};

// Whether a plan's publisher is the standard one (none given, or
// publishStorySnapshotTarget itself).
bool standardStoryPublisher(const StoryPublishFunc& publish) {
  if (!publish) return true;
  using Publisher = base::Error (*)(const base::Context&, const std::string&, StoryReadSession*, std::string_view,
                                    std::string_view, std::string_view, std::string_view);
  const Publisher* fn = publish.target<Publisher>();
  return fn != nullptr && *fn == &publishStorySnapshotTarget;
}

// The commit's answer to the capture written beside its checks: given by
// the commit's thread once every check before the capture passed (no
// error) or once it returns without getting that far (a refusal), waited
// for by the capture's threads before they link a file. The first answer
// stands.
class CaptureVerdict {
 public:
  void Give(base::Error err) {
    {
      std::lock_guard<std::mutex> hold(mu_);
      if (given_) return;
      given_ = true;
      err_ = std::move(err);
    }
    given_cv_.notify_all();
  }

  base::Error Wait() {
    std::unique_lock<std::mutex> hold(mu_);
    given_cv_.wait(hold, [this] { return given_; });
    return err_;
  }

 private:
  std::mutex mu_;
  std::condition_variable given_cv_;
  bool given_ = false;
  base::Error err_;
};

// Gives a refusal when the commit's thread leaves the scope without having
// answered: declared after the capture's task, it answers before the task
// is joined.
class RefuseUnansweredCapture {
 public:
  explicit RefuseUnansweredCapture(CaptureVerdict& verdict) : verdict_(verdict) {}
  ~RefuseUnansweredCapture() { verdict_.Give(base::Errorf("tolq: story commit stopped before its capture")); }
  RefuseUnansweredCapture(const RefuseUnansweredCapture&) = delete;
  RefuseUnansweredCapture& operator=(const RefuseUnansweredCapture&) = delete;

 private:
  CaptureVerdict& verdict_;
};

}  // namespace

base::Result<StoryCommitBase> loadStoryCommitBase(
    const base::Context& ctx, const std::string& root, StoryReadSession* session, int64_t base_seq,
    const StoryObservations& observed, const std::function<void(const StoryCommitBase&)>& before_served_check) {
  if (base::Error err = recoverPendingStoryTransactionsLocked(ctx, root, session)) return err;
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(root);
  if (!ledger.ok()) return ledger.error();
  if (!ledger->has_value() || (*ledger)->changes.empty()) {
    return base::Errorf("%w: existing story transaction needs a committed v3 base", ErrNotConform());
  }
  StoryCommitBase out;
  out.ledger = std::move(**ledger);
  out.head = out.ledger.changes.back();
  if (base_seq != 0 && base_seq != out.head.seq) {
    return base::Errorf("%w: story draft base changed from sequence %d to %d", ErrChanged(), base_seq, out.head.seq);
  }
  base::Result<std::shared_ptr<const StorySnapshotManifest>> manifest =
      readStorySnapshotManifestLocked(ctx, root, session, out.head.snapshot.path, out.head.snapshot.digest);
  if (!manifest.ok()) return manifest.error();
  out.manifest = std::move(*manifest);
  if (before_served_check) before_served_check(out);
  if (ServedObservations* seen = session->observationsToRecord()) {
    for (const auto& [path, observation] : observed) {
      if (!seen->observed(path)) seen->recordObserved(path, observation);
    }
  }
  base::Result<std::map<std::string, std::string>> served =
      readStoryDataAgainstManifestLocked(ctx, root, session, *out.manifest, ServedKeepTest());
  if (!served.ok()) return served.error();
  session->addVerifiedBlobs(out.manifest);
  return out;
}

base::Error recoverFailedStoryApplication(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                          const base::Error& err, const StoryTransactionIntent& intent) {
  return base::Join(err, recoverStoryTransactionLocked(ctx, root, session, intent));
}

base::Result<LedgerChange> recoverTerminalDecisionAfterError(const base::Context& ctx, const std::string& root,
                                                             StoryReadSession* session, const base::Error& err,
                                                             const StoryTransactionIntent& intent,
                                                             const LedgerChange& change) {
  if (base::Error rerr = recoverStoryTransactionLocked(ctx, root, session, intent)) return base::Join(err, rerr);
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(root);
  if (!ledger.ok()) return base::Join(err, ledger.error());
  if (ledger->has_value() && !(*ledger)->changes.empty() && (*ledger)->changes.back().id == change.id) {
    return (*ledger)->changes.back();
  }
  return err;
}

base::Result<LedgerChange> recoverStoryCommitError(const base::Context& ctx, const std::string& root,
                                                   StoryReadSession* session, const base::Error& err,
                                                   const StoryTransactionIntent& intent, const LedgerChange& change) {
  if (intent.decision_seq != 0) return recoverTerminalDecisionAfterError(ctx, root, session, err, intent, change);
  if (change.action_seq != 0) return recoverFailedStoryApplication(ctx, root, session, err, intent);
  return err;
}

std::optional<base::Result<LedgerChange>> finishLandedAfterError(const base::Context& ctx, const std::string& root,
                                                                 StoryReadSession* session,
                                                                 const StoryTransactionIntent& intent,
                                                                 const LedgerChange& change, bool removal_only) {
  std::optional<LedgerChange> landed;
  if (removal_only) {
    landed = change;  // the ledger write completed, durably
  } else {
    base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(root);
    if (!ledger.ok() || !ledger->has_value() || (*ledger)->changes.empty() ||
        (*ledger)->changes.back().id != change.id) {
      return std::nullopt;
    }
    landed = (*ledger)->changes.back();
  }
  // Recovery only rolls a landed change forward: it makes the ledger's
  // directory entry durable and removes the intent. When it fails, the
  // intent waits for the next holder, who finds the change landed too.
  (void)recoverStoryTransactionLocked(ctx, root, session, intent);
  return base::Result<LedgerChange>(*landed);
}

base::Result<LedgerChange> commitExistingStoryDataWithPreparedActionAndIO(
    const base::Context& ctx, const std::string& root, std::map<std::string, std::string> files,
    const std::map<std::string, StorySnapshotFile>& carried, const std::optional<LedgerAction>& action,
    int64_t base_seq, const StoryObservations& observed, const StoryCommitIO& io) {
  base::Result<std::unique_ptr<StoryLock>> taken = AcquireStoryLock(ctx, root, StoryLockMode::kExclusive);
  if (!taken.ok()) return taken.error();
  std::unique_ptr<StoryLock> lock = std::move(*taken);  // released on every way out
  // Nothing in a commit asks what its readers saw of the served files.
  StoryReadSession session(*lock, StoryReadSession::Observations::kNotKept);

  // The capture's checks and its manifest's encoding need only the head
  // manifest and the proposed files. Without a prepare step to change those
  // files, they are worked out on a second thread while the served files
  // are checked, and the capture's files are written and synced there too,
  // each linked only once the checks have passed (a refused capture leaves
  // nothing behind); their errors still come in the capture's place.
  std::optional<base::Result<std::shared_ptr<PreparedStoryCapture>>> prepared;
  std::optional<base::Result<StoryCaptureAside>> aside;
  CaptureVerdict verdict;
  // Making a file in history/transactions can take a while: the temporary
  // files the intent, the ledger and publication's first new bytes (with
  // the standard publisher) will be staged in are made meanwhile too, once
  // recovery is done with the directory. Those left untaken are removed.
  const bool standard_publish = standardStoryPublisher(io.publish);
  // With the standard publisher and no prepare step, the served files the
  // target changes are staged from the proposed bytes on threads of their
  // own as soon as the capture is planned, while its history files are
  // written: publication then renames them without reading their blobs
  // back.
  const bool stage_early = standard_publish && !io.prepare_step;
  AheadStoryTransactionTemp intent_temp;
  AheadStoryTransactionTemp ledger_temp;
  AheadStoryTransactionTemp publish_temp;
  std::optional<StagedAheadStoryFiles> staged_ahead;
  std::optional<SideTask> making;
  std::optional<SideTask> early;  // declared after what they write: joined first
  RefuseUnansweredCapture refuse_unanswered(verdict);
  auto prepare_early = [&](const StoryCommitBase& b) {
    // A package can lack history/transactions (a clone does: git keeps no
    // empty folder); the early staging needs it. When it cannot be made,
    // nothing is staged ahead and the intent's step meets the error.
    const bool stage_here = stage_early && !ensureStoryTransactionDirectory(root);
    making.emplace([&root, &intent_temp, &ledger_temp, &publish_temp, standard_publish, stage_here] {
      intent_temp = AheadStoryTransactionTemp::Make(root);
      ledger_temp = AheadStoryTransactionTemp::Make(root);
      if (standard_publish && !stage_here) publish_temp = AheadStoryTransactionTemp::Make(root);
    });
    if (io.prepare_step) return;
    early.emplace([&ctx, &root, &prepared, &aside, &verdict, &files, &carried, &staged_ahead, stage_here,
                   resolver = &session.snapshots(), base_ref = b.head.snapshot, manifest = b.manifest] {
      prepared = prepareStoryCaptureOnManifest(ctx, base_ref, *manifest, files, carried);
      if (!prepared->ok()) return;
      if (stage_here) {
        std::vector<StagedAheadStoryFiles::File> changed;
        for (const ChangedProposedFile& f : changedProposedFiles(***prepared)) changed.push_back({*f.entry, *f.bytes});
        if (!changed.empty()) staged_ahead.emplace(root, std::move(changed));
      }
      aside = writeStoryCaptureAside(ctx, root, resolver, base_ref, ***prepared, [&verdict] { return verdict.Wait(); });
    });
  };
  base::Result<StoryCommitBase> base = loadStoryCommitBase(ctx, root, &session, base_seq, observed, prepare_early);
  if (!base.ok()) return base.error();
  if (base::Error err = validateCommitShape(action, io.change)) return err;
  const int64_t next = nextStorySequence(base->ledger);
  if (base::Error err = prepareStoryCommit(io.prepare_step, action, base->ledger, next, files)) return err;
  if (base::Error err = checkChangeRetiresFromBase(*base->manifest, files, carried)) return err;
  base::Error staging_failed;
  if (early) {
    verdict.Give(base::Error());
    early->Wait();
    // The proposed files are the side work's from here on. Every staged
    // file is durable before the intent names the target; a staging's
    // error comes after the capture's.
    if (staged_ahead) staging_failed = staged_ahead->Wait();
  } else {
    prepared = prepareStoryCaptureOnManifest(ctx, base->head.snapshot, *base->manifest, files, carried);
  }
  if (!prepared->ok()) return prepared->error();
  base::Result<CapturedManifest> target = [&]() -> base::Result<CapturedManifest> {
    if (!aside) return finishStoryCapture(ctx, root, &session, base->head.snapshot, ***prepared);
    if (!aside->ok()) return aside->error();
    return adoptStoryCaptureAside(&session, std::move(**aside));
  }();
  if (!target.ok()) return target.error();
  if (staging_failed) return staging_failed;
  base::Result<NextLedger> built =
      buildNextLedger(std::move(base->ledger), action, next, target->ref, base->head, io.change, io.staged_entities);
  if (!built.ok()) return built.error();
  CommitSideWork side(root, std::move(built->ledger), std::move(files));
  const LedgerChange& change = built->change;
  base::Result<StoryTransactionIntent> intent = storyCommitIntent(target->ref, action, base->head, change, side.next());
  if (!intent.ok()) return intent.error();
  // The intent may name the target only once the target's blobs, manifest
  // and delta records are durable: recovery reads them to tell a
  // half-published file from an outside edit. Its bytes are written and
  // synced under a temporary name on a second thread meanwhile, and put in
  // place only after the directories' syncs; a directory's failure comes
  // first, and the unused temporary file is removed.
  std::optional<base::Result<PreparedStoryTransactionIntent>> prepared_intent;
  if (making) making->Wait();
  {
    SideTask staging(
        [&] { prepared_intent = prepareStoryTransactionIntent(ctx, root, &session, *intent, std::move(intent_temp)); });
    base::Error synced = session.staged().sync();
    staging.Wait();
    if (synced) return base::Errorf("tolq: sync story history directories: %w", synced);
  }
  if (!prepared_intent->ok()) return prepared_intent->error();
  // A context that ended during the syncs still ends the commit before its
  // intent is in place, as when the intent's checks followed them.
  if (base::Error err = ctx.Err()) return err;
  if (base::Error err = publishPreparedStoryTransactionIntent(std::move(**prepared_intent))) return err;

  // A plan without its own publisher or appender uses the standard ones.
  const StoryPublishFunc publish =
      !standard_publish
          ? io.publish
          : StoryPublishFunc([&publish_temp, &staged_ahead](
                                 const base::Context& c, const std::string& r, StoryReadSession* s, std::string_view bp,
                                 std::string_view bd, std::string_view tp, std::string_view td) {
              return publishStorySnapshotTargetAhead(c, r, s, bp, bd, tp, td, std::move(publish_temp),
                                                     staged_ahead ? &*staged_ahead : nullptr);
            });
  const StoryAppendActionFunc append_action =
      io.append_action ? io.append_action : StoryAppendActionFunc(appendStoryDecisionActionLocked);
  if (change.action_seq != 0 || intent->decision_seq != 0) {
    if (base::Error err = append_action(ctx, root, &session, *intent, side.next().actions.back())) {
      if (intent->decision_seq != 0) {
        return recoverTerminalDecisionAfterError(ctx, root, &session, err, *intent, change);
      }
      return recoverFailedStoryApplication(ctx, root, &session, err, *intent);
    }
  }
  // From here on the commit needs only the ledger's bytes, which are written
  // and synced under a temporary name while the served files are published.
  side.release(std::move(ledger_temp));
  if (base::Error err = publish(ctx, root, &session, base->head.snapshot.path, base->head.snapshot.digest,
                                target->ref.path, target->ref.digest)) {
    side.dropStagedLedger();
    return recoverStoryCommitError(ctx, root, &session, err, *intent, change);
  }
  if (base::Error err =
          writeStagedStoryLedgerCommit(ctx, root, &session, side.encodedLedger(), side.takeStagedLedger())) {
    if (auto landed = finishLandedAfterError(ctx, root, &session, *intent, change, false)) return *landed;
    return recoverStoryCommitError(ctx, root, &session, err, *intent, change);
  }
  if (base::Error err = removeStoryTransactionIntent(root, change.id)) {
    return *finishLandedAfterError(ctx, root, &session, *intent, change, true);
  }
  // Compaction's errors never fail the commit.
  if (side.compactionDue()) (void)compactStoryHistoryLocked(ctx, root, lock.get());
  return change;
}

base::Result<LedgerChange> commitExistingStoryDataWithPreparedActionAtBase(
    const base::Context& ctx, const std::string& root, std::map<std::string, std::string> files,
    const std::map<std::string, StorySnapshotFile>& carried, const std::optional<LedgerAction>& action,
    int64_t base_seq, const StoryObservations& observed, const LedgerChange& change,
    const StoryPrepareStep& prepare_step) {
  StoryCommitIO io;
  io.change = change;
  io.prepare_step = prepare_step;
  io.publish = publishStorySnapshotTarget;
  io.append_action = appendStoryDecisionActionLocked;
  return commitExistingStoryDataWithPreparedActionAndIO(ctx, root, std::move(files), carried, action, base_seq,
                                                        observed, io);
}

}  // namespace tolq
