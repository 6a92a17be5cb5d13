// The correction walk of an accepted relation over real split snapshots:
// each split's change is a committed change of the two-scene package (its
// snapshot holds the correction, the split object appearance and any
// replacement), and the ledger the walk reads is that package's ledger
// with the split's records laid over it in memory.
#include "tolqprotocol/stageone/graph_corrections.h"

#include <gtest/gtest.h>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/relation/relation_testing.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {
namespace {

using relationtest::RelationPackage;
using storetest::TestID;
using Files = std::map<std::string, std::string>;

const base::Context kCtx = base::Background();
// Shared by the model's merge and each split laid over the ledger, so that a split counts as a
// veto of that same proposal.
const std::string kDigest = "sha256:" + std::string(64, 'a');

// Fixture for one accepted relation and its corrections. A test calls Split for each landed
// correction, which commits files to the package and collects ledger records; WalkLedger then lays
// those records over the package's ledger, and Walk runs the code under test on the committed
// files. Assertion numbers 3 to 7 keep the edge ids of the tests apart.
class CorrectionWalk : public ::testing::Test {
 protected:
  CorrectionWalk() {
    candidate_ = pkg_.candidate();
    split_ = entitytest::CellarDoor(pkg_.story().s, 50);
    // The split appearance takes over the line, bytes and phrase of the candidate's to span,
    // because the walk refuses an appearance that differs from the candidate's source occurrence.
    // The candidate must therefore have a to span.
    const SourceSpan& to = candidate_.source_spans[static_cast<size_t>(*candidate_.to_span_index)];
    split_.line_number = to.line_number;
    split_.line_text = to.line_text;
    split_.start_byte = to.start_byte;
    split_.end_byte = to.end_byte;
    split_.source_phrase = to.source_phrase;
    split_.status = "bound";
    // Ties the to end of the candidate to the split appearance by id, so rebinding that appearance
    // to another object decides where a replacement edge has to point.
    candidate_.to_source = RelationEndpointSource{"object", split_.id};
    accepted_ = Assertion(3, "llm", pkg_.door(), 0);
    accepted_.candidate_id = candidate_.id;
  }

  // The from end, evidence and label are the same in every assertion; tests vary only the id,
  // origin, to end and authoring action. For a replacement, seq is that of the split that authored
  // it.
  GraphAssertion Assertion(uint64_t n, const std::string& origin, const std::string& to, int64_t seq) const {
    GraphAssertion a;
    a.schema_version = "2.0.0";
    a.id = TestID("edge_", n);
    a.type = "ner_relation";
    a.origin = origin;
    a.from = pkg_.anna();
    a.to = to;
    a.evidence = std::vector<std::string>{pkg_.story().s.scene1};
    a.body.text = R"({"label":"opens"})";
    a.authored_action_seq = seq;
    return a;
  }

  // For a retraction, by is empty, as nothing replaces the assertion. The seq must be that of the
  // split action which backs the correction.
  static GraphCorrection Correction(const GraphAssertion& on, const std::string& kind, const std::string& by,
                                    int64_t seq) {
    GraphCorrection k;
    k.schema_version = "tolq.graph-correction.v1";
    k.previous_assertion_id = on.id;
    k.kind = kind;
    k.replacement_assertion_id = by;
    k.action_seq = seq;
    return k;
  }

  // Commits change n with the split appearance bound to object by split seq,
  // the corrections and the replacements; the split's records go into the
  // walk's ledger, its change as the split's "identityCorrection".
  void Split(uint64_t n, int64_t seq, const std::string& object, const std::vector<GraphCorrection>& corrections,
             const std::vector<GraphAssertion>& replacements) {
    // A copy, so split_ keeps its unbound form and a second split can bind the same appearance id
    // to a different object.
    ObjectAppearance x = split_;
    x.object_id = object;
    x.candidate_object_ids = std::vector<std::string>{object};
    x.decision_seq = seq;
    pkg_.Edit(n, [&](Files& f) {
      f["story/object/appearance/" + x.id + ".json"] = claimstest::Encode(x);
      for (const GraphCorrection& k : corrections) {
        f["graph/correction/" + k.previous_assertion_id + ".json"] = claimstest::Encode(k);
      }
      for (const GraphAssertion& a : replacements) f["graph/assertion/" + a.id + ".json"] = claimstest::Encode(a);
    });
    // Read after the edit, so the last change is the one just committed and its snapshot holds the
    // files written above.
    const Ledger committed = pkg_.ReadLedger();
    LedgerChange g = committed.changes.back();
    // Only this copy is relabelled; the ledger on disk keeps the change as it was committed. Its
    // seq and snapshot stay, which lets WalkLedger find the change again and the walk read the
    // right snapshot.
    g.kind = "identityCorrection";
    g.action_seq = seq;
    splits_.push_back(g);
    LedgerAction s;
    s.seq = seq;
    s.kind = "split";
    s.actor_type = "person";
    s.target = {"identity", x.id};
    s.proposal = LedgerProposal{"identity", x.id, kDigest, ""};
    actions_.push_back(s);
    // Links action seq to change g.seq as landed. The offset keeps outcome numbers clear of the
    // actions: split 100 gets outcome 600, split 110 gets 610.
    outcomes_.push_back(LedgerOutcome{seq + 500, "", seq, "landed", g.seq, "", "", ""});
  }

