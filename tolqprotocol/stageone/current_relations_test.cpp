// The current relation view of a two-scene package whose candidate "Anna
// opens cellar door" a person accepted: what a relation carries, each
// breach of the records' rules (one change to the committed files each),
// and the relations left out without an error after the text changed.
#include "tolqprotocol/stageone/current_relations.h"

#include <gtest/gtest.h>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/draft/repin.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/relation/acceptance.h"
#include "tolqprotocol/relation/relation_testing.h"
#include "tolqprotocol/stageone/stageone_testing.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/transaction/commit_at_base.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {
namespace {

using relationtest::CandidatePath;
using relationtest::RelationPackage;
using storetest::TestID;
using Files = std::map<std::string, std::string>;

const base::Context kCtx = base::Background();

std::string AssertionPath(const std::string& id) { return "graph/assertion/" + id + ".json"; }

// Maps success to "ok", so a single comparison covers both the expected text and a read that
// wrongly succeeds.
std::string Message(const base::Result<std::vector<CurrentStageOneRelation>>& r) {
  return r.ok() ? "ok" : r.error().message();
}

// A package whose candidate was accepted (assertion "edge_" 3).
struct AcceptedPackage {
  RelationPackage pkg{true};
  AcceptedPackage() {
    // EXPECT is used because the fatal ASSERT macros cannot stand in a constructor. The streamed
    // error is evaluated only on failure, so error() is not touched on a good result.
    base::Result<LedgerChange> c = AcceptRelationCandidate(kCtx, pkg.root(), pkg.Acceptance(3));
    EXPECT_TRUE(c.ok()) << c.error().message();
  }
  GraphAssertion Assertion() const {
    GraphAssertion a;
    // Unmarshal returns an error that tests true on failure, so false means that the committed
    // assertion decoded.
    EXPECT_FALSE(jsonx::Unmarshal(pkg.Committed(AssertionPath(TestID("edge_", 3))), &a));
    return a;
  }
};

TEST(CurrentStageOneRelations, ListsTheAcceptedRelation) {
  // A pending candidate alone is no breach: it has no model assertion yet, so the walk skips it
  // and both sweeps find nothing to report.
  RelationPackage pending(true);
  base::Result<std::vector<CurrentStageOneRelation>> none = ReadCurrentStageOneRelations(kCtx, pending.root());
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->empty());

  AcceptedPackage p;
  base::Result<std::vector<CurrentStageOneRelation>> r = ReadCurrentStageOneRelations(kCtx, p.pkg.root());
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  const CurrentStageOneRelation& rel = (*r)[0];
  EXPECT_EQ(rel.candidate.id, p.pkg.candidate().id);
  EXPECT_EQ(rel.candidate.status, "accepted");
  EXPECT_EQ(rel.assertion.id, TestID("edge_", 3));
  EXPECT_TRUE(rel.corrections.empty());
  EXPECT_EQ(rel.resolved_from_id, p.pkg.anna());
  EXPECT_EQ(rel.resolved_to_id, p.pkg.door());
  EXPECT_EQ(rel.decision.kind, "accept");
  // The seqs are compared with each other and not with fixed numbers, which tests the links from
  // candidate to action and from outcome to change.
  EXPECT_EQ(rel.decision.seq, rel.candidate.decision_seq);
  EXPECT_EQ(rel.change.kind, "relationDeposit");
  EXPECT_EQ(rel.outcome.status, "landed");
  EXPECT_EQ(rel.outcome.change_seq, rel.change.seq);
}

