/*
 * Drives CreateObject and DeleteObject against an imported two-scene package and reads the
 * committed result back through a fresh draft. The fixture builds a package for each test, so
 * object and change numbers may repeat between tests. The new-ID check is also called directly on
 * an uncommitted draft, to reach states in which the index, the registry and the profiles disagree
 * about an ID.
 */
#include "tolqprotocol/entity/object_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::TestID;

class ObjectOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    entitytest::BindTypes();
    pkg = std::make_unique<drafttest::TwoScenePackage>();
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on an
    // imported package.
    ASSERT_TRUE(pkg->import().ok()) << pkg->import().error().message();
  }

  // n numbers both the object and the change, the latter as 100 + n: create(2, ...) uses change
  // 102. Changes that the tests build themselves use numbers below 100 and so do not collide with
  // these.
  base::Result<LedgerChange> create(uint64_t n, const std::string& name, const std::string& kind = "individual") {
    return CreateObject(ctx, pkg->root(), {TestID("object_", n), name, kind, drafttest::Change(100 + n, "")});
  }

  // The committed draft files, read through a fresh draft.
  std::unique_ptr<StoryDataDraft> open() {
    auto d = BeginStoryDataDraft(ctx, pkg->root());
    EXPECT_TRUE(d.ok()) << d.error().message();
    // EXPECT_TRUE records a failure without leaving the function, which ASSERT_TRUE could not do
    // in one that returns a value; a null pointer then tells the caller.
    return d.ok() ? std::move(*d) : nullptr;
  }

  const base::Context ctx = base::Background();
  // Held by pointer so that it can be built in SetUp, after BindTypes.
  std::unique_ptr<drafttest::TwoScenePackage> pkg;
};

TEST_F(ObjectOpsTest, CreateClaimsOneKeyForBothNames) {
  // Object 2 is created before object 1 so that creation order and ID order differ, which the
  // checks below tell apart.
  ASSERT_TRUE(create(2, "  The Knife ").ok());
  base::Result<LedgerChange> second = create(1, "knife", "group");
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->kind, "authoredEdit");

  auto d = open();
  base::Result<ObjectRegistry> reg = loadObjectRegistry(d.get());
  ASSERT_TRUE(reg.ok()) << reg.error().message();
  EXPECT_EQ(reg->LookupCandidates("KNIFE"), (std::vector<std::string>{TestID("object_", 1), TestID("object_", 2)}));
  // Claims are sorted by object ID, so position 1 belongs to object 2 although it was claimed
  // first. Its authored name has lost the outer spaces but kept the article.
  EXPECT_EQ(reg->names.at("knife")[1].authored, "The Knife");
  base::Result<ObjectProfile> profile = ReadStoryDraftDocument<ObjectProfile>(d.get(), TestID("object_", 2));
  ASSERT_TRUE(profile.ok());
  EXPECT_EQ(profile->name, "The Knife");
  EXPECT_EQ(profile->identity_kind, "individual");
  base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(d.get(), "");
  // The index, unlike the claims, keeps the order of creation.
  EXPECT_EQ(index->objects, (std::vector<std::string>{TestID("object_", 2), TestID("object_", 1)}));
}

TEST_F(ObjectOpsTest, CreateRefusals) {
  ASSERT_TRUE(create(1, "knife").ok());
  struct Case {
    const char* name;
    ObjectCreation req;
    const base::Error& sentinel;
    std::string want;
  };
  // Each case breaks one rule and is otherwise valid, so the message shows which check fired. The
  // first two are refused before a draft opens, the last two inside the step.
  const std::vector<Case> cases = {
      {"blank name",
       {TestID("object_", 2), " !! ", "individual", {}},
       ErrNotConform(),
       "tolq: tolq: document does not conform: \" !! \" normalises to nothing and could never be looked up"},
      {"kind",
       {TestID("object_", 2), "box", "crowd", {}},
       ErrNotConform(),
       "tolq: document does not conform: object identity kind \"crowd\" is neither individual nor group"},
      {"not an object id",
       {TestID("scene_", 2), "box", "individual", {}},
       ErrChanged(),
       "tolq: document changed since it was loaded: \"" + TestID("scene_", 2) + "\" is not an object ID"},
      {"indexed",
       {TestID("object_", 1), "box", "individual", {}},
       ErrChanged(),
       "tolq: document changed since it was loaded: proposed object ID already exists"},
  };
  for (const Case& c : cases) {
    ObjectCreation req = c.req;
    // The same change number serves each case because a refused creation commits nothing.
    req.change = drafttest::Change(7, "");
    base::Result<LedgerChange> r = CreateObject(ctx, pkg->root(), req);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(base::Is(r.error(), c.sentinel)) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
  }
}

