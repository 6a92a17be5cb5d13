// Batched decision runs on a committed two-scene package: the numbering of
// a run's records, the run checks, a run that fails as a whole, and the
// run's durability when the file system fails or the process dies.
#include "tolqprotocol/decisionrun/decision_run.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decisionrun/decisionrun_testing.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/ledger_actions.h"
#include "tolqprotocol/transaction/publish.h"

namespace tolq {
namespace {

using decisionruntest::RunPackage;
using storetest::TestID;

const base::Context kCtx = base::Background();

// Turns success into the text "ok", so a single string comparison covers both outcomes and prints
// the error when they differ.
std::string Message(const base::Result<std::vector<LedgerChange>>& r) { return r.ok() ? "ok" : r.error().message(); }

// The run with the standard steps, recording the intent its actions were
// recorded under.
base::Result<std::vector<LedgerChange>> RunRecording(const RunPackage& pkg,
                                                     const std::vector<EntityAppearanceAdjudication>& entities,
                                                     StoryTransactionIntent* intent) {
  // Stands in for the append step: it copies the staged intent out and then hands over to the
  // standard one. The intent is therefore filled in even if the append fails, and stays as it was
  // if the run stops earlier.
  StoryAppendActionsFunc append = [intent](const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                           const std::vector<LedgerAction>& actions,
                                           const StoryTransactionIntent& staged) {
    *intent = staged;
    return appendStoryApplicationActionsLocked(ctx, root, session, actions, staged);
  };
  return adjudicateRunWithIO(kCtx, pkg.root(), false, publishStorySnapshotTarget, append, entities, {}, {}, {});
}

// The entity appearance file at path in the snapshot ref names.
EntityAppearance AppearanceIn(const std::string& root, const LedgerSnapshotReference& ref, const std::string& id) {
  // The session is built on this lock, so the lock has to stay held until the manifest and the
  // blob have been read.
  base::Result<std::unique_ptr<StoryLock>> lock = AcquireStoryLock(kCtx, root, StoryLockMode::kShared);
  EXPECT_TRUE(lock.ok());
  StoryReadSession session(**lock);
  base::Result<std::shared_ptr<const StorySnapshotManifest>> m =
      readStorySnapshotManifestLocked(kCtx, root, &session, ref.path, ref.digest);
  EXPECT_TRUE(m.ok()) << m.error().message();
  // An appearance that the snapshot does not list comes back default-constructed, so the caller's
  // status check fails for it.
  EntityAppearance a;
  for (const StorySnapshotFile& f : *(*m)->files) {
    if (f.path == "story/entity/appearance/" + id + ".json") {
      // The manifest gives only path and digest; the content is fetched from the history by
      // digest, so this sees the file as it was in that snapshot and not as it is served now.
      EXPECT_FALSE(jsonx::Unmarshal(*readHistoryObject(root, HistoryObjectKind::kBlob, f.digest), &a));
    }
  }
  return a;
}

// Fixes the sequence layout of a run of binds: first all actions in a block, then each change
// followed directly by its outcome. After record 40, three binds take 41 to 43 for the actions,
// then 44 and 45, 46 and 47, 48 and 49 for the pairs.
TEST(DecisionRun, ThreeBindsNumberEachDecisionWithItsOwnChangeAndOutcome) {
  RunPackage pkg(3);
  pkg.PadLedger(40);
  StoryTransactionIntent intent;
  // Change IDs start at 41 because the padding built its changes from the numbers up to 40.
  base::Result<std::vector<LedgerChange>> run = RunRecording(pkg, pkg.All(41, "bound"), &intent);
  ASSERT_TRUE(run.ok()) << run.error().message();
  const Ledger ledger = pkg.ReadLedger();
  ASSERT_EQ(run->size(), 3u);
  std::vector<int64_t> actions, changes, parents, action_seqs, outcomes, outcome_changes;
  for (size_t i = ledger.actions.size() - 3; i < ledger.actions.size(); ++i) actions.push_back(ledger.actions[i].seq);
  for (const LedgerChange& c : *run) {
    changes.push_back(c.seq);
    parents.push_back(c.parent_seq);
    action_seqs.push_back(c.action_seq);
    EXPECT_EQ(c.kind, "merge");
  }
  for (const LedgerOutcome& o : ledger.outcomes) {
    outcomes.push_back(o.seq);
    outcome_changes.push_back(o.change_seq);
    EXPECT_EQ(o.status, "landed");
  }
  EXPECT_EQ(actions, (std::vector<int64_t>{41, 42, 43}));
  EXPECT_EQ(changes, (std::vector<int64_t>{44, 46, 48}));
  // The parent is the previous change, not the previous record: the second change, 46, points to
  // 44 and skips outcome 45.
  EXPECT_EQ(parents, (std::vector<int64_t>{40, 44, 46}));
  // Each change refers back to the action that caused it, so the action block and the pairs stay
  // linked although they are apart.
  EXPECT_EQ(action_seqs, (std::vector<int64_t>{41, 42, 43}));
  EXPECT_EQ(outcomes, (std::vector<int64_t>{45, 47, 49}));
  EXPECT_EQ(outcome_changes, (std::vector<int64_t>{44, 46, 48}));
  EXPECT_TRUE(ledger.runs.empty());
  // The returned changes must equal the ledger's tail in full, not just in their IDs.
  EXPECT_EQ(std::vector<LedgerChange>(ledger.changes.end() - 3, ledger.changes.end()), *run);

  ASSERT_EQ(intent.schema_version, kIntentV3);
  // One intent covers the run, with an application for each decision that ties action, change and
  // snapshot together by position.
  ASSERT_EQ(intent.applications.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(intent.applications[i].action_seq, 41 + static_cast<int64_t>(i));
    EXPECT_EQ(intent.applications[i].change_id, (*run)[i].id);
    EXPECT_EQ(intent.applications[i].snapshot, (*run)[i].snapshot);
  }
  // Only the last snapshot is the target; the earlier ones are steps on the way to it.
  EXPECT_EQ(intent.target_snapshot, run->back().snapshot);

  // Each snapshot holds its own decision and the earlier ones only.
  const std::vector<std::string>& ids = pkg.appearances();
  for (size_t step = 0; step < 3; ++step) {
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(base::Sprintf("snapshot %d, appearance %d", static_cast<int64_t>(step), static_cast<int64_t>(i)));
      const EntityAppearance a = AppearanceIn(pkg.root(), (*run)[step].snapshot, ids[i]);
      // Snapshots build on each other in run order. At step 1, appearances 0 and 1 are bound with
      // decision_seq 41 and 42, while appearance 2 is still pending.
      EXPECT_EQ(a.status, i <= step ? "bound" : "pending");
      if (i <= step) {
        EXPECT_EQ(a.decision_seq, 41 + static_cast<int64_t>(i));
      }
    }
  }
  base::Result<CommittedStoryData> read = ReadCommittedStoryData(kCtx, pkg.root());
  ASSERT_TRUE(read.ok()) << read.error().message();
  // Readers see the last decision's change as the head, never one from the middle of the run.
  EXPECT_EQ(read->change, run->back());
}

// Refusals have no outcome to record, so their changes are numbered without gaps: actions 41 to
// 43, then changes 44 to 46.
TEST(DecisionRun, ThreeRefusalsAppendChangesWithoutOutcomes) {
  RunPackage pkg(3);
  pkg.PadLedger(40);
  base::Result<std::vector<LedgerChange>> run =
      AdjudicateDecisions(kCtx, pkg.root(), pkg.All(41, "refused"), {}, {}, {});
  ASSERT_TRUE(run.ok()) << run.error().message();
  const Ledger ledger = pkg.ReadLedger();
  std::vector<int64_t> changes, parents;
  for (const LedgerChange& c : *run) {
    changes.push_back(c.seq);
    parents.push_back(c.parent_seq);
    // A refusal's change carries 0 here and names no action, unlike the change of a bind.
    EXPECT_EQ(c.action_seq, 0);
    EXPECT_EQ(c.kind, "adjudication");
  }
  EXPECT_EQ(changes, (std::vector<int64_t>{44, 45, 46}));
  EXPECT_EQ(parents, (std::vector<int64_t>{40, 44, 45}));
  EXPECT_TRUE(ledger.outcomes.empty());
  EXPECT_EQ(ledger.actions.back().seq, 43);
  EXPECT_EQ(ledger.actions.back().kind, "refuse");
}

TEST(DecisionRun, TheRunChecksComeBeforeAnythingIsRead) {
  RunPackage pkg(2);
  const std::string a = pkg.appearances()[0], b = pkg.appearances()[1];
  ObjectAppearanceAdjudication object;
  // The same ID as the entity decision in the last case uses: a record may be decided once per
  // run, whichever list it comes in.
  object.appearance_id = a;
  object.proposal = {"existing", TestID("object_", 1), "", ""};
  object.verdict = "bound";
  object.actor = "ana";
  object.actor_type = "person";
  object.at = "2026-01-03T04:05:06Z";
  // Differs from the change number of the entity decision it runs beside, so that the case fails
  // on the record and not on a repeated change ID.
  object.change_id = TestID("change_", 9);
  ObjectAppearanceAdjudication bad_object = object;
  bad_object.at = "noon";
  struct Case {
    const char* name;
    bool binds_only;
    std::vector<EntityAppearanceAdjudication> entities;
    std::vector<ObjectAppearanceAdjudication> objects;
    std::string message;
  };
  // Common start of the nonconforming errors. In front of it stands the decision's place, counted
  // from 1 through the entities and on into the objects, so one entity followed by one object
  // makes the object decision 2.
  const std::string bad = "tolq: document does not conform: ";
  const std::vector<Case> cases = {
      {"nothing", false, {}, {}, bad + "a batch of decisions needs at least one"},
      {"bind then refusal",
       false,
       {pkg.Decide(a, 3, "bound"), pkg.Decide(b, 4, "refused")},
       {},
       "tolq: decision 2 (" + b + "): " + bad + "a run mixes binds and terminal verdicts"},
      {"refusal then bind",
       false,
       {pkg.Decide(a, 3, "refused"), pkg.Decide(b, 4, "bound")},
       {},
       "tolq: decision 2 (" + b + "): " + bad + "a run mixes binds and terminal verdicts"},
      {"binds only",
       true,
       {pkg.Decide(a, 3, "refused"), pkg.Decide(b, 4, "refused")},
       {},
       "tolq: decision 1 (" + a + "): " + bad + "verdict \"refused\" is not a bind"},
      {"one change twice",
       false,
       {pkg.Decide(a, 3, "bound"), pkg.Decide(b, 3, "bound")},
       {},
       "tolq: decision 2 (" + b + "): " + bad + "change ID " + TestID("change_", 3) + " is named twice"},
      {"entity and object",
       false,
       {pkg.Decide(a, 3, "bound")},
       {object},
       "tolq: decision 2 (" + a + "): " + bad + "record is decided twice"},
  };
  const std::string before = pkg.LedgerBytes();
  // In the mixed cases the first decision sets the kind of the run and the first one to deviate is
  // named, hence decision 2 in both orders.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::vector<LedgerChange>> r =
        adjudicateRunWithIO(kCtx, pkg.root(), c.binds_only, publishStorySnapshotTarget,
                            appendStoryApplicationActionsLocked, c.entities, c.objects, {}, {});
    EXPECT_EQ(Message(r), c.message);
    // The message alone is not enough: callers can tell these errors by their class, so that has
    // to hold too.
    EXPECT_TRUE(!r.ok() && base::Is(r.error(), ErrNotConform()));
  }
  // An invalid decision is named by its place in the run, before any draft.
  base::Result<std::vector<LedgerChange>> invalid =
      AdjudicateDecisions(kCtx, "/nonexistent/package", {pkg.Decide(b, 3, "bound")}, {bad_object}, {}, {});
  // The package path does not exist, yet the error is about the object's time, which shows that
  // each decision is validated before the package is opened.
  ASSERT_FALSE(invalid.ok());
  EXPECT_TRUE(invalid.error().message().starts_with("tolq: decision 2 (" + a + "): ")) << invalid.error().message();
  // The same run without the flag is a valid terminal run.
  EXPECT_EQ(Message(AdjudicateDecisions(kCtx, pkg.root(), {pkg.Decide(a, 3, "refused"), pkg.Decide(b, 4, "refused")},
                                        {}, {}, {})),
            "ok");
  EXPECT_NE(pkg.LedgerBytes(), before);
}

