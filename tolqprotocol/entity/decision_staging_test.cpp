/*
 * Exercises staging and the referral scan on a draft opened over a temporary test package. The
 * tests look straight into the draft's file map, so they check the exact bytes, paths and messages
 * that the functions leave behind. A base::Error converts to true when it holds an error, which is
 * why success is asserted with ASSERT_FALSE.
 */
#include "tolqprotocol/entity/decision_staging.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/entity/object_registry.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/layout.h"

namespace tolq {
namespace {

using storetest::TestID;

// Each test gets its own package and draft. The draft is declared after the package and is
// therefore destroyed before it.
class DecisionStagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    entitytest::BindTypes();
    auto d = BeginStoryDataDraft(ctx, pkg.root());
    ASSERT_TRUE(d.ok()) << d.error().message();
    draft = std::move(*d);
  }
  const base::Context ctx = base::Background();
  storetest::TestPackage pkg;
  std::unique_ptr<StoryDataDraft> draft;
};

TEST_F(DecisionStagingTest, StagesAndReplaces) {
  const std::string id = TestID("location_", 1);
  ASSERT_FALSE(stageDecisionDocument(ctx, draft.get(), id, LocationProfile{id, "Kitchen", {}}));
  // Staging the same key again replaces the earlier copy, so only the second name may appear in
  // the bytes below.
  ASSERT_FALSE(stageDecisionDocument(ctx, draft.get(), id, LocationProfile{id, "Galley", {}}));
  const std::string path = "story/location/" + id + "/location.json";
  // The empty third member of the profile leaves no key in the JSON, and the text ends with a
  // newline.
  EXPECT_EQ(draft->files.at(path).str(), "{\n  \"id\": \"" + id + "\",\n  \"name\": \"Galley\"\n}\n");
  EXPECT_EQ(*storyDocumentName<LocationProfile>(draft.get(), id), path);
  EXPECT_EQ(*storyDocumentName<ObjectRegistry>(draft.get(), ""), "story/object/registry.json");
}

TEST_F(DecisionStagingTest, RefusalsStageNothing) {
  ObjectProfile bad;  // no version
  bad.identity_kind = "individual";
  struct Case {
    const char* name;
    base::Error err;
    const base::Error& sentinel;
  };
  // All four staging calls run while this list is being built, before the first assertion. The
  // final check that the draft is empty thus covers every refusal at once.
  const std::vector<Case> cases = {
      {"singleton with a key", stageDecisionDocument(ctx, draft.get(), TestID("object_", 1), ObjectRegistry{}),
       ErrInvalidEntityID()},
      {"keyed without a key", stageDecisionDocument(ctx, draft.get(), "", LocationProfile{}), ErrInvalidEntityID()},
      {"invalid", stageDecisionDocument(ctx, draft.get(), TestID("object_", 1), bad), ErrNotConform()},
      {"outside the snapshot", stageDecisionDocument(ctx, draft.get(), "main", Layout{}), ErrWriteClass()},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.err) << c.name;
    EXPECT_TRUE(base::Is(c.err, c.sentinel)) << c.name << ": " << c.err.message();
  }
  // Index 3 is the layout case, so a new case must go after it or this index has to change.
  EXPECT_EQ(cases[3].err.message(),
            "tolq: operation is not permitted for this document's write class: layout is outside the Stage 1 snapshot");
  EXPECT_TRUE(draft->files.empty());
}

TEST_F(DecisionStagingTest, ReferralScanCountsAllAndListsTwenty) {
  const std::string id = TestID("object_", 7);
  // Numbers run from 30 down to 6, giving 25 event files that refer to the id, added in reverse so
  // that the sorted result does not follow from insertion order.
  for (int i = 0; i < 25; ++i) {
    draft->files["story/event/" + TestID("action_", 30 - i) + "/event.json"] = "{\"objectId\":\"" + id + "\"}";
  }
  // Neither this index nor the registry below may count: the first is skipped by the scan itself,
  // the second is passed as ignored. The scene file does not contain the id.
  draft->files["story/story.json"] = "{\"objects\":[\"" + id + "\"]}";
  draft->files["story/object/registry.json"] = id;
  draft->files["story/scene/x.json"] = "{}";
  // A carried asset is matched by its path alone. It brings the count to 25 + 1 = 26.
  draft->carried["assets/visual/" + id + "/a.png"] = StorySnapshotFile{};
  base::Error err = refuseReferredIdentity(draft.get(), "object", id, {"story/object/registry.json"});
  ASSERT_TRUE(base::Is(err, ErrStillReferred()));
  std::string listed = "assets/visual/" + id + "/a.png";
  // The asset path sorts first, then events 6 to 24 add 19 more, which makes the 20 listed. Events
  // 25 to 30 are counted but not named.
  for (int i = 6; i < 25; ++i) listed += ", story/event/" + TestID("action_", i) + "/event.json";
  EXPECT_EQ(err.message(), "tolq: still referred to: 26 story documents refer to object " + id + ": " + listed);
  // An id that occurs nowhere in the draft passes even with no ignored paths.
  EXPECT_FALSE(refuseReferredIdentity(draft.get(), "object", TestID("object_", 8), {}));
}

}  // namespace
}  // namespace tolq