TEST_F(ObjectOpsTest, NewIDChecksOnADraft) {
  auto d = open();
  StoryIndex index = *ReadStoryDraftDocument<StoryIndex>(d.get(), "");
  ObjectRegistry reg;
  // The claim lives in a local registry that is not staged. Object 3 is thus claimed but not
  // indexed, which lets the call get past the index check to the claim check.
  reg.registerClaim("box", "box", TestID("object_", 3), "observed");
  EXPECT_EQ(checkNewObjectID(d.get(), index, reg, TestID("object_", 3)).message(),
            "tolq: document changed since it was loaded: proposed object ID is already claimed");
  ObjectProfile p;
  p.schema_version = std::string(kObjectProfileVersion);
  p.identity_kind = "individual";
  // Staging the profile alone leaves object 4 out of both the index and the registry, so the
  // profile check is the one that refuses it. An Error tests true when it holds an error, hence
  // ASSERT_FALSE for success.
  ASSERT_FALSE(stageDecisionDocument(ctx, d.get(), TestID("object_", 4), p));
  EXPECT_EQ(checkNewObjectID(d.get(), index, reg, TestID("object_", 4)).message(),
            "tolq: document changed since it was loaded: proposed object profile already exists");
  EXPECT_FALSE(checkNewObjectID(d.get(), index, reg, TestID("object_", 5)));
}

TEST_F(ObjectOpsTest, DeleteRemovesOnlyItsOwnKeys) {
  ASSERT_TRUE(create(1, "knife").ok());
  ASSERT_TRUE(create(2, "The Knife").ok());
  // Object 1 also claims "blade" alone.
  base::Result<LedgerChange> alias = EditStoryData(
      ctx, pkg->root(),
      [&](StoryDataDraft* d) {
        base::Result<ObjectRegistry> reg = loadObjectRegistry(d);
        if (!reg.ok()) return reg.error();
        // registerClaim stores the key as given, so it is passed here in its normalised form.
        reg->registerClaim("blade", "Blade", TestID("object_", 1), "authored");
        return stageDecisionDocument(ctx, d, "", *reg);
      },
      drafttest::Change(50, ""));
  ASSERT_TRUE(alias.ok()) << alias.error().message();

  base::Result<LedgerChange> del = DeleteObject(ctx, pkg->root(), {TestID("object_", 1), drafttest::Change(51, "")});
  ASSERT_TRUE(del.ok()) << del.error().message();
  auto d = open();
  ObjectRegistry reg = *loadObjectRegistry(d.get());
  // The key itself must be gone, not just its claim, because a key with an empty list fails
  // Validate.
  EXPECT_EQ(reg.names.count("blade"), 0u);
  EXPECT_EQ(reg.LookupCandidates("knife"), std::vector<std::string>{TestID("object_", 2)});
  EXPECT_EQ(ReadStoryDraftDocument<StoryIndex>(d.get(), "")->objects, std::vector<std::string>{TestID("object_", 2)});
  EXPECT_EQ(d->files.count("story/object/" + TestID("object_", 1) + "/object.json"), 0u);

  // The first deletion took the ID out of the index, so a repeat is an error and not a silent
  // success.
  base::Result<LedgerChange> again = DeleteObject(ctx, pkg->root(), {TestID("object_", 1), drafttest::Change(52, "")});
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(base::Is(again.error(), ErrNotFound()));
  // The comparison stops after the ID and the two characters ": ", leaving the wording of the
  // wrapped error open.
  EXPECT_EQ(again.error().message().substr(0, TestID("object_", 1).size() + 2), TestID("object_", 1) + ": ");
}

}  // namespace
}  // namespace tolq