TEST(DecisionRun, APackageWithoutCommittedDataAndADecidedRecordFailTheRun) {
  storetest::TestPackage empty;
  decisionruntest::BindTypes();
  // Used only to build a well-formed decision; the run itself goes to the empty package.
  RunPackage shape(1);
  base::Result<std::vector<LedgerChange>> none =
      AdjudicateDecisions(kCtx, empty.root(), {shape.Decide(shape.appearances()[0], 3, "bound")}, {}, {}, {});
  EXPECT_EQ(Message(none), "tolq: document does not conform: decisions need committed story data");

  RunPackage pkg(3);
  const std::string decided = pkg.appearances()[1];
  // Decides the middle record on its own first, so the run below has valid decisions both before
  // and after the one that must fail.
  ASSERT_TRUE(AdjudicateEntityAppearance(kCtx, pkg.root(), pkg.Decide(decided, 3, "bound")).ok());
  const std::string before = pkg.LedgerBytes();
  const std::map<std::string, std::string> served = decisionruntest::Served(pkg.root());
  // IDs start at 4 because change 3 is taken by the single decision; the failure is then due to
  // the decided record alone.
  base::Result<std::vector<LedgerChange>> r = AdjudicateDecisions(kCtx, pkg.root(), pkg.All(4, "bound"), {}, {}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrChanged())) << r.error().message();
  // One stale decision sinks the whole run: neither the ledger nor the served files may show the
  // two records that could have been bound.
  EXPECT_EQ(pkg.LedgerBytes(), before);
  EXPECT_EQ(decisionruntest::Served(pkg.root()), served);
}

