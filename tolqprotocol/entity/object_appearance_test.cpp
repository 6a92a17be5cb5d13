/*
 * Exercises the record checks one rule at a time, then the JSON form of the candidate list, then
 * saving to a package and committing through a draft. The tests start from a valid pending mention
 * and change as little as possible, so a failure can be tied to one rule. The storage tests cover
 * what Validate cannot see by itself: the text on disk, and the path a record is stored under.
 */
#include "tolqprotocol/entity/object_appearance.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::TestID;

TEST(ObjectAppearanceTest, ChecksInOrder) {
  const claimstest::TwoScene s = claimstest::MakeTwoScene();
  const std::string obj1 = TestID("object_", 1), obj2 = TestID("object_", 2);
  // Gives the least a bound record needs: an object that is also a candidate, and a positive
  // decision sequence.
  auto bound = [&](ObjectAppearance& a) {
    a.status = "bound";
    a.object_id = obj1;
    a.candidate_object_ids = std::vector<std::string>{obj1};
    a.decision_seq = 4;
  };
  // Leaves a place ID but no appearance ID and no spans, which is complete for scene-heading only.
  // For the other kinds this same shape is an error until the case edits it. The 5 is the
  // location's own decision, distinct from the 4 that bound the object.
  auto located = [&](ObjectAppearance& a, const std::string& kind) {
    bound(a);
    a.appearance_location = ObjectAppearanceLocation{kind, TestID("location_", 1), "", {}, 5};
  };
  struct Case {
    const char* name;
    std::function<void(ObjectAppearance&)> edit;
    std::string want;
  };
  // The number in a case name is the position of the check it targets, and an empty sentence means
  // the record must pass. Since Validate stops at the first failure, each edit has to leave the
  // earlier checks satisfied.
  const std::vector<Case> cases = {
      {"valid pending", [](ObjectAppearance&) {}, ""},
      {"1 id", [](ObjectAppearance& a) { a.id = "appear_1"; }, "object appearance or scene ID is invalid"},
      {"1 scene", [](ObjectAppearance& a) { a.scene_id = TestID("location_", 1); },
       "object appearance or scene ID is invalid"},
      {"2 upper-case hash", [](ObjectAppearance& a) { a.source_hash = "sha256:" + std::string(64, 'A'); },
       "object appearance has invalid source hash"},
      {"3 not hexadecimal", [](ObjectAppearance& a) { a.source_hash = "sha256:" + std::string(64, 'g'); },
       "object appearance has invalid source hash"},
      {"4 dialogue", [&](ObjectAppearance& a) { a.event_id = s.dialogue1; },
       "an appearance lies in a scene-description event (RFC 0089 §4)"},
      {"5 phrase", [](ObjectAppearance& a) { a.source_phrase = "cellar"; },
       "object appearance phrase does not match its line and byte span"},
      {"6 continuation",
       [](ObjectAppearance& a) {
         // The span is sound in itself, as bytes 0 to 3 of BOB are BOB, so only its place after
         // the primary span can be at fault.
         a.continuation_spans = {{5, "BOB", 0, 3, "BOB"}};
       },
       "an appearance's continuation span does not wrap from the line before it"},
      {"7 blank noun", [](ObjectAppearance& a) { a.display_noun = "  "; }, "object appearance has no display noun"},
      {"7 noun of punctuation", [](ObjectAppearance& a) { a.display_noun = "!!"; },
       "object appearance has no display noun"},
      {"8 absent candidates", [](ObjectAppearance& a) { a.candidate_object_ids.reset(); },
       "object appearance candidates must be a sorted array"},
      {"8 descending",
       [&](ObjectAppearance& a) {
         a.candidate_object_ids = std::vector<std::string>{obj2, obj1};
       },
       "object appearance candidates must be a sorted array"},
      {"9 duplicate",
       [&](ObjectAppearance& a) {
         // Equal neighbours are not descending, so this gets past the order check and reaches the
         // duplicate check.
         a.candidate_object_ids = std::vector<std::string>{obj1, obj1};
       },
       "object appearance has an invalid or duplicate candidate"},
      {"10 proposed", [](ObjectAppearance& a) { a.proposed_object_id = "object_x"; },
       "object appearance has an invalid proposed ID"},
      {"11 pending with a verdict", [](ObjectAppearance& a) { a.decision_seq = 3; },
       "pending appearance has a verdict"},
      {"12 refused without decision", [](ObjectAppearance& a) { a.status = "refused"; },
       "terminal appearance has inconsistent verdict fields"},
      {"13 bound elsewhere",
       [&](ObjectAppearance& a) {
         bound(a);
         // The candidates still hold only obj1, so obj2 is a valid ID that nobody offered.
         a.object_id = obj2;
       },
       "bound appearance lacks an adjudicated object ID and decision"},
      {"13 bound to a candidate", bound, ""},
      {"13 bound to the proposal",
       [&](ObjectAppearance& a) {
         bound(a);
         // Emptying the candidates leaves the proposal as the one thing that can justify the
         // binding.
         a.candidate_object_ids = std::vector<std::string>{};
         a.proposed_object_id = obj1;
       },
       ""},
      {"14 status", [](ObjectAppearance& a) { a.status = "accepted"; },
       "unknown object appearance status \"accepted\""},
      {"15 refused and reclassified",
       [](ObjectAppearance& a) {
         a.status = "refused";
         a.decision_seq = 2;
         // A refused mention may point to its replacement. The next case makes the same link from
         // an unresolved one and is rejected, which shows that the status decides.
         a.reclassified_to = TestID("appear_", 9);
       },
       ""},
      {"15 unresolved and reclassified",
       [](ObjectAppearance& a) {
         a.status = "unresolved";
         a.decision_seq = 2;
         a.reclassified_to = TestID("appear_", 9);
       },
       "invalid reclassification link"},
      {"16 location on pending",
       [](ObjectAppearance& a) {
         // The location is itself well formed for the unresolved kind, so the pending status is
         // what fails.
         a.appearance_location = ObjectAppearanceLocation{"unresolved", "", "", {}, 5};
       },
       "object occurrence location needs a bound appearance and decision"},
      {"16 location without decision",
       [&](ObjectAppearance& a) {
         located(a, "scene-heading");
         // The appearance keeps its sequence of 4, which does not stand in for the location's own.
         a.appearance_location->decision_seq = 0;
       },
       "object occurrence location needs a bound appearance and decision"},
      {"17 unresolved names a place", [&](ObjectAppearance& a) { located(a, "unresolved"); },
       "unresolved occurrence has a location"},
      {"18 heading", [&](ObjectAppearance& a) { located(a, "scene-heading"); }, ""},
      {"18 heading with spans",
       [&](ObjectAppearance& a) {
         located(a, "scene-heading");
         // These spans are valid ones, so the case fails because a heading may not carry any.
         a.appearance_location->source_spans = a.Spans();
       },
       "invalid heading occurrence location"},
      {"19 context without spans", [&](ObjectAppearance& a) { located(a, "source-context"); },
       "context occurrence location needs source spans"},
      {"20 place appearance",
       [&](ObjectAppearance& a) {
         located(a, "location-appearance");
         a.appearance_location->location_appearance_id = TestID("appear_", 8);
       },
       ""},
      {"20 place appearance without id", [&](ObjectAppearance& a) { located(a, "location-appearance"); },
       "invalid place-appearance occurrence location"},
      {"21 kind", [&](ObjectAppearance& a) { located(a, "guess"); }, "invalid object occurrence location evidence"},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps one edit from leaking into the next.
    ObjectAppearance a = entitytest::CellarDoor(s);
    c.edit(a);
    coretest::ExpectNonconformSentence(a.Validate(), c.want, c.name);
  }
}

