/*
 * Tests the validation rules, the JSON form of the claim lists and the lookup of bound identities.
 * The rule cases start from one valid result of two attempts, change a single aspect and compare
 * the sentence that Validate returns. The JSON test edits marshalled text and decodes it again,
 * which shows where decoding ends and validation begins. The lookup test builds a small story in
 * memory, then damages copies of it.
 */
#include "tolqprotocol/entity/stage_one.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::TestID;

// Builds an attempt that passes on its own as a first attempt. n goes into the id, so attempts of
// one result need different values of n.
StageOneSceneAttempt attempt(uint64_t n, const std::string& at) {
  StageOneSceneAttempt a;
  a.id = TestID("attempt_", n);
  a.source_hash = "sha256:" + std::string(64, 'b');
  a.at = at;
  a.producer = {"zarnu-tools", "1.2.0", "abc123", "", "", "", std::nullopt};
  // One facet is "partial" with no failure set, so the valid baseline also shows that "partial"
  // needs no failure record.
  a.facets = {"complete", "complete", "partial", "complete", "complete"};
  a.entity_appearance_ids = std::vector<std::string>{TestID("appear_", 1), TestID("appear_", 2)};
  // Present but empty, which is valid; leaving the optional unset would break the rule that each
  // list is there.
  a.object_appearance_ids = std::vector<std::string>{};
  a.location_appearance_ids = std::vector<std::string>{};
  a.relation_candidate_ids = std::vector<std::string>{TestID("relation_", 1)};
  a.reference_ids = std::vector<std::string>{};
  return a;
}

// The baseline for the cases. Two attempts are needed because repeated ids, time order and the
// retry chain can only be broken against an earlier attempt.
StageOneSceneResult twoAttempts() {
  StageOneSceneResult r;
  r.schema_version = std::string(kStageOneSceneResultVersion);
  r.scene_id = TestID("scene_", 1);
  r.attempts = {attempt(1, "2026-05-01T10:00:00Z"), attempt(2, "2026-05-01T10:05:00Z")};
  // Links the second attempt to the first; without it the baseline itself would break the retry
  // chain.
  r.attempts[1].retry_of = r.attempts[0].id;
  return r;
}

// Turns a valid attempt into a consistently failed one: a failed facet, a failure record, and a
// contract if the code calls for it. Cases then undo or replace one of these parts to reach a
// single rule.
void fail(StageOneSceneAttempt& a, const std::string& code) {
  a.facets.objects = "failed";
  a.failure = StageOneSceneFailure{code, "the reply broke the contract", true, std::nullopt};
  if (code == "contract_violation") a.failure->contract = StageOneContractViolation{{"objects"}, {}, {}, {}};
}

