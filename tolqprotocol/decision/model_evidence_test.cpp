// The model-evidence checks of an adjudication, case by case from one
// valid location decision on the two-scene fixture's garden wall.
#include "tolqprotocol/decision/model_evidence.h"

#include <gtest/gtest.h>

#include <functional>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decision/decision_testing.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using tolq::storetest::TestID;

const std::string kRun = TestID("run_", 9);
const std::string kGarden = TestID("location_", 1);

// One run at sequence 41 is all the ledger holds, so the default decision sequence of 42 makes
// that run an earlier one.
struct Fixture {
  claimstest::TwoScene s = claimstest::MakeTwoScene();
  Ledger ledger;
  Fixture() {
    LedgerRun run;
    run.seq = 41;
    run.id = kRun;
    run.provider = "local";
    run.model = "judge";
    ledger.runs.push_back(run);
  }
  // An empty candidate argument stands for kGarden, so this helper cannot pass an empty candidate
  // on to the check.
  base::Error Check(const LedgerModelDecision& m, std::string_view verdict = "bound", int64_t seq = 42,
                    std::string_view candidate = "") const {
    return validateModelAdjudication(m, "location", s.wall.source_hash, candidate.empty() ? kGarden : candidate,
                                     verdict, s.wall.Spans().front(), ledger, seq, s.files);
  }
};

// Turns success into a fixed text, so one string comparison covers both outcomes and a failed
// expectation prints the actual error.
std::string Message(const base::Error& err) { return err ? err.message() : "<none>"; }

TEST(ModelEvidenceTest, ValidBindPasses) {
  Fixture f;
  EXPECT_EQ(Message(f.Check(decisiontest::LocationEvidence(f.s.wall, kGarden, kRun))), "<none>");
  // A refusal cannot reuse the binding evidence as it is: the choice must leave "same", as the
  // "refusal choosing same" case below shows.
  LedgerModelDecision refuse = decisiontest::LocationEvidence(f.s.wall, kGarden, kRun);
  refuse.choice = "related";
  // The four values sum to 1 (0.25 + 0.5 + 0.125 + 0.125) with "related" the largest, and
  // same_probability repeats the 0.25 given for "same".
  refuse.probabilities = {{"same", 0.25}, {"related", 0.5}, {"neither", 0.125}, {"unresolved", 0.125}};
  refuse.same_probability = 0.25;
  EXPECT_EQ(Message(f.Check(refuse, "refused")), "<none>");
}

// Breaks one rule at a time and expects the exact error, which also pins the order of the checks:
// an edit that breaks an earlier rule would report that rule instead.
TEST(ModelEvidenceTest, Refusals) {
  const std::string nc = "tolq: document does not conform: ";
  struct Case {
    std::string name;
    std::function<void(LedgerModelDecision&)> edit;
    std::string verdict;
    int64_t seq;
    std::string want;
  };
  // Cases with an empty edit keep the evidence valid and vary the verdict or the sequence instead.
  // With sequence 41, equal to the run's own, the run no longer counts as earlier.
  const std::vector<Case> cases = {
      {"no question", [](auto& m) { m.question = "colour"; }, "bound", 42,
       "model decision does not answer a question this target asks"},
      {"incomplete", [](auto& m) { m.provider = "\t "; }, "bound", 42, "incomplete location model decision evidence"},
      {"subject line text only", [](auto& m) { m.subject.line_text = "Rain falls on the garden wall"; }, "bound", 42,
       "location model evidence does not name the pending appearance's source"},
      {"other source", [](auto& m) { m.source_hash = "sha256:" + std::string(64, 'e'); }, "bound", 42,
       "location model proposal does not match its source span and candidate"},
      {"other candidate",
       [](auto& m) {
         // The digest is recomputed for the new candidate, because a stale one would already fail
         // the evidence's own validation and the candidate comparison would not be reached.
         m.candidate_id = TestID("location_", 2);
         m.proposal_digest =
             LocationIdentityEvidenceDigest(m.source_hash, m.subject, "existing", m.candidate_id, "")->source_digest;
       },
       "bound", 42, "location model candidate differs from the proposal"},
      {"candidate span not in the text", [](auto& m) { m.candidate_evidence[0].line_text = "EXT. GARDEN - NIGHT"; },
       "bound", 42, "source line 9 does not match Fountain bytes"},
      {"refusal choosing same", [](auto&) {}, "refused", 42, "location model refusal needs a distinct-place choice"},
      {"below threshold", [](auto& m) { m.same_threshold = 0.9; }, "bound", 42,
       "location model binding is not supported by its choice and pinned threshold"},
      {"run not earlier", [](auto&) {}, "bound", 41, "location model decision has no matching earlier inference run"},
      {"other model", [](auto& m) { m.model = "judge-2"; }, "bound", 42,
       "location model decision has no matching earlier inference run"},
      {"no such run", [](auto& m) { m.run_id = TestID("run_", 8); }, "bound", 42,
       "location model decision names no committed inference run"},
  };
  Fixture f;
  for (const Case& c : cases) {
    // Built anew for each case, so no edit carries over into the next one.
    LedgerModelDecision m = decisiontest::LocationEvidence(f.s.wall, kGarden, kRun);
    c.edit(m);
    const base::Error err = f.Check(m, c.verdict, c.seq);
    // Stops the test when the check passes, since the lines below read the message of an error.
    ASSERT_TRUE(err) << c.name;
    EXPECT_TRUE(base::Is(err, ErrNotConform())) << c.name;
    // This error comes from the span check and is matched by substring, so the text around it is
    // left open; the other cases fix the whole message, prefix included.
    if (c.name == "candidate span not in the text") {
      EXPECT_NE(err.message().find(c.want), std::string::npos) << err.message();
    } else {
      EXPECT_EQ(err.message(), nc + c.want) << c.name;
    }
  }
}

// Covers the pairings of actor and evidence, then the need for an existing candidate.
TEST(ModelEvidenceTest, Presence) {
  const std::optional<LedgerModelDecision> none;
  // A default-constructed decision is enough, because the presence check asks only whether a value
  // is there and does not read its fields.
  const std::optional<LedgerModelDecision> some = LedgerModelDecision{};
  EXPECT_FALSE(validateModelDecisionEvidencePresence("object", "model", some, true));
  // No evidence and no existing candidate is fine for a person; the candidate rule binds model
  // actors alone.
  EXPECT_FALSE(validateModelDecisionEvidencePresence("object", "person", none, false));
  const std::string must = "tolq: document does not conform: object model evidence must match a model actor";
  EXPECT_EQ(Message(validateModelDecisionEvidencePresence("object", "model", none, true)), must);
  EXPECT_EQ(Message(validateModelDecisionEvidencePresence("object", "system", some, true)), must);
  // Actor and evidence match here, so the first rule passes and the missing candidate is what
  // fails.
  EXPECT_EQ(Message(validateModelDecisionEvidencePresence("location", "model", some, false)),
            "tolq: document does not conform: pairwise location model verdict needs an existing candidate");
}

}  // namespace
}  // namespace tolq
