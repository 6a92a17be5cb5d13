/*
 * Turns four lists of adjudications into uniform steps, checks them before any read, and commits
 * them under one exclusive lock. The data passes through staging on the draft, one snapshot per
 * step, the next ledger and the transaction intent. Staging fills in each step's shared action and
 * the ledger builder reads it later, so the two must run in that order. The intent stays in place
 * while actions, target and ledger are written, so that a failure at any of those points can be
 * recovered. After a failure the ledger on disk decides whether the caller gets changes or the
 * error.
 */
#include "tolqprotocol/decisionrun/decision_run.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decision/decision_commit.h"
#include "tolqprotocol/decision/reference_verdict.h"
#include "tolqprotocol/draft/draft_commit.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/snapshot_capture.h"
#include "tolqprotocol/history/snapshot_retire.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/readcost.h"
#include "tolqprotocol/transaction/ledger_actions.h"
#include "tolqprotocol/transaction/publish.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

namespace {

// One step of a kind: its record, its verdict, its validation and the
// stage that calls the kind's staging with its own copy of the decision.
template <class Adjudication, class StageFn>
bindingStep stepOf(const base::Context& ctx, const Adjudication& adjudication, const std::string& record_id,
                   std::string_view target_kind, base::Error invalid, StageFn stage) {
  bindingStep step;
  step.record_id = record_id;
  step.verdict = adjudication.verdict;
  step.invalid = std::move(invalid);
  const DecisionKinds kinds = decisionKindsFor(adjudication.verdict);
  // The action is shared by pointer because it is completed later: staging edits this object in
  // place, and buildStoryBindingsLedger then copies the finished action. Copies of a step
  // therefore all refer to the same action.
  step.action =
      std::make_shared<LedgerAction>(decisionAction(adjudication.at, adjudication.actor, adjudication.actor_type,
                                                    adjudication.note, kinds.action, target_kind, record_id));
  step.change = decisionChange(adjudication.change_id, adjudication.at, kinds.change, adjudication.actor);
  // The context, the adjudication and the kind's staging function are captured by value, so the
  // step can still run after the references passed to stepOf are gone.
  step.stage = [ctx, adjudication, stage](StoryDataDraft* draft, LedgerAction& action, DecisionLedger& ledger,
                                          int64_t seq, const StoryFileMap& files) {
    return stage(ctx, draft, action, ledger, seq, files, adjudication);
  };
  return step;
}

// Every verdict other than "bound" counts as terminal. The answer decides whether a run is mixed,
// whether a change gets an outcome, and how far the sequence advances.
bool isBind(const std::string& verdict) { return verdict == "bound"; }

// The sorted paths of a file map and the carried assets together.
std::vector<std::string> statePaths(const StoryFileMap& files,
                                    const std::map<std::string, StorySnapshotFile>& carried) {
  std::vector<std::string> out;
  out.reserve(files.size() + carried.size());
  for (const auto& [path, bytes] : files) out.push_back(path);
  for (const auto& [path, entry] : carried) out.push_back(path);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Validation runs while the steps are built, but its error is only stored, so that
// validateBindingSteps can report the first failing decision in run order together with its
// number.
std::vector<bindingStep> bindingSteps(const base::Context& ctx,
                                      const std::vector<EntityAppearanceAdjudication>& entities,
                                      const std::vector<ObjectAppearanceAdjudication>& objects,
                                      const std::vector<LocationAppearanceAdjudication>& locations,
                                      const std::vector<ReferenceAdjudication>& references) {
  std::vector<bindingStep> steps;
  steps.reserve(entities.size() + objects.size() + locations.size() + references.size());
  for (const EntityAppearanceAdjudication& a : entities) {
    steps.push_back(stepOf(ctx, a, a.appearance_id, "entity", validateEntityAppearanceAdjudication(a),
                           stageEntityAppearanceVerdict));
  }
  for (const ObjectAppearanceAdjudication& a : objects) {
    // Object verdicts are recorded under the target kind "identity", not "object".
    steps.push_back(stepOf(ctx, a, a.appearance_id, "identity", validateObjectAppearanceAdjudication(a),
                           stageObjectAppearanceVerdict));
  }
  for (const LocationAppearanceAdjudication& a : locations) {
    steps.push_back(stepOf(ctx, a, a.appearance_id, "location", validateLocationAppearanceAdjudication(a),
                           stageLocationAppearanceVerdict));
  }
  for (const ReferenceAdjudication& a : references) {
    steps.push_back(
        stepOf(ctx, a, a.reference_id, "reference", validateReferenceAdjudication(a), stageReferenceVerdict));
  }
  return steps;
}

base::Error validateBindingSteps(const std::vector<bindingStep>& steps, bool binds_only) {
  // This must come first, because the next line reads the front element, which an empty list does
  // not have.
  if (steps.empty()) return base::Errorf("%w: a batch of decisions needs at least one", ErrNotConform());
  // The first step sets what the rest must be. With the verdicts bound, bound, refused, the third
  // step differs and the run fails as decision 3.
  const bool bind_run = isBind(steps.front().verdict);
  // Both sets span all four kinds, so an ID used by an entity adjudication and again by a
  // reference adjudication is a duplicate too. An insert whose second is false found the ID
  // already there.
  std::set<std::string> changes, records;
  for (size_t i = 0; i < steps.size(); ++i) {
    const bindingStep& s = steps[i];
    base::Error err;
    if (binds_only && !isBind(s.verdict)) {
      err = base::Errorf("%w: verdict %q is not a bind", ErrNotConform(), s.verdict);
    } else if (isBind(s.verdict) != bind_run) {
      err = base::Errorf("%w: a run mixes binds and terminal verdicts", ErrNotConform());
    } else if (s.invalid) {
      err = s.invalid;
    } else if (!changes.insert(s.change.id).second) {
      err = base::Errorf("%w: change ID %s is named twice", ErrNotConform(), s.change.id);
    } else if (!records.insert(s.record_id).second) {
      err = base::Errorf("%w: record is decided twice", ErrNotConform());
    }
    // The loop stops at the first failing step, and the branch order above picks the one error
    // reported for it. The index is shifted by one, so steps[0] is reported as decision 1.
    if (err) return base::Errorf("tolq: decision %d (%s): %w", static_cast<int64_t>(i + 1), s.record_id, err);
  }
  return base::Error();
}

base::Result<std::vector<stagedBinding>> stageStoryBindings(StoryDataDraft* draft, std::vector<bindingStep>& steps,
                                                            const Ledger& ledger, int64_t first) {
  // The working ledger: the committed one and the run's own actions, with
  // the veto index built once for the whole run.
  DecisionLedger working(ledger);
  std::vector<stagedBinding> out;
  out.reserve(steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    const int64_t seq = first + static_cast<int64_t>(i);
    // Taken before the stage runs, since staging changes draft->files and the changed paths come
    // from comparing the two states. The copy shares the file bytes, so it costs a map and not the
    // contents.
    const StoryFileMap before = draft->files;
    // On an error the draft keeps what earlier steps applied to it, so it no longer matches its
    // base and cannot serve for another attempt.
    if (base::Error err = steps[i].stage(draft, *steps[i].action, working, seq, draft->files)) return err;
    // The number is set before the append, so the working ledger holds the action under its final
    // sequence. With first = 41, the third step is staged and recorded as 43, and it sees actions
    // 41 and 42.
    steps[i].action->seq = seq;
    working.append(*steps[i].action, draft->files);
    stagedBinding staged;
    staged.files = draft->files;
    staged.changed = changedStoryFiles(&before, &staged.files);
    out.push_back(std::move(staged));
  }
  return out;
}

base::Result<std::vector<LedgerSnapshotReference>> captureStoryBindings(
    const base::Context& ctx, const std::string& root, StoryReadSession* session,
    const LedgerSnapshotReference& base_ref, const StorySnapshotManifest& base_manifest, const StoryFileMap& base_files,
    const std::vector<stagedBinding>& staged, const std::map<std::string, StorySnapshotFile>& carried) {
  LedgerSnapshotReference previous = base_ref;
  SnapshotIndex previous_entries = indexSnapshotManifest(base_manifest);
  // The capture reads the bytes of the paths a step touched only; the one
  // plain copy of the files follows the steps path by path.
  std::map<std::string, std::string> plain = plainStoryFiles(base_files);
  std::vector<LedgerSnapshotReference> refs;
  refs.reserve(staged.size());
  for (const stagedBinding& step : staged) {
    bool adds_or_removes = false;
    for (const std::string& path : step.changed) {
      // A path counts as present after the step if it is in the story files or among the carried
      // assets. Only a difference between before and after matters here: an edited file gives true
      // and true and leaves the flag alone, a deleted one gives true and false and sets it.
      const bool was = previous_entries.count(path) > 0;
      const bool is = step.files.count(path) > 0 || carried.count(path) > 0;
      adds_or_removes = adds_or_removes || was != is;
      auto it = step.files.find(path);
      if (it == step.files.end()) {
        plain.erase(path);
      } else {
        plain[path] = it->second.str();
      }
    }
    // Steps that only edit contents keep the same set of paths, so they skip building and
    // comparing the full path lists.
    if (adds_or_removes) {
      countStoryCost(StoryCost::kManifestRetireScan, "");
      std::vector<std::string> previous_paths;
      previous_paths.reserve(previous_entries.size());
      for (const auto& [path, entry] : previous_entries) previous_paths.push_back(path);
      if (base::Error err = checkRetiresFromBase(previous_paths, statePaths(step.files, carried))) return err;
    }
    base::Result<CapturedSnapshot> captured =
        captureStorySnapshotFromBase(ctx, root, session, previous, previous_entries, plain, carried, step.changed);
    if (!captured.ok()) return captured.error();
    // The reference is copied into the result before the next line moves it away; swapping the two
    // would store a moved-from value.
    refs.push_back(captured->ref);
    previous = std::move(captured->ref);
    // From here the next step is compared with this snapshot and no longer with the head, so its
    // changed paths need to cover only its own edits.
    previous_entries = std::move(captured->entries);
  }
  return refs;
}

base::Result<StoryBindingsLedger> buildStoryBindingsLedger(const Ledger& ledger, const std::vector<bindingStep>& steps,
                                                           int64_t first,
                                                           const std::vector<LedgerSnapshotReference>& refs,
                                                           const LedgerChange& head) {
  StoryBindingsLedger out;
  out.next = ledger;  // fresh copies of every list
  const int64_t n = static_cast<int64_t>(steps.size());
  for (int64_t i = 0; i < n; ++i) {
    // Copied from the step after staging has completed it. The sequence set below is the same
    // first + i that staging used, so the veto checks and the committed ledger agree on the
    // numbers.
    LedgerAction a = *steps[i].action;
    a.seq = first + i;
    out.next.actions.push_back(std::move(a));
  }
  // Changes are numbered after all of the run's actions, not interleaved with them. With first =
  // 11 and two binds, the actions are 11 and 12, the changes 13 and 15, and the outcomes 14 and
  // 16.
  int64_t c = first + n;
  int64_t parent = head.seq;
  for (int64_t i = 0; i < n; ++i) {
    LedgerChange change = steps[i].change;
    change.seq = c;
    change.parent_seq = parent;
    // Needs one snapshot reference per step, in step order, as captureStoryBindings returns them.
    change.snapshot = refs[i];
    out.next.changes.push_back(change);
    if (isBind(steps[i].verdict)) {
      // The change is already in the ledger at this point, so the action number is set on that
      // copy and on the local one that goes back to the caller. A terminal verdict gets no action
      // number here.
      out.next.changes.back().action_seq = first + i;
      change.action_seq = first + i;
      LedgerOutcome o;
      o.seq = c + 1;
      o.at = change.at;
      o.action_seq = first + i;
      o.status = "landed";
      o.change_seq = c;
      out.next.outcomes.push_back(std::move(o));
    }
    out.changes.push_back(change);
    // The parent is the previous change, never the outcome between them: in the example of two
    // binds, change 15 has parent 13. A bind uses two numbers, its change and its outcome, and a
    // terminal verdict one.
    parent = c;
    c += isBind(steps[i].verdict) ? 2 : 1;
  }
  // The whole ledger is validated before the intent is staged, so an invalid result ends the run
  // with nothing to recover.
  if (base::Error err = out.next.Validate()) return err;
  return out;
}

base::Error publishStoryBindings(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                 size_t steps, const StoryPublishFunc& publish, const StoryAppendActionsFunc& append,
                                 const StoryTransactionIntent& intent, const Ledger& next) {
  // The run's actions are the last ones in the next ledger, because buildStoryBindingsLedger
  // appends them there; steps must not exceed the number of actions.
  const std::vector<LedgerAction> actions(next.actions.end() - static_cast<std::ptrdiff_t>(steps), next.actions.end());
  if (base::Error err = append(ctx, root, session, actions, intent)) {
    return recoverFailedStoryApplication(ctx, root, session, err, intent);
  }
  if (base::Error err = publish(ctx, root, session, intent.base_snapshot.path, intent.base_snapshot.digest,
                                intent.target_snapshot.path, intent.target_snapshot.digest)) {
    return recoverFailedStoryApplication(ctx, root, session, err, intent);
  }
  if (base::Error err = writeStoryLedgerCommit(ctx, root, session, next)) {
    return recoverFailedStoryApplication(ctx, root, session, err, intent);
  }
  // Removed only after the ledger is written, since recovery works from the intent. An error here
  // is returned without a recovery attempt, and commitStoryBindings then checks the ledger to see
  // whether the run landed.
  return removeStoryTransactionIntent(root, intent.change_id);
}

base::Result<std::vector<LedgerChange>> committedRunAfterRecovery(const std::string& root,
                                                                  const std::vector<LedgerChange>& changes,
                                                                  const base::Error& err) {
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(root);
  if (!ledger.ok() || !ledger->has_value()) return err;
  const std::vector<LedgerChange>& all = (*ledger)->changes;
  // Also keeps the unsigned subtraction below from wrapping around.
  if (all.size() < changes.size()) return err;
  const size_t offset = all.size() - changes.size();
  for (size_t i = 0; i < changes.size(); ++i) {
    // The run must be the very end of the ledger. With 50 changes and a run of 3, the entries at
    // 47, 48 and 49 must carry the run's IDs in order; one mismatch returns the original error.
    if (all[offset + i].id != changes[i].id) return err;
  }
  return std::vector<LedgerChange>(all.begin() + static_cast<std::ptrdiff_t>(offset), all.end());
}

base::Result<std::vector<LedgerChange>> commitStoryBindings(const base::Context& ctx, StoryDataDraft* draft,
                                                            std::vector<bindingStep>& steps,
                                                            const StoryPublishFunc& publish,
                                                            const StoryAppendActionsFunc& append) {
  if (base::Error err = writable(draft)) return err;
  const std::string& root = draft->root;
  base::Result<std::unique_ptr<StoryLock>> taken = AcquireStoryLock(ctx, root, StoryLockMode::kExclusive);
  if (!taken.ok()) return taken.error();
  // Declared before the session, so it is destroyed after it and the session never outlives the
  // lock it was built on.
  std::unique_ptr<StoryLock> lock = std::move(*taken);  // released on every way out
  // Nothing in a commit asks what its readers saw of the served files.
  StoryReadSession session(*lock, StoryReadSession::Observations::kNotKept);

  base::Result<StoryCommitBase> base = loadStoryCommitBase(ctx, root, &session, draft->base_seq, draft->observed);
  if (!base.ok()) return base.error();
  const int64_t first = nextStorySequence(base->ledger);
  // Copied before staging, which overwrites draft->files. The capture needs the files as they were
  // at the base to follow the steps forward from there.
  const StoryFileMap base_files = draft->files;
  base::Result<std::vector<stagedBinding>> staged = stageStoryBindings(draft, steps, base->ledger, first);
  if (!staged.ok()) return staged.error();
  base::Result<std::vector<LedgerSnapshotReference>> refs = captureStoryBindings(
      ctx, root, &session, base->head.snapshot, *base->manifest, base_files, *staged, draft->carried);
  if (!refs.ok()) return refs.error();
  base::Result<StoryBindingsLedger> built = buildStoryBindingsLedger(base->ledger, steps, first, *refs, base->head);
  if (!built.ok()) return built.error();

  StoryTransactionIntent intent;
  intent.schema_version = std::string(kIntentV3);
  // The last change names the whole transaction, and its snapshot is the one published, because it
  // contains the effect of every earlier step.
  intent.change_id = built->changes.back().id;
  intent.base_change_seq = base->head.seq;
  intent.base_snapshot = base->head.snapshot;
  intent.target_snapshot = built->changes.back().snapshot;
  for (size_t i = 0; i < built->changes.size(); ++i) {
    // Pairs each change with its own action and snapshot. With first = 41, three decisions give
    // applications for actions 41, 42 and 43.
    intent.applications.push_back({built->changes[i].id, first + static_cast<int64_t>(i), built->changes[i].snapshot});
  }
  // The intent may name the snapshots only once their blobs, manifests and
  // delta records are durable: recovery reads them.
  if (base::Error err = session.staged().sync()) {
    return base::Errorf("tolq: sync story history directories: %w", err);
  }
  if (base::Error err = stageStoryTransactionIntent(ctx, root, &session, intent)) return err;
  if (base::Error err = publishStoryBindings(ctx, root, &session, steps.size(), publish, append, intent, built->next)) {
    // An error does not yet mean the run was lost: recovery may have finished it, so the ledger is
    // asked before the error is passed on.
    return committedRunAfterRecovery(root, built->changes, err);
  }
  // Reached only when publishing and the intent's removal both succeeded, and still under the
  // lock. A run that landed through recovery returns above without this step.
  compactStoryHistoryIfDue(ctx, root, lock.get());
  return built->changes;
}

base::Result<std::vector<LedgerChange>> adjudicateRunWithIO(
    const base::Context& ctx, const std::string& root, bool binds_only, const StoryPublishFunc& publish,
    const StoryAppendActionsFunc& append, const std::vector<EntityAppearanceAdjudication>& entities,
    const std::vector<ObjectAppearanceAdjudication>& objects,
    const std::vector<LocationAppearanceAdjudication>& locations,
    const std::vector<ReferenceAdjudication>& references) {
  // An empty std::function would throw when called, so each missing one is replaced before use.
  const StoryPublishFunc publish_target = publish ? publish : StoryPublishFunc(publishStorySnapshotTarget);
  const StoryAppendActionsFunc append_actions =
      append ? append : StoryAppendActionsFunc(appendStoryApplicationActionsLocked);
  std::vector<bindingStep> steps = bindingSteps(ctx, entities, objects, locations, references);
  // Checked before the draft is opened, so a malformed batch is refused without reading the
  // package.
  if (base::Error err = validateBindingSteps(steps, binds_only)) return err;
  base::Result<std::unique_ptr<StoryDataDraft>> draft = BeginStoryDataDraft(ctx, root);
  if (!draft.ok()) return draft.error();
  // A base sequence of 0 marks a draft without a committed change, which leaves no head snapshot
  // to build on.
  if ((*draft)->base_seq == 0) return Nonconform("decisions need committed story data");
  return commitStoryBindings(ctx, draft->get(), steps, publish_target, append_actions);
}

base::Result<std::vector<LedgerChange>> AdjudicateDecisions(
    const base::Context& ctx, const std::string& root, const std::vector<EntityAppearanceAdjudication>& entities,
    const std::vector<ObjectAppearanceAdjudication>& objects,
    const std::vector<LocationAppearanceAdjudication>& locations,
    const std::vector<ReferenceAdjudication>& references) {
  // Passing false for binds_only admits runs of terminal verdicts as well as runs of binds.
  return adjudicateRunWithIO(ctx, root, false, publishStorySnapshotTarget, appendStoryApplicationActionsLocked,
                             entities, objects, locations, references);
}

}  // namespace tolq