// After a failed publication the ledger decides the result: if it ends with the run, the run is
// returned as a success, otherwise the original error is passed on.
TEST(DecisionRun, LandedOnlyWhenTheLedgerEndsWithTheRun) {
  RunPackage pkg(2);
  base::Result<std::vector<LedgerChange>> run = AdjudicateDecisions(kCtx, pkg.root(), pkg.All(3, "bound"), {}, {}, {});
  ASSERT_TRUE(run.ok()) << run.error().message();
  const base::Error failed = base::Error::New("publication stopped");
  base::Result<std::vector<LedgerChange>> landed = committedRunAfterRecovery(pkg.root(), *run, failed);
  ASSERT_TRUE(landed.ok());
  EXPECT_EQ(*landed, *run);
  std::vector<LedgerChange> other = *run;
  // Only the first change is altered while the last still matches, so comparing just the head
  // would not be enough.
  other.front().id = TestID("change_", 77);
  EXPECT_EQ(Message(committedRunAfterRecovery(pkg.root(), other, failed)), "publication stopped");
  // A package that cannot be read proves nothing about landing, so the caller gets the first error
  // and not the read error.
  EXPECT_EQ(Message(committedRunAfterRecovery("/nonexistent/package", *run, failed)), "publication stopped");
}

}  // namespace
}  // namespace tolq
