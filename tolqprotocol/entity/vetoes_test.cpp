/*
 * Exercises the veto rule and the record reading beneath it on story files built in memory. The
 * fixture encodes one refused door appearance into a file map and keeps a claim at the same
 * position. The tests then vary the actions, the record or the claim and mostly compare the whole
 * message, an empty string meaning no error. They cover refusals and splits, a person's
 * acceptance, and relation candidates with their two spans.
 */
#include "tolqprotocol/entity/vetoes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::TestID;

// These two digests go into every proposal that action() builds, so a call passing other text in
// their place stands for a changed source or a changed proposal.
const std::string kSrc = "sha256:" + std::string(64, '1');
const std::string kEq = "sha256:" + std::string(64, '2');

// Proposal and target share one id but take their kinds separately, which lets a case make just
// one of them differ from the kind being asked about.
LedgerAction action(int64_t seq, const std::string& kind, const std::string& actor_type, const std::string& proposal,
                    const std::string& target, const std::string& id) {
  LedgerAction a;
  a.seq = seq;
  a.at = "2026-05-01T10:00:00Z";
  a.actor = "x";
  a.actor_type = actor_type;
  a.kind = kind;
  a.target = {target, id};
  a.proposal = LedgerProposal{proposal, id, kSrc, kEq};
  return a;
}

class VetoTest : public ::testing::Test {
 protected:
  VetoTest() : s(claimstest::MakeTwoScene()) {
    door = entitytest::CellarDoor(s);  // line 3, bytes 19-30
    door.status = "refused";
    door.decision_seq = 5;
    // The map holds encoded text, not the object, so a later change to door has no effect on a
    // check until the record is encoded into the map again.
    files["story/object/appearance/" + door.id + ".json"] = claimstest::Encode(door);
    claim.source_hash = door.source_hash;
    // The same position as door's record, so this claim matches it both by pin and by scope until
    // a test alters one side.
    claim.spans = {{3, 19, 30}};
  }

  // Fixes the kind to "identity" and uses the fixture's files and claim; a test that needs another
  // claim, kind or file map calls refuseModelProposal directly.
  base::Error veto(const std::vector<LedgerAction>& actions, const std::string& actor_type,
                   const std::string& src = kSrc, const std::string& eq = kEq) const {
    Ledger l;
    l.actions = actions;
    return refuseModelProposal(l, files, "identity", actor_type, src, claim, eq);
  }

  claimstest::TwoScene s;
  ObjectAppearance door;
  StoryFileMap files;
  claimRecord claim;
};

std::string msg(const base::Error& err) { return err ? err.message() : ""; }

TEST_F(VetoTest, RefusalsAndSplits) {
  const std::string vetoed =
      "tolq: document changed since it was loaded: unchanged identity proposal is vetoed by decision 5";
  claimRecord other_line = claim;
  // Only the line changes, from 3 to 11. That alone breaks the pin, even though the bytes and the
  // equivalence digest still agree.
  other_line.spans[0].line_number = 11;
  struct Case {
    const char* name;
    std::vector<LedgerAction> actions;
    std::string actor_type;
    claimRecord claim;
    bool remove_record;
    std::string src;
    std::string want;
  };
  // In the two cases of a person refusing or splitting, the record is also terminal at decision 5
  // with the same scope, so the hold would apply as well. The expected text shows that the veto is
  // tested first. The two "record gone" cases pass a claim on another line, which shows that
  // position no longer matters there and the source digest decides.
  const std::vector<Case> cases = {
      {"a person always passes",
       {action(5, "refuse", "model", "identity", "identity", door.id)},
       "person",
       claim,
       false,
       kSrc,
       ""},
      {"a model's refusal vetoes",
       {action(5, "refuse", "model", "identity", "identity", door.id)},
       "model",
       claim,
       false,
       kSrc,
       vetoed},
      {"a person's refusal vetoes the system",
       {action(5, "refuse", "person", "identity", "identity", door.id)},
       "system",
       claim,
       false,
       kSrc,
       vetoed},
      {"another line",
       {action(5, "refuse", "model", "identity", "identity", door.id)},
       "model",
       other_line,
       false,
       kSrc,
       ""},
      {"record gone, other source",
       {action(5, "refuse", "model", "identity", "identity", door.id)},
       "model",
       other_line,
       true,
       "sha256:" + std::string(64, '9'),
       ""},
      {"record gone, same source",
       {action(5, "refuse", "model", "identity", "identity", door.id)},
       "model",
       other_line,
       true,
       kSrc,
       vetoed},
      {"a person's split vetoes",
       {action(5, "split", "person", "identity", "identity", door.id)},
       "model",
       claim,
       false,
       kSrc,
       vetoed},
      {"a model's split does not",
       {action(5, "split", "model", "identity", "identity", door.id)},
       "model",
       claim,
       false,
       kSrc,
       ""},
      {"target kind differs",
       {action(5, "refuse", "model", "identity", "entity", door.id)},
       "model",
       claim,
       false,
       kSrc,
       ""},
      {"proposal kind differs",
       {action(5, "refuse", "model", "location", "location", door.id)},
       "model",
       claim,
       false,
       kSrc,
       ""},
  };
  for (const Case& c : cases) {
    StoryFileMap f = files;
    // Clears the copy, so the cases that follow still find the record.
    if (c.remove_record) f.clear();
    Ledger l;
    l.actions = c.actions;
    EXPECT_EQ(msg(refuseModelProposal(l, f, "identity", c.actor_type, c.src, c.claim, kEq)), c.want) << c.name;
  }
  // A changed proposal (another equivalence digest) on the same line passes.
  EXPECT_EQ(msg(veto({action(5, "refuse", "model", "identity", "identity", door.id)}, "model", kSrc,
                     "sha256:" + std::string(64, '8'))),
            "");
  // Matching the text would not prove that the error wraps ErrChanged(), which is what a caller
  // can test for.
  EXPECT_TRUE(base::Is(veto({action(5, "refuse", "model", "identity", "identity", door.id)}, "model"), ErrChanged()));
}