TEST(ObjectAppearanceTest, CandidatesMustBePresentInTheFile) {
  const claimstest::TwoScene s = claimstest::MakeTwoScene();
  std::string text = *jsonx::Marshal(entitytest::CellarDoor(s));
  EXPECT_NE(text.find(R"("candidateObjectIds":[])"), std::string::npos) << text;
  for (const std::string& replacement : {std::string(R"("candidateObjectIds":null,)"), std::string()}) {
    std::string edited = text;
    // The 24 characters are the key with its quotes (20), the colon, the brackets and the trailing
    // comma. Taking the comma too keeps the JSON well formed when the replacement is empty.
    edited.replace(edited.find(R"("candidateObjectIds":[],)"), 24, replacement);
    ObjectAppearance a;
    // Both forms decode without error, so the refusal has to come from Validate. This is why the
    // field is optional and not a plain vector, which could not tell a missing list from an empty
    // one.
    ASSERT_FALSE(jsonx::Unmarshal(edited, &a)) << edited;
    coretest::ExpectNonconformSentence(a.Validate(), "object appearance candidates must be a sorted array", edited);
  }
}

TEST(ObjectAppearanceTest, OrdinarySavesTakeOnlyPendingRecordsBackedByTheText) {
  entitytest::BindTypes();
  const claimstest::TwoScene s = claimstest::MakeTwoScene();
  storetest::TestPackage pkg;  // no ledger: the write guard lets saves through
  pkg.Write("text.fountain", claimstest::kFountain);
  const base::Context ctx = base::Background();

  ObjectAppearance pending = entitytest::CellarDoor(s);
  EXPECT_FALSE(Create(ctx, pkg.root(), pending.id, &pending));

  ObjectAppearance bound = entitytest::CellarDoor(s, 51);
  bound.status = "bound";
  bound.object_id = TestID("object_", 1);
  bound.candidate_object_ids = std::vector<std::string>{bound.object_id};
  // The record is now consistent as a bound appearance, so what stops the save is the rule that
  // admits pending records only.
  bound.decision_seq = 3;
  base::Error err = Create(ctx, pkg.root(), bound.id, &bound);
  EXPECT_TRUE(base::Is(err, ErrNotConform()));
  EXPECT_NE(
      err.message().find("terminal object appearance requires a ledger-backed decision and application transaction"),
      std::string::npos)
      << err.message();

  ObjectAppearance moved = entitytest::CellarDoor(s, 52);
  // Validate compares the phrase with the stored line text and would not notice the new number;
  // reading text.fountain does.
  moved.line_number = 7;  // the phrase is not on line 7 of the text
  err = Create(ctx, pkg.root(), moved.id, &moved);
  EXPECT_TRUE(base::Is(err, ErrNotConform()));
  // The check runs ahead of the write, so a refused create leaves no file behind.
  EXPECT_EQ(pkg.Exists("story/object/appearance/" + moved.id + ".json"), false);
}

