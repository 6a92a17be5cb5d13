// A batched decision run lands many verdicts on extraction claims (entity,
// object and location appearances, references, in any mix) as one story
// transaction: one lock, one base, one intent of schema
// "tolq.story-transaction.v3" with one application per decision, one
// publication and one ledger write. In the ledger each decision still stands
// on its own, in run order: its action, its change with its own snapshot (the
// story after it and every earlier decision of the run) and, for a bind, a
// "landed" outcome. With m the highest Seq of the ledger and n decisions:
// actions m+1 .. m+n, then the changes (and outcomes) from m+n+1 on; three
// binds on m = 40 give actions 41-43, changes 44, 46, 48 (parents the head,
// 44, 46) and outcomes 45, 47, 49, three refusals changes 44-46. A run holds
// only binds or only terminal verdicts, and writes no ledger run record.
// Either every decision lands or none does.
//
// Safe from several threads and processes: the run holds the package's
// story-transaction lock exclusively from loading the base to removing its
// intent, and refuses a base that moved since its draft was opened.
//
//   base::Result<std::vector<tolq::LedgerChange>> c =
//       tolq::AdjudicateDecisions(ctx, root, entities, {}, {}, references);
#ifndef TOLQPROTOCOL_DECISIONRUN_DECISION_RUN_H_
#define TOLQPROTOCOL_DECISIONRUN_DECISION_RUN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/decision/decision_ledger.h"
#include "tolqprotocol/decision/entity_verdict.h"
#include "tolqprotocol/decision/location_verdict.h"
#include "tolqprotocol/decision/object_verdict.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/history/snapshot_manifest.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/intent.h"

