// The decision commit: the records each decision kind appends on a ledger
// whose highest sequence number is 41, the documents a staging step (and
// the caller before it) put into the draft, and a failing step.
#include "tolqprotocol/decision/decision_commit.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decision/decision_testing.h"
#include "tolqprotocol/decision/entity_verdict.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/entity/profiles.h"

namespace tolq {
namespace {

using decisiontest::Package;

const base::Context kCtx = base::Background();

// A staging step that gives the action the proposal of an entity verdict on
// anna and stages anna decided at seq.
DecisionStage DecideAnna(const Package& pkg, const std::string& status) {
  // The package is captured by reference and must outlive the returned stage; the status is
  // copied.
  return [&pkg, status](StoryDataDraft* d, LedgerAction& action, DecisionLedger&, int64_t seq,
                        const StoryFileMap&) -> base::Error {
    base::Result<ProposalDigestPair> digests = entityIdentityProposalDigest(pkg.anna, "existing", "bob");
    if (!digests.ok()) return digests.error();
    action.proposal = LedgerProposal{"entity", pkg.anna.id, digests->source_digest, digests->equivalence_digest};
    // The record is a copy, so the fixture's anna stays undecided.
    EntityAppearance rec = pkg.anna;
    rec.status = status;
    // Only a bound appearance names a character; the other statuses keep the fixture's value.
    if (status == "bound") rec.character_id = pkg.bob;
    // The document points back at its action by the number the commit hands to the step, which is
    // not known when the stage is built.
    rec.decision_seq = seq;
    return stageDecisionDocument(kCtx, d, rec.id, rec);
  };
}

TEST(DecisionCommitTest, NumberingOfEachDecisionKind) {
  struct Case {
    std::string action, change, status;
    bool outcome;
  };
  // The columns are action kind, change kind, the status staged on anna and whether an outcome is
  // expected. The link row has no status because its step stages no appearance.
  const std::vector<Case> cases = {
      {"accept", "merge", "bound", true},           {"split", "identityCorrection", "bound", true},
      {"refuse", "adjudication", "refused", false}, {"unresolved", "adjudication", "unresolved", false},
      {"link", "endpointLink", "", true},
  };
  for (const Case& c : cases) {
    // Each case gets its own package, so that each one numbers from 41 and no case sees the
    // records of another.
    Package pkg;
    base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(kCtx, pkg.root());
    ASSERT_TRUE(d.ok());
    const bool link = c.action == "link";
    const std::string relation = "relation_00000000000000000000000060";
    const LedgerAction action = decisionAction(decisiontest::At(10), "ana", "person", "", c.action,
                                               link ? "relation" : "entity", link ? relation : pkg.anna.id);
    // A link records the refined digest of its relation proposal and
    // stages nothing here.
    DecisionStage link_step = [&](StoryDataDraft*, LedgerAction& a, DecisionLedger&, int64_t,
                                  const StoryFileMap&) -> base::Error {
      // The repeated digits 1, 2 and 3 keep the source, equivalence and refined digests distinct.
      a.proposal =
          LedgerProposal{"relation", relation, "sha256:" + std::string(64, '1'), "sha256:" + std::string(64, '2')};
      a.refined_proposal_digest = "sha256:" + std::string(64, '3');
      return base::Error();
    };
    // The action passed in has no proposal yet; the chosen step fills it in during the commit.
    base::Result<LedgerChange> committed = commitDecision(
        kCtx, d->get(), action, decisionChange(decisiontest::ChangeID(10), decisiontest::At(10), c.change, "ana"),
        link ? link_step : DecideAnna(pkg, c.status));
    ASSERT_TRUE(committed.ok()) << c.action << ": " << committed.error().message();
    const Ledger l = pkg.ReadLedger();
    // The highest number in the fixture is 41, so N is 42 for the action and the change takes 43.
    EXPECT_EQ(l.actions.back().seq, 42) << c.action;
    EXPECT_EQ(l.actions.back().kind, c.action);
    EXPECT_TRUE(l.actions.back().proposal.has_value()) << c.action;
    EXPECT_EQ(committed->seq, 43) << c.action;
    // The parent is the preceding change, numbered 4, and not the highest number of the ledger,
    // because actions, changes and outcomes share one numbering.
    EXPECT_EQ(committed->parent_seq, 4) << c.action;
    // Only decisions with an outcome link their change to the action; for a refusal or an
    // unresolved verdict the field stays 0.
    EXPECT_EQ(committed->action_seq, c.outcome ? 42 : 0) << c.action;
    if (c.outcome) {
      ASSERT_EQ(l.outcomes.size(), 1u) << c.action;
      // Outcome 44 ties action 42 to change 43 and takes the time of the change. A size of one
      // also shows that the fixture starts without outcomes.
      EXPECT_EQ(l.outcomes[0], (LedgerOutcome{44, committed->at, 42, "landed", 43, "", "", ""})) << c.action;
    } else {
      EXPECT_TRUE(l.outcomes.empty()) << c.action;
    }
    if (!link) {
      // A link leaves anna untouched, so only the entity decisions have a document whose number
      // can be compared.
      EXPECT_EQ(pkg.Doc<EntityAppearance>("story/entity/appearance/" + pkg.anna.id + ".json").decision_seq, 42);
    }
  }
}

TEST(DecisionCommitTest, CommitsWhatTheCallerAndTheStepStaged) {
  Package pkg;
  base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(kCtx, pkg.root());
  ASSERT_TRUE(d.ok());
  // Before the commit the caller changes Bob's profile; the step changes it
  // again and removes the walled-garden claim.
  CharacterProfile bob = *ReadStoryDraftDocument<CharacterProfile>(d->get(), pkg.bob);
  bob.bio = "first";
  // An error converts to true when it is set, so ASSERT_FALSE means that staging succeeded.
  ASSERT_FALSE(stageDecisionDocument(kCtx, d->get(), pkg.bob, bob));
  const std::string walled = "story/location/appearance/" + pkg.walled.id + ".json";
  DecisionStage anna = DecideAnna(pkg, "bound");
  // A commit takes a single step, so this one runs the entity staging first and then adds its own
  // changes to the same draft.
  DecisionStage step = [&](StoryDataDraft* draft, LedgerAction& action, DecisionLedger& ledger, int64_t seq,
                           const StoryFileMap& files) -> base::Error {
    if (base::Error err = anna(draft, action, ledger, seq, files)) return err;
    CharacterProfile again = bob;
    // The commit's copy of the files already holds "first" when the step runs, so "second" can
    // only be read back if the later write is carried over.
    again.bio = "second";
    if (base::Error err = stageDecisionDocument(kCtx, draft, pkg.bob, again)) return err;
    // Erasing from the draft's files is how the step removes a document; the path must then vanish
    // from the package too.
    draft->files.erase(walled);
    return base::Error();
  };
  const LedgerAction action =
      decisionAction(decisiontest::At(10), "ana", "person", "", "accept", "entity", pkg.anna.id);
  base::Result<LedgerChange> c = commitDecision(
      kCtx, d->get(), action, decisionChange(decisiontest::ChangeID(10), decisiontest::At(10), "merge", "ana"), step);
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(pkg.Doc<CharacterProfile>("story/character/" + pkg.bob + "/character.json").bio, "second");
  EXPECT_EQ(pkg.Doc<EntityAppearance>("story/entity/appearance/" + pkg.anna.id + ".json").status, "bound");
  // Read gives an empty string here for the removed file.
  EXPECT_EQ(pkg.Read(walled), "");
}

TEST(DecisionCommitTest, FailingStepCommitsNothing) {
  Package pkg;
  base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(kCtx, pkg.root());
  ASSERT_TRUE(d.ok());
  const base::Error stop = base::Errorf("%w: stop here", ErrChanged());
  base::Result<LedgerChange> c = commitDecision(
      kCtx, d->get(), decisionAction(decisiontest::At(10), "ana", "person", "", "refuse", "entity", pkg.anna.id),
      decisionChange(decisiontest::ChangeID(10), decisiontest::At(10), "adjudication", "ana"),
      [&](StoryDataDraft*, LedgerAction&, DecisionLedger&, int64_t, const StoryFileMap&) { return stop; });
  ASSERT_FALSE(c.ok());
  // The text is that of ErrChanged followed by the step's own words, with nothing added by the
  // commit.
  EXPECT_EQ(c.error().message(), "tolq: document changed since it was loaded: stop here");
  // The four changes are the fixture's own; a commit would have appended a fifth.
  EXPECT_EQ(pkg.ReadLedger().changes.size(), 4u);
}

TEST(DecisionCommitTest, KindsOfVerdicts) {
  EXPECT_EQ(decisionKindsFor("bound").action, "accept");
  EXPECT_EQ(decisionKindsFor("bound").change, "merge");
  EXPECT_EQ(decisionKindsFor("refused").action, "refuse");
  EXPECT_EQ(decisionKindsFor("refused").change, "adjudication");
  // This verdict takes the fall-through branch, where the action kind is the verdict itself.
  EXPECT_EQ(decisionKindsFor("unresolved").action, "unresolved");
  EXPECT_EQ(decisionKindsFor("unresolved").change, "adjudication");
}

}  // namespace
}  // namespace tolq