TEST(ObjectAppearanceTest, DraftCommitRefusesAnAppearanceUnderAnotherID) {
  entitytest::BindTypes();
  drafttest::TwoScenePackage pkg;
  ASSERT_TRUE(pkg.import().ok()) << pkg.import().error().message();
  const base::Context ctx = base::Background();
  auto draft = BeginStoryDataDraft(ctx, pkg.root());
  ASSERT_TRUE(draft.ok());
  ObjectAppearance a = entitytest::CellarDoor(pkg.story());
  // The path carries a different ID from the one inside the record. Placing it in the draft raises
  // nothing; the mismatch surfaces at commit.
  const std::string path = "story/object/appearance/" + TestID("appear_", 77) + ".json";
  (*draft)->files[path] = claimstest::Encode(a);
  base::Result<LedgerChange> c = (*draft)->Commit(ctx, drafttest::Change(5, "authoredEdit"));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(),
            "tolq: document does not conform: object appearance ID differs from snapshot path " + path);

  // A new draft with the same record under its own ID commits, so the path was the only objection
  // to the first.
  auto again = BeginStoryDataDraft(ctx, pkg.root());
  ASSERT_TRUE(again.ok());
  (*again)->files["story/object/appearance/" + a.id + ".json"] = claimstest::Encode(a);
  base::Result<LedgerChange> ok = (*again)->Commit(ctx, drafttest::Change(6, "authoredEdit"));
  EXPECT_TRUE(ok.ok()) << ok.error().message();
}

}  // namespace
}  // namespace tolq