// "accept" is not among the vetoing kinds, so only the hold by a person's decision can refuse
// anything in this test.
TEST_F(VetoTest, AcceptanceHoldsUntilRewritten) {
  door.status = "bound";
  // The record has to pass Validate to be found, and an acceptance whose record is not found
  // blocks nothing.
  door.object_id = TestID("object_", 1);
  door.candidate_object_ids = std::vector<std::string>{door.object_id};
  door.decision_seq = 6;
  files["story/object/appearance/" + door.id + ".json"] = claimstest::Encode(door);
  const std::vector<LedgerAction> accepted = {action(6, "accept", "person", "identity", "identity", door.id)};
  EXPECT_EQ(msg(veto(accepted, "model")),
            "tolq: document changed since it was loaded: identity occurrence is held by decision 6");
  claimRecord other_bytes = claim;
  // Starting at byte 20 instead of 19 keeps the pin but changes the scope, which is enough to
  // escape the hold.
  other_bytes.spans[0].start_byte = 20;
  Ledger l;
  l.actions = accepted;
  EXPECT_FALSE(refuseModelProposal(l, files, "identity", "model", kSrc, other_bytes, kEq));
  // A later decision rewrote the record's decision number.
  door.decision_seq = 9;
  // The record now carries 9 while the action is still 6, so the hold lapses although the status
  // remains "bound".
  files["story/object/appearance/" + door.id + ".json"] = claimstest::Encode(door);
  EXPECT_EQ(msg(veto(accepted, "model")), "");
  // A model's acceptance holds nothing.
  door.decision_seq = 6;
  // Putting 6 back makes sequence, status and scope match again, leaving the actor type as the
  // sole reason the next check passes.
  files["story/object/appearance/" + door.id + ".json"] = claimstest::Encode(door);
  EXPECT_EQ(msg(veto({action(6, "accept", "model", "identity", "identity", door.id)}, "model")), "");
}

TEST_F(VetoTest, RelationClaimsCompareBothEndpointsInOrder) {
  RelationCandidate rel = entitytest::AnnaOpensDoor(s);
  rel.status = "accepted";
  rel.decision_seq = 7;
  rel.candidate_from_ids = std::vector<std::string>{TestID("character_", 1)};
  rel.candidate_to_ids = std::vector<std::string>{TestID("object_", 1)};
  rel.from_id = TestID("character_", 1);
  rel.to_id = TestID("object_", 1);
  rel.assertion_id = TestID("edge_", 1);
  rel.support = RelationTextSupport{"supported", {0, 1}};
  StoryFileMap f;
  f["story/relation/candidate/" + rel.id + ".json"] = claimstest::Encode(rel);
  auto [read, found] = readClaimRecord(f, "relation", rel.id);
  ASSERT_TRUE(found);
  ASSERT_EQ(read.spans.size(), 2u);
  // The from span begins at byte 0 and the to span at byte 19, so these two checks pin down the
  // order in which they are read.
  EXPECT_EQ(read.spans[0].start_byte, 0);
  EXPECT_EQ(read.spans[1].start_byte, 19);
  EXPECT_TRUE(read.terminal);

  Ledger l;
  l.actions = {action(7, "accept", "person", "relation", "relation", rel.id)};
  // The comparison reads just the source hash and spans of the new claim, so its terminal flag and
  // sequence number can stay false and 0.
  claimRecord in_order{rel.source_hash, {{3, 0, 4}, {3, 19, 30}}, false, 0};
  claimRecord swapped{rel.source_hash, {{3, 19, 30}, {3, 0, 4}}, false, 0};
  EXPECT_EQ(msg(refuseModelProposal(l, f, "relation", "model", kSrc, in_order, kEq)),
            "tolq: document changed since it was loaded: relation occurrence is held by decision 7");
  EXPECT_EQ(msg(refuseModelProposal(l, f, "relation", "model", kSrc, swapped, kEq)), "");

  // An invalid record is not found.
  f["story/relation/candidate/" + rel.id + ".json"] = "{}";
  EXPECT_FALSE(readClaimRecord(f, "relation", rel.id).second);
  // No branch handles "graph", so this is not found whatever the file map holds.
  EXPECT_FALSE(readClaimRecord(f, "graph", rel.id).second);
}

}  // namespace
}  // namespace tolq