  // The package's ledger with the splits and the model merge they veto.
  Ledger WalkLedger(bool with_merge = true) const {
    // Starts from the package's ledger each time, so a test can alter the returned copy without
    // touching later walks.
    Ledger l = pkg_.ReadLedger();
    for (LedgerChange& c : l.changes) {
      for (const LedgerChange& g : splits_) {
        // Swaps the committed change for its relabelled copy instead of appending it, since a
        // second change for the same split action is an error of its own.
        if (c.seq == g.seq) c = g;
      }
    }
    // Action 90, change 91 and outcome 92 form the landed model merge, numbered below the first
    // split at 100. Without them the split has nothing to veto.
    if (with_merge) {
      LedgerAction b;
      b.seq = 90;
      b.kind = "accept";
      b.actor_type = "model";
      b.target = {"identity", split_.id};
      b.proposal = LedgerProposal{"identity", split_.id, kDigest, ""};
      l.actions.push_back(b);
      LedgerChange m;
      m.seq = 91;
      m.kind = "merge";
      m.action_seq = 90;
      l.changes.push_back(m);
      l.outcomes.push_back(LedgerOutcome{92, "", 90, "landed", 91, "", "", ""});
    }
    l.actions.insert(l.actions.end(), actions_.begin(), actions_.end());
    l.outcomes.insert(l.outcomes.end(), outcomes_.begin(), outcomes_.end());
    return l;
  }

  base::Result<CorrectedRelation> Walk(const Ledger& ledger, const GraphAssertion& from, std::set<std::string>* reached,
                                       const std::function<void(StoryFileMap&)>& edit = {}) {
    base::Result<CommittedStoryData> data = ReadCommittedStoryData(kCtx, pkg_.root());
    EXPECT_TRUE(data.ok());
    files_ = shareStoryFiles(data->files);
    // Runs after the committed files are read but before the corrections are decoded, so an edit
    // changes what the walk is given while the split snapshots stay as committed.
    if (edit) edit(files_);
    base::Result<std::map<std::string, GraphCorrection>> corrections = committedGraphCorrections(files_);
    if (!corrections.ok()) return corrections.error();
    // The state only points at files_ and ledger, so both must live until the walk returns.
    const CommittedGraphState state{data->root, &files_, &ledger};
    return currentCorrectedRelation(kCtx, state, *corrections, reached, candidate_, from);
  }

  RelationPackage pkg_{true};
  RelationCandidate candidate_;
  ObjectAppearance split_;
  GraphAssertion accepted_;
  std::vector<LedgerChange> splits_;
  std::vector<LedgerAction> actions_;
  std::vector<LedgerOutcome> outcomes_;
  StoryFileMap files_;
};

TEST_F(CorrectionWalk, AnUncorrectedAssertionHolds) {
  std::set<std::string> reached;
  base::Result<CorrectedRelation> r = Walk(WalkLedger(), accepted_, &reached);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->holds);
  EXPECT_EQ(r->current->id, accepted_.id);
  EXPECT_TRUE(r->chain.empty());
  EXPECT_TRUE(reached.empty());
}

TEST_F(CorrectionWalk, ARetractionEndsTheRelation) {
  Split(3, 100, TestID("object_", 2), {Correction(accepted_, "retract", "", 100)}, {});
  std::set<std::string> reached;
  base::Result<CorrectedRelation> r = Walk(WalkLedger(), accepted_, &reached);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->holds);
  ASSERT_EQ(r->chain.size(), 1u);
  EXPECT_EQ(r->chain[0].kind, "retract");
  // The set holds the id of the corrected assertion, which is the correction's key.
  EXPECT_EQ(reached, (std::set<std::string>{accepted_.id}));
}