TEST(StageOneTest, RulesInOrder) {
  struct Case {
    // The leading digit groups the cases by check, in the order Validate makes them within an
    // attempt.
    const char* name;
    std::function<void(StageOneSceneResult&)> edit;
    std::string want;
  };
  // Turns an edit of one attempt into an edit of the whole result, applied at index 1, which is
  // why these cases expect "attempt 1". f is captured by value because the returned lambda
  // outlives the parameter.
  auto second = [](std::function<void(StageOneSceneAttempt&)> f) {
    return [f](StageOneSceneResult& r) { f(r.attempts[1]); };
  };
  const std::vector<Case> cases = {
      {"valid", [](StageOneSceneResult&) {}, ""},
      {"1 no attempts", [](StageOneSceneResult& r) { r.attempts.clear(); },
       "Stage 1 scene result needs a version, scene, and attempt"},
      {"1 version", [](StageOneSceneResult& r) { r.schema_version = "tolq.stage1-scene-result.v2"; },
       "Stage 1 scene result needs a version, scene, and attempt"},
      {"1 scene", [](StageOneSceneResult& r) { r.scene_id = TestID("story_", 1); },
       "Stage 1 scene result needs a version, scene, and attempt"},
      {"2 repeated id", second([](StageOneSceneAttempt& a) { a.id = TestID("attempt_", 1); }),
       "Stage 1 scene attempt 1 has invalid identity, time, or source"},
      {"2 same time", second([](StageOneSceneAttempt& a) { a.at = "2026-05-01T10:00:00Z"; }), ""},
      {"2 earlier", second([](StageOneSceneAttempt& a) { a.at = "2026-05-01T09:59:59Z"; }),
       "Stage 1 scene attempt 1 has invalid identity, time, or source"},
      {"2 not RFC 3339", second([](StageOneSceneAttempt& a) { a.at = "yesterday"; }),
       "Stage 1 scene attempt 1 has invalid identity, time, or source"},
      {"2 upper-case hash", second([](StageOneSceneAttempt& a) { a.source_hash = "sha256:" + std::string(64, 'B'); }),
       "Stage 1 scene attempt 1 has invalid identity, time, or source"},
      {"2 65 digits", second([](StageOneSceneAttempt& a) { a.source_hash += "b"; }),
       "Stage 1 scene attempt 1 has invalid identity, time, or source"},
      {"3 first retries", [](StageOneSceneResult& r) { r.attempts[0].retry_of = TestID("attempt_", 9); },
       "Stage 1 scene retry chain breaks at attempt 0"},
      {"3 third names the first",
       [](StageOneSceneResult& r) {
         // The third attempt has a fresh id and a time after the second's 10:05, so naming the
         // first attempt as its origin is the one thing wrong. The sentence says attempt 2 because
         // positions count from 0.
         StageOneSceneAttempt third = attempt(3, "2026-05-01T10:06:00Z");
         third.retry_of = r.attempts[0].id;
         r.attempts.push_back(third);
       },
       "Stage 1 scene retry chain breaks at attempt 2"},
      {"4 provider without model", second([](StageOneSceneAttempt& a) { a.producer.provider = "mock"; }),
       "Stage 1 scene attempt 1 lacks producer provenance"},
      {"4 prompt without version", second([](StageOneSceneAttempt& a) {
         // The version is a single space, which shows that white space does not count as content.
         a.producer.prompt = StageOnePrompt{"stage1-scene", " "};
       }),
       "Stage 1 scene attempt 1 lacks producer provenance"},
      {"4 run id", second([](StageOneSceneAttempt& a) { a.producer.ledger_run_id = "run_1"; }),
       "Stage 1 scene attempt 1 lacks producer provenance"},
      {"4 full producer", second([](StageOneSceneAttempt& a) {
         // Fills the optional parts too, with provider and model set together, to show that the
         // complete form is accepted.
         a.producer = {
             "zarnu-tools", "1.2.0", "abc123", "mock", "m1", TestID("run_", 3), StageOnePrompt{"stage1-scene", "4"}};
       }),
       ""},
      {"5 facet", second([](StageOneSceneAttempt& a) { a.facets.references = "skipped"; }),
       "Stage 1 scene attempt 1 has invalid facet state"},
      {"6 failure without failed facet", second([](StageOneSceneAttempt& a) {
         fail(a, "timeout");
         // Restores the facet that fail() marked, which leaves a failure record with no failed
         // facet to explain it.
         a.facets.objects = "complete";
       }),
       "Stage 1 scene attempt 1 has inconsistent failure"},
      {"6 failed facet without failure", second([](StageOneSceneAttempt& a) { a.facets.objects = "failed"; }),
       "Stage 1 scene attempt 1 has inconsistent failure"},
      {"6 timeout", second([](StageOneSceneAttempt& a) { fail(a, "timeout"); }), ""},
      {"6 contract violation", second([](StageOneSceneAttempt& a) { fail(a, "contract_violation"); }), ""},
      {"6 violation without contract", second([](StageOneSceneAttempt& a) {
         fail(a, "contract_violation");
         a.failure->contract.reset();
       }),
       "Stage 1 scene attempt 1 has inconsistent failure"},
      {"6 timeout with contract", second([](StageOneSceneAttempt& a) {
         fail(a, "timeout");
         // The contract is well formed in itself; it is refused because "timeout" may not carry
         // one.
         a.failure->contract = StageOneContractViolation{{"objects"}, {}, {}, {}};
       }),
       "Stage 1 scene attempt 1 has inconsistent failure"},
      {"6 empty contract", second([](StageOneSceneAttempt& a) {
         fail(a, "contract_violation");
         // Code and contract agree here, so the check goes on to the contract's content and finds
         // no field named in any list.
         a.failure->contract = StageOneContractViolation{};
       }),
       "Stage 1 scene attempt 1 has inconsistent failure"},
      {"6 wrong type without actual", second([](StageOneSceneAttempt& a) {
         fail(a, "contract_violation");
         // Field and expected type are filled in, so the case turns on the missing actual type
         // alone.
         a.failure->contract = StageOneContractViolation{{}, {}, {{"objects", "array", ""}}, {}};
       }),
       "Stage 1 scene attempt 1 has inconsistent failure"},
      {"6 unknown code", second([](StageOneSceneAttempt& a) { fail(a, "overloaded"); }),
       "Stage 1 scene attempt 1 has inconsistent failure"},
      {"6 reply of 65536 bytes", second([](StageOneSceneAttempt& a) {
         // Exactly the limit, and on an attempt without a failure, so it also shows that a reply
         // may be kept when nothing failed.
         a.response = StageOneModelResponse{std::string(65536, 'x'), true};
       }),
       ""},
      {"6 reply of 65537 bytes", second([](StageOneSceneAttempt& a) {
         // One byte over the limit; setting the truncated flag does not excuse it.
         a.response = StageOneModelResponse{std::string(65537, 'x'), true};
       }),
       "Stage 1 scene attempt 1 has inconsistent failure"},
      {"7 absent list", second([](StageOneSceneAttempt& a) { a.reference_ids.reset(); }),
       "Stage 1 scene attempt 1 needs sorted claim IDs"},
      {"7 unsorted", second([](StageOneSceneAttempt& a) {
         // Both ids are valid and differ, so only their order is wrong.
         a.entity_appearance_ids = std::vector<std::string>{TestID("appear_", 2), TestID("appear_", 1)};
       }),
       "Stage 1 scene attempt 1 needs sorted claim IDs"},
      {"8 repeated", second([](StageOneSceneAttempt& a) {
         // Equal neighbours count as sorted, so this list gets past the sort check and is caught
         // by the comparison of neighbours, hence the other sentence.
         a.entity_appearance_ids = std::vector<std::string>{TestID("appear_", 2), TestID("appear_", 2)};
       }),
       "Stage 1 scene attempt 1 has invalid or repeated claim ID"},
      {"8 reference among appearances",
       second([](StageOneSceneAttempt& a) { a.object_appearance_ids = std::vector<std::string>{TestID("ref_", 2)}; }),
       "Stage 1 scene attempt 1 has invalid or repeated claim ID"},
  };
  for (const Case& c : cases) {
    // A fresh baseline for each case, so that one edit cannot leak into the next.
    StageOneSceneResult r = twoAttempts();
    c.edit(r);
    coretest::ExpectNonconformSentence(r.Validate(), c.want, c.name);
  }
}

