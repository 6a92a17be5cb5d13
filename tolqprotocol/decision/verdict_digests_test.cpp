// The proposal digests of entity and reference verdicts against an
// independent reading: testdata/verdict_digests.py builds each evidence
// record from the claim document's own members and digests it with
// Python's json and hashlib, run as a child over the same claims.
#include <gtest/gtest.h>

#include <sstream>

#include "base/child.h"
#include "base/context.h"
#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/decision/entity_verdict.h"
#include "tolqprotocol/decision/reference_verdict.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using tolq::storetest::TestID;

struct Question {
  std::string line;  // the JSON question for the script
  ProposalDigestPair got;
};

std::string Json(const std::string& s) { return *jsonx::Marshal(s); }

TEST(VerdictDigestsTest, AgreeWithAnIndependentReading) {
  const claimstest::TwoScene s = claimstest::MakeTwoScene();
  // A claim with a quote, a backslash, a tab, a control character and text
  // beyond ASCII in its phrase; its digests need no valid record.
  EntityAppearance odd = s.anna;
  odd.line_number = 7;
  odd.source_phrase = "Zoë's \"blue\"\tbox\\lid\x07 — CAFÉ";
  odd.start_byte = 2;
  odd.end_byte = 40;
  odd.entity_kind = "group";
  EntityAppearance moved = s.anna;
  moved.line_number = 30;
  moved.source_hash = "sha256:" + std::string(64, '5');

  std::vector<Question> questions;
  for (const EntityAppearance* claim : std::vector<const EntityAppearance*>{&s.anna, &odd, &moved}) {
    for (const auto& [action, target] :
         {std::pair{"new", "new"}, std::pair{"existing", "bob"}, std::pair{"undecided", "undecided"}}) {
      base::Result<ProposalDigestPair> d = entityIdentityProposalDigest(*claim, action, target);
      ASSERT_TRUE(d.ok()) << d.error().message();
      questions.push_back({"{\"kind\":\"entity\",\"claim\":" + *jsonx::Marshal(*claim) + ",\"action\":" + Json(action) +
                               ",\"target\":" + Json(target) + "}",
                           *d});
    }
  }
  Reference in_action = s.she;
  in_action.event_id = s.action1;
  in_action.speaker_character_id.clear();
  in_action.referent_kind = "object";
  in_action.entity_kind.clear();
  for (const Reference* claim : std::vector<const Reference*>{&s.she, &in_action}) {
    for (const std::string& referent : {std::string(), s.bob, TestID("object_", 1)}) {
      ReferenceAdjudication verdict;
      verdict.referent_id = referent;
      base::Result<ProposalDigestPair> d = referenceProposalDigest(*claim, verdict);
      ASSERT_TRUE(d.ok()) << d.error().message();
      questions.push_back(
          {"{\"kind\":\"reference\",\"claim\":" + *jsonx::Marshal(*claim) + ",\"referentId\":" + Json(referent) + "}",
           *d});
    }
  }
  std::string input;
  for (const Question& q : questions) input += q.line + "\n";
  base::ChildSpec spec;
  spec.argv = {"/usr/bin/python3", "testdata/verdict_digests.py"};
  spec.input = input;
  base::ChildRun run;
  ASSERT_FALSE(base::RunChild(base::Background(), spec, &run)) << run.err_tail;
  std::istringstream out(run.out);
  for (const Question& q : questions) {
    std::string source, equivalence;
    ASSERT_TRUE(out >> source >> equivalence) << "script ended early";
    EXPECT_EQ(q.got.source_digest, source) << q.line;
    EXPECT_EQ(q.got.equivalence_digest, equivalence) << q.line;
  }
}

TEST(VerdictDigestsTest, EquivalenceIgnoresTheLineAndTheText) {
  const claimstest::TwoScene s = claimstest::MakeTwoScene();
  EntityAppearance moved = s.anna;
  moved.line_number = 30;
  moved.source_hash = "sha256:" + std::string(64, '5');
  const ProposalDigestPair a = *entityIdentityProposalDigest(s.anna, "existing", "bob");
  const ProposalDigestPair b = *entityIdentityProposalDigest(moved, "existing", "bob");
  EXPECT_NE(a.source_digest, b.source_digest);
  EXPECT_EQ(a.equivalence_digest, b.equivalence_digest);
  EXPECT_NE(a.equivalence_digest, entityIdentityProposalDigest(s.anna, "new", "new")->equivalence_digest);
}

}  // namespace
}  // namespace tolq