TEST_F(CorrectionWalk, TwoSupersessionsInARow) {
  const GraphAssertion first = Assertion(4, "authored", TestID("object_", 2), 100);
  const GraphAssertion second = Assertion(5, "authored", TestID("object_", 3), 110);
  // Edge 3 gives way to edge 4 at split 100, and edge 4 to edge 5 at split 110. Each replacement
  // points at the object its own split bound.
  Split(3, 100, TestID("object_", 2), {Correction(accepted_, "supersede", first.id, 100)}, {first});
  Split(4, 110, TestID("object_", 3), {Correction(first, "supersede", second.id, 110)}, {second});
  std::set<std::string> reached;
  base::Result<CorrectedRelation> r = Walk(WalkLedger(), accepted_, &reached);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->holds);
  EXPECT_EQ(r->current->id, second.id);
  EXPECT_EQ(r->current->to, TestID("object_", 3));
  ASSERT_EQ(r->chain.size(), 2u);
  // Edge 5 is missing here because no correction is keyed by it; it is where the walk ends.
  EXPECT_EQ(reached, (std::set<std::string>{accepted_.id, first.id}));
}

TEST_F(CorrectionWalk, ACycleIsRefused) {
  // Two authored assertions of one split, each superseding the other.
  const GraphAssertion p = Assertion(6, "authored", TestID("object_", 2), 100);
  const GraphAssertion q = Assertion(7, "authored", TestID("object_", 2), 100);
  // One split commits both corrections and both assertions, so each step is backed and only the
  // return to p can stop the walk. It starts from p, not from accepted_.
  Split(3, 100, TestID("object_", 2), {Correction(p, "supersede", q.id, 100), Correction(q, "supersede", p.id, 100)},
        {p, q});
  std::set<std::string> reached;
  base::Result<CorrectedRelation> r = Walk(WalkLedger(), p, &reached);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "tolq: document does not conform: graph correction cycle");
}

TEST_F(CorrectionWalk, StepsThatAreNotBacked) {
  const GraphAssertion bad_end = Assertion(4, "authored", pkg_.door(), 100);  // does not follow the split
  Split(3, 100, TestID("object_", 2), {Correction(accepted_, "supersede", bad_end.id, 100)}, {bad_end});
  const std::string bad = "tolq: document does not conform: ";
  const std::string id = accepted_.id;
  std::set<std::string> reached;
  // With an intact ledger the walk gets as far as the replacement, which still points at the door
  // while the split bound the appearance to object 2. The cases below use the same package, so
  // their errors show checks that come before this one.
  EXPECT_EQ(Walk(WalkLedger(), accepted_, &reached).error().message(),
            bad + "replacement edge endpoints do not follow split appearance");
  EXPECT_EQ(Walk(WalkLedger(false), accepted_, &reached).error().message(),
            bad + "correction " + id + " does not veto a landed model proposal");
  Ledger by_model = WalkLedger();
  for (LedgerAction& a : by_model.actions) {
    if (a.seq == 100) a.actor_type = "model";
  }
  EXPECT_EQ(Walk(by_model, accepted_, &reached).error().message(),
            bad + "correction " + id + " lacks authored split action");
  Ledger twice = WalkLedger();
  // Same action seq 100 under a new change seq 95, so two changes claim the one split.
  LedgerChange again = splits_.back();
  again.seq = 95;
  twice.changes.push_back(again);
  EXPECT_EQ(Walk(twice, accepted_, &reached).error().message(), bad + "duplicate split change");
  // The committed correction is not the one the split committed.
  EXPECT_EQ(Walk(WalkLedger(), accepted_, &reached,
                 [&](StoryFileMap& f) {
                   // The added newline leaves the decoded correction equal, but its size and
                   // digest no longer match the entry in the split's snapshot.
                   f["graph/correction/" + id + ".json"] =
                       claimstest::Encode(Correction(accepted_, "supersede", bad_end.id, 100)) + "\n";
                 })
                .error()
                .message(),
            bad + "correction " + id + " absent from its split snapshot");
}

}  // namespace
}  // namespace tolq