// Covers both directions: an empty list is written out as [], and a null list can be read but does
// not validate.
TEST(StageOneTest, ClaimListsAreAlwaysWritten) {
  StageOneSceneResult r = twoAttempts();
  const std::string text = *jsonx::Marshal(r);
  EXPECT_NE(text.find(R"("objectAppearanceIds":[],)"), std::string::npos) << text;
  std::string edited = text;
  const std::string member = R"("referenceIds":[])";
  // Both attempts contain this member, and rfind picks the last one, so the change lands in
  // attempt 1. Were the member not written at all, rfind would give npos and replace would throw.
  edited.replace(edited.rfind(member), member.size(), R"("referenceIds":null)");
  StageOneSceneResult back;
  // Decoding has to succeed here: a null list is a fault for Validate to report, not a JSON error.
  ASSERT_FALSE(jsonx::Unmarshal(edited, &back));
  coretest::ExpectNonconformSentence(back.Validate(), "Stage 1 scene attempt 1 needs sorted claim IDs", "null list");
}

// The ids differ in what backs them: one character has an index entry and a profile, another just
// the entry; retired is reachable through a redirect, while gone has neither entry nor profile.
TEST(StageOneTest, BoundEntityCurrent) {
  const std::string ch = TestID("character_", 1), obj = TestID("object_", 1);
  const std::string place = TestID("location_", 1), retired = TestID("location_", 2), gone = TestID("location_", 3);
  const std::string lost = TestID("location_", 4);
  StoryIndex index;
  index.story_id = TestID("story_", 1);
  index.characters = {ch, TestID("character_", 2)};
  index.objects = {obj};
  index.locations = {place};
  StoryFileMap files;
  // The same index is stored among the files and passed to the function, so the two sources agree.
  files["story/story.json"] = *jsonx::Marshal(index);
  CharacterProfile ann;
  ann.id = ch;
  ann.name = "Ann";
  files["story/character/" + ch + "/character.json"] = *jsonx::Marshal(ann);
  ObjectProfile knife;
  knife.schema_version = std::string(kObjectProfileVersion);
  knife.identity_kind = "individual";
  files["story/object/" + obj + "/object.json"] = *jsonx::Marshal(knife);  // an empty id passes
  files["story/location/" + place + "/location.json"] = *jsonx::Marshal(LocationProfile{place, "Kitchen", {}});
  // Maps the retired id to the current one. The retired id is not in the index and has no profile,
  // so a true answer for it must come through this redirect.
  files["story/location/redirects.json"] = R"({"targets":{")" + retired + R"(":")" + place + R"("}})";

  struct Case {
    std::string id;
    bool want;
  };
  // "location_x" has a known prefix but is not a well-formed id, so it matches no branch, just as
  // the scene id does.
  const std::vector<Case> cases = {
      {ch, true},
      {TestID("character_", 2), false},  // listed, no profile
      {TestID("character_", 3), false},  // not listed
      {obj, true},
      {place, true},
      {retired, true},  // redirected to a listed location with a profile
      {gone, false},
      {TestID("scene_", 1), false},
      {"location_x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(stageOneBoundEntityCurrent(files, c.id, index), c.want) << c.id;

  // A redirect whose target the index lacks makes the redirects unreadable.
  StoryFileMap lacking = files;
  // Neither end of this redirect is in the index. The change is made in a copy, so the original
  // files stay intact for the check further down.
  lacking["story/location/redirects.json"] = R"({"targets":{")" + lost + R"(":")" + gone + R"("}})";
  EXPECT_FALSE(stageOneBoundEntityCurrent(lacking, lost, index));
  // This location is listed, has a profile and was accepted above. It fails now because the
  // redirects are read before any location is judged.
  EXPECT_FALSE(stageOneBoundEntityCurrent(lacking, place, index));

  // Only the profile file changes in this copy. The index still lists the character, so the false
  // answer has to come from the profile check.
  StoryFileMap bad_profile = files;
  CharacterProfile other;
  other.id = TestID("character_", 2);  // the profile names another character
  bad_profile["story/character/" + ch + "/character.json"] = *jsonx::Marshal(other);
  EXPECT_FALSE(stageOneBoundEntityCurrent(bad_profile, ch, index));
}

}  // namespace
}  // namespace tolq
