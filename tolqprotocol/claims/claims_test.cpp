// The claim records as the library uses them: reference proposal digests
// against golden values computed apart (ledger/testdata/proposal_digests.py)
// and the package-evidence check that the document handle's Save runs.
#include <gtest/gtest.h>

#include <mutex>

#include "base/context.h"
#include "tolqprotocol/claims/claim_types.h"
#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/store/handle.h"

namespace tolq {
namespace {

using claimstest::Encode;
using claimstest::MakeTwoScene;
using storetest::TestID;

// Gives an empty string for success, so a test can compare the outcome and the text in one check.
std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

// Takes bare hex digests and adds the "sha256:" prefix to both.
ProposalDigestPair Pair(const char* source, const char* equivalence) {
  return {std::string("sha256:") + source, std::string("sha256:") + equivalence};
}

// Checks the source digest and the equivalence digest of a reference separately, since they react
// to different changes.
TEST(ReferenceDigestTest, MatchesGoldenValues) {
  const Reference she = MakeTwoScene().she;
  ReferenceAdjudication bound{she.id, "bound", TestID("character_", 2), "ana", "person", "", "", ""};
  ReferenceAdjudication refused{she.id, "refused", "", "ana", "person", "", "", ""};
  // A refused verdict names no referent, and the evidence records that as "undecided" rather than
  // as an empty string.
  EXPECT_EQ(referenceEvidence(she, refused).referent, "undecided");

  // Only the source hash and the line number change here, so the expected equivalence digest is
  // the one of the refused case while the source digest is new.
  Reference moved = she;
  moved.source_hash = "sha256:" + std::string(64, '5');
  moved.line_number = 9;
  // Rebuilds the claim for an action line, which has no speaker, and an object, which has no
  // entity kind; both fields are therefore cleared.
  Reference action = MakeTwoScene().she;
  action.event_id = TestID("action_", 1);
  action.speaker_character_id.clear();
  action.referent_kind = "object";
  action.entity_kind.clear();
  action.line_number = 3;
  action.line_text = "Anna opens the old cellar door.";
  // In "Anna opens the old cellar door." the word cellar covers bytes 19 to 24, and the end is
  // exclusive, hence 25.
  action.start_byte = 19;
  action.end_byte = 25;
  action.source_phrase = "cellar";
  ReferenceAdjudication object{action.id, "bound", TestID("object_", 1), "ana", "person", "", "", ""};

  struct Case {
    const char* name;
    Reference claim;
    ReferenceAdjudication verdict;
    ProposalDigestPair want;
  } cases[] = {
      {"reference bound", she, bound,
       Pair("7fa42029193cecec46d381a3589f4b9a856b7a04201434ba802d502a47b5e307",
            "24985df1e3888e4428a9cd7fbb0c247c5e2b4501ab1b33bdf92772404609f5a0")},
      {"reference refused", she, refused,
       Pair("c866b1c8655b3c6eb8d2925c176287b2f61c2faf581708ddb1570002a43d60e6",
            "ca3907fb9d6fb3b945b07542729db4d95278319db8fd1d76843eb86e5623a631")},
      // Another text and another line: a new source digest, the same equivalence.
      {"reference moved", moved, refused,
       Pair("b3a99402db1250461de50ee72c21c6ddb8cfcb58392ab1a8af227543c793004c",
            "ca3907fb9d6fb3b945b07542729db4d95278319db8fd1d76843eb86e5623a631")},
      {"reference in action", action, object,
       Pair("f4bc795baf519d6fbc435421a5426677e97fcb8186d6f29de2d4cc309c1d75fe",
            "48b3705d955183982d02ab52da030cfec90f73d73292ba714c94cbfa51b2b8b7")},
  };
  for (const Case& c : cases) {
    base::Result<ProposalDigestPair> got = ReferenceProposalDigest(c.claim, c.verdict);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

class LocationAppearanceSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::once_flag once;
    // SetUp runs before each test of the fixture, but the types are to be bound once per process.
    std::call_once(once, [] { BindClaimDocumentTypes(); });
  }
};

// Walks one handle through an accepted save and three refused ones; the order matters because each
// step edits the same value.
TEST_F(LocationAppearanceSaveTest, HandleAdmitsOnlyPendingRecordsBackedByTheText) {
  storetest::TestPackage pkg;  // no ledger: the handle may write story files
  claimstest::TwoScene s = MakeTwoScene();
  pkg.Write("text.fountain", s.files.at("text.fountain"));
  // Load is given an id alone, so the record has to lie at the path that belongs to that id.
  const std::string rel = "story/location/appearance/" + s.wall.id + ".json";
  pkg.Write(rel, Encode(s.wall));
  const base::Context ctx = base::Background();

  base::Result<Handle<LocationAppearance>> h = Load<LocationAppearance>(ctx, pkg.root(), s.wall.id);
  ASSERT_TRUE(h.ok()) << h.error().message();
  // Proposal fields may change while the record is pending, so this save goes through and sets the
  // state that later steps compare with.
  h->Value()->proposed_location_id = TestID("location_", 5);
  h->Value()->proposed_display_name = "Walled garden";
  EXPECT_EQ(Msg(h->Save(ctx)), "");

  // Read after the successful save, so any refused save that still wrote to the file would show as
  // a difference.
  const std::string before = pkg.Read(rel);
  // Even with a location and a decision number filled in, a terminal status is refused, because a
  // plain save has no ledger decision behind it.
  h->Value()->status = "bound";
  h->Value()->location_id = TestID("location_", 1);
  h->Value()->decision_seq = 2;
  base::Error err = h->Save(ctx);
  EXPECT_EQ(Msg(err),
            "tolq: document does not conform: terminal location appearance requires a ledger-backed decision and "
            "application transaction");
  EXPECT_TRUE(base::Is(err, ErrNotConform()));
  EXPECT_EQ(pkg.Read(rel), before);

  // Undoes the terminal fields first, so the next refusal comes from the span and not from the
  // status.
  h->Value()->status = "pending";
  h->Value()->location_id.clear();
  h->Value()->decision_seq = 0;
  h->Value()->source_phrase = "garden wal";
  h->Value()->end_byte = 28;
  EXPECT_EQ(Msg(h->Save(ctx)),
            "tolq: document does not conform: an appearance's continuation span does not wrap "
            "from the line before it");
  // With the span whole again, the changed text is the one thing left to refuse.
  h->Value()->source_phrase = "garden wall";
  h->Value()->end_byte = 29;
  pkg.Write("text.fountain", "changed\n");
  EXPECT_EQ(Msg(h->Save(ctx)), "tolq: document does not conform: source hash does not match Fountain bytes");
  // None of the refused saves has touched the stored record.
  EXPECT_EQ(pkg.Read(rel), before);
}

}  // namespace
}  // namespace tolq