TEST(CurrentStageOneRelations, BreachesFailTheRead) {
  AcceptedPackage p;
  const RelationPackage& pkg = p.pkg;
  const std::string bad = "tolq: document does not conform: ";
  const std::string cand = pkg.candidate().id;
  const GraphAssertion accepted = p.Assertion();
  // Names an assertion that no chain reaches, so its action_seq is never looked up and the read
  // fails only in the final sweep over the corrections.
  GraphCorrection stray;
  stray.schema_version = "tolq.graph-correction.v1";
  stray.previous_assertion_id = TestID("edge_", 97);
  stray.kind = "retract";
  stray.action_seq = 1;
  // The same correction moved onto the accepted assertion. Now the chain does reach it, looks up
  // its action and finds no split behind it.
  GraphCorrection unbacked = stray;
  unbacked.previous_assertion_id = accepted.id;
  struct Case {
    const char* name;
    std::function<void(Files&)> change;
    std::string message;
  };
  // Each message shows which check fired, so the cases depend on the order of checks. Undecodable
  // assertions fail while the maps are loaded and the misnamed candidate fails in the walk. The
  // case of changed bytes writes the same assertion in another encoding: its content passes
  // exactSingleAssertion, and only the digest in the deposit's snapshot differs.
  const std::vector<Case> cases = {
      {"an assertion that does not decode", [](Files& f) { f[AssertionPath(TestID("edge_", 99))] = "{"; },
       bad + "invalid committed graph assertion " + AssertionPath(TestID("edge_", 99))},
      {"a misnamed candidate", [&](Files& f) { f[CandidatePath(TestID("relation_", 99))] = f[CandidatePath(cand)]; },
       bad + "invalid committed relation candidate " + CandidatePath(TestID("relation_", 99))},
      {"a second assertion for the candidate",
       [&](Files& f) {
         // The twin is valid and filed under its own id, so it loads without error. Only the count
         // for the candidate rises from 1 to 2.
         GraphAssertion twin = accepted;
         twin.id = TestID("edge_", 98);
         f[AssertionPath(twin.id)] = claimstest::Encode(twin);
       },
       bad + "accepted candidate " + cand + " has no exact single assertion"},
      {"another label",
       [&](Files& f) {
         // Id, endpoints and evidence stay the same, so the label is the only term that can fail.
         // That check runs before the bytes are compared with the deposit, hence this message and
         // not the one about the landed decision.
         GraphAssertion other = accepted;
         other.body.text = R"({"label":"closes"})";
         f[AssertionPath(other.id)] = claimstest::Encode(other);
       },
       bad + "accepted candidate " + cand + " has no exact single assertion"},
      {"the assertion's bytes changed since its deposit",
       [&](Files& f) { f[AssertionPath(accepted.id)] = *jsonx::Marshal(accepted); },
       bad + "relation " + cand + " has no linked landed decision"},
      {"a correction off every chain",
       [&](Files& f) { f["graph/correction/" + stray.previous_assertion_id + ".json"] = claimstest::Encode(stray); },
       bad + "graph correction " + stray.previous_assertion_id + " has no accepted relation"},
      {"a correction without a split",
       [&](Files& f) { f["graph/correction/" + accepted.id + ".json"] = claimstest::Encode(unbacked); },
       bad + "correction " + accepted.id + " lacks authored split action"},
  };
  // Kept to restore the package after each case.
  base::Result<CommittedStoryData> saved = ReadCommittedStoryData(kCtx, pkg.root());
  ASSERT_TRUE(saved.ok());
  // Each Edit gets a fresh number, two per case: the seven cases use 10 to 23.
  uint64_t n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pkg.Edit(n++, c.change);
    base::Result<std::vector<CurrentStageOneRelation>> r = ReadCurrentStageOneRelations(kCtx, pkg.root());
    EXPECT_EQ(Message(r), c.message);
    // The text alone would not show that the error wraps ErrNotConform, which is what callers test
    // for.
    EXPECT_TRUE(!r.ok() && base::Is(r.error(), ErrNotConform()));
    pkg.Edit(n++, [&](Files& f) { f = saved->files; });
    // Proves that the restore worked before the next case starts. It is an ASSERT because after a
    // failed restore the later messages would mean nothing.
    ASSERT_EQ(Message(ReadCurrentStageOneRelations(kCtx, pkg.root())), "ok");
  }
}

TEST(CurrentStageOneRelations, AModelAssertionOnAPendingCandidateFails) {
  RelationPackage pkg(true);
  const GraphAssertion a = stageonetest::CandidateAssertion(pkg, 9);
  // Adds the assertion without accepting the candidate. The walk passes over the pending
  // candidate, so the failure comes from the sweep over per_candidate.
  pkg.Edit(3, [&](Files& f) { f[AssertionPath(a.id)] = claimstest::Encode(a); });
  EXPECT_EQ(
      Message(ReadCurrentStageOneRelations(kCtx, pkg.root())),
      "tolq: document does not conform: model relation assertion " + pkg.candidate().id + " has no accepted candidate");
}

TEST(CurrentStageOneRelations, PinsAfterANewText) {
  // Re-pinned by a re-import: the committed bytes differ from the deposit's
  // only in the pins, and the relation holds on the new text.
  AcceptedPackage repinned;
  stageonetest::CommitShiftedText(repinned.pkg, 9, true);
  const RelationCandidate moved = repinned.pkg.ReadCandidate(repinned.pkg.candidate().id);
  // Guards the test itself: unless hash and line number really moved, the exact digest would match
  // and samePinFreeCandidate would not be exercised.
  ASSERT_NE(moved.source_hash, repinned.pkg.candidate().source_hash);
  ASSERT_EQ(moved.source_spans[0].line_number, repinned.pkg.candidate().source_spans[0].line_number + 2);
  base::Result<std::vector<CurrentStageOneRelation>> r = ReadCurrentStageOneRelations(kCtx, repinned.pkg.root());
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  // The result carries the candidate with its new pins, not the one stored at the deposit.
  EXPECT_EQ((*r)[0].candidate.source_hash, moved.source_hash);

  // Not re-pinned (the text changed by a plain commit): left out, no error.
  AcceptedPackage stale;
  // Here the candidate's bytes still equal those deposited, so its history checks out. Its source
  // hash no longer matches the text, and the relation is dropped at that step.
  stageonetest::CommitShiftedText(stale.pkg, 9, false);
  base::Result<std::vector<CurrentStageOneRelation>> left = ReadCurrentStageOneRelations(kCtx, stale.pkg.root());
  ASSERT_TRUE(left.ok()) << left.error().message();
  EXPECT_TRUE(left->empty());
}

}  // namespace
}  // namespace tolq