namespace tolq {

class StoryLock;
class StoryReadSession;

// Records the run's actions durably between staging the intent and
// publishing: (ctx, root, session, the run's actions, the intent).
using StoryAppendActionsFunc =
    std::function<base::Error(const base::Context&, const std::string&, StoryReadSession*,
                              const std::vector<LedgerAction>&, const StoryTransactionIntent&)>;

// The run's changes in run order, or the error. Before anything is read:
// "tolq: decision %d (%s): %w" around "%w: a batch of decisions needs at
// least one", "%w: a run mixes binds and terminal verdicts", "%w: change ID
// %s is named twice", "%w: record is decided twice" or the kind's own
// validation error (decisions numbered from 1 in the order entities,
// objects, locations, references). Without a committed base: "%w:
// decisions need committed story data". Errors of the draft, the lock, the
// base, a step's staging, the snapshots, the ledger and the intent leave
// the package untouched; after a failed action record, publication or
// ledger write the run is recovered at once and its changes are returned
// when it landed.
base::Result<std::vector<LedgerChange>> AdjudicateDecisions(
    const base::Context& ctx, const std::string& root, const std::vector<EntityAppearanceAdjudication>& entities,
    const std::vector<ObjectAppearanceAdjudication>& objects,
    const std::vector<LocationAppearanceAdjudication>& locations, const std::vector<ReferenceAdjudication>& references);

// AdjudicateDecisions with the publication and the action record given
// (empty ones are the standard ones), and with binds_only every verdict
// must be "bound" ("%w: verdict %q is not a bind").
base::Result<std::vector<LedgerChange>> adjudicateRunWithIO(
    const base::Context& ctx, const std::string& root, bool binds_only, const StoryPublishFunc& publish,
    const StoryAppendActionsFunc& append, const std::vector<EntityAppearanceAdjudication>& entities,
    const std::vector<ObjectAppearanceAdjudication>& objects,
    const std::vector<LocationAppearanceAdjudication>& locations, const std::vector<ReferenceAdjudication>& references);

// One decision of a run.
struct bindingStep {
  std::string record_id;                 // the decided record
  std::string verdict;                   // the adjudication's verdict
  base::Error invalid;                   // the kind's validation of the adjudication
  std::shared_ptr<LedgerAction> action;  // prepared; the stage completes it in place
  LedgerChange change;                   // ID, At, Kind and Actor only
  // Applies the verdict to the draft through the kind's staging: (draft,
  // action, working ledger, action Seq, the draft's files).
  std::function<base::Error(StoryDataDraft*, LedgerAction&, DecisionLedger&, int64_t, const StoryFileMap&)> stage;
};

// One step after staging: the draft's files after it (the map copied, the
// bytes shared) and the paths it added, changed or removed, ascending.
struct stagedBinding {
  StoryFileMap files;
  std::vector<std::string> changed;
};

// One step per adjudication, entities first, then objects, locations and
// references, each list in its order; validation results kept, not acted
// on.
std::vector<bindingStep> bindingSteps(const base::Context& ctx,
                                      const std::vector<EntityAppearanceAdjudication>& entities,
                                      const std::vector<ObjectAppearanceAdjudication>& objects,
                                      const std::vector<LocationAppearanceAdjudication>& locations,
                                      const std::vector<ReferenceAdjudication>& references);

// The run checks described at AdjudicateDecisions; the first failing step.
base::Error validateBindingSteps(const std::vector<bindingStep>& steps, bool binds_only);

// Commits the steps on the draft's base as one transaction (the run's
// numbering from one more than the highest Seq); the changes in run order.
base::Result<std::vector<LedgerChange>> commitStoryBindings(const base::Context& ctx, StoryDataDraft* draft,
                                                            std::vector<bindingStep>& steps,
                                                            const StoryPublishFunc& publish,
                                                            const StoryAppendActionsFunc& append);

// Runs the steps on the draft one after another with Seq first, first+1,
// ...; each later step sees the actions before it. The first staging error.
base::Result<std::vector<stagedBinding>> stageStoryBindings(StoryDataDraft* draft, std::vector<bindingStep>& steps,
                                                            const Ledger& ledger, int64_t first);

// One snapshot per staged step, each captured relative to the one before
// it (the head first) from the step's changed paths; the retire rule runs
// for a step that adds or removes a file.
base::Result<std::vector<LedgerSnapshotReference>> captureStoryBindings(
    const base::Context& ctx, const std::string& root, StoryReadSession* session,
    const LedgerSnapshotReference& base_ref, const StorySnapshotManifest& base_manifest, const StoryFileMap& base_files,
    const std::vector<stagedBinding>& staged, const std::map<std::string, StorySnapshotFile>& carried);

// The run's changes and the next ledger: the actions first+i, then per step
// its change (parent the previous one, the head first) and, for a bind, its
// ActionSeq and an outcome; the next ledger validated.
struct StoryBindingsLedger {
  std::vector<LedgerChange> changes;
  Ledger next;
};
base::Result<StoryBindingsLedger> buildStoryBindingsLedger(const Ledger& ledger, const std::vector<bindingStep>& steps,
                                                           int64_t first,
                                                           const std::vector<LedgerSnapshotReference>& refs,
                                                           const LedgerChange& head);

// Records the run's actions, publishes the target, writes the next ledger
// (a failure of any of these recovers the intent at once and gives the
// error, joined with recovery's), then removes the intent (its result).
base::Error publishStoryBindings(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                 size_t steps, const StoryPublishFunc& publish, const StoryAppendActionsFunc& append,
                                 const StoryTransactionIntent& intent, const Ledger& next);

// The run's changes as the ledger holds them when its last changes carry
// the run's IDs in order (the run landed); otherwise err (a ledger that
// cannot be read counts as not landed).
base::Result<std::vector<LedgerChange>> committedRunAfterRecovery(const std::string& root,
                                                                  const std::vector<LedgerChange>& changes,
                                                                  const base::Error& err);

}  // namespace tolq

#endif  // TOLQPROTOCOL_DECISIONRUN_DECISION_RUN_H_
