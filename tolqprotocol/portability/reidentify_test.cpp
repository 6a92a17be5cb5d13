/*
 * Runs ReidentifyPackage on a real package on disk and compares the committed story data before
 * and after. The fixture adds a second composition through the same draft edit that the code under
 * test uses, so the loop over the index has more than one entry to rewrite. The tests cover a full
 * success, identifiers refused before or during the edit, and a package-stage step that fails
 * after the commit.
 */
#include "tolqprotocol/portability/reidentify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "base/fileio.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/package_stage.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {
namespace {

// Well-formed: the prefix "story_" and 26 characters. The refusal test derives its bad identifiers
// by lower-casing this one, dropping its last character or changing its prefix.
const std::string kNewID = "story_01ARZ3NDEKTSV4RRFFQ69G5FAZ";
const std::string kSecond = "composition_01ARZ3NDEKTSV4RRFFQ69G5FAZ";

// The two-scene package with a second composition listed in its index and
// a package-stage record.
class ReidentifyTest : public ::testing::Test {
 protected:
  // The second composition is a copy of the first under another id, so it still holds the old
  // story identifier when a test begins. It is staged together with the index that lists it, in
  // one change. That edit takes Change(2, ...), and the tests go on with Change(3, ...).
  void SetUp() override {
    ASSERT_TRUE(pkg_.import().ok()) << pkg_.import().error().message();
    const base::Context ctx = base::Background();
    base::Result<LedgerChange> c = EditStoryData(
        ctx, pkg_.root(),
        [&](StoryDataDraft* d) -> base::Error {
          base::Result<Composition> first = ReadStoryDraftDocument<Composition>(d, pkg_.story().composition);
          if (!first.ok()) return first.error();
          first->id = kSecond;
          if (base::Error err = StageStoryDocument(ctx, d, kSecond, *first)) return err;
          base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(d, "");
          if (!index.ok()) return index.error();
          index->compositions.push_back(kSecond);
          return StageStoryDocument(ctx, d, "", *index);
        },
        drafttest::Change(2, "authoredEdit"));
    ASSERT_TRUE(c.ok()) << c.error().message();
    // Written straight into the package, not through the edit, and with the current story
    // identifier, so that a test can see the separate last step replace it.
    pkg_.package().Write("package-stage.json",
                         "{\n  \"packageStage\": \"parsed\",\n  \"recordedAt\": \"2026-01-01T00:00:00Z\",\n"
                         "  \"producer\": {\"tool\": \"zarnu-tools parser\", \"build\": {\"version\": \"1\", "
                         "\"commit\": \"abc\", \"builtAt\": \"2026-01-01T00:00:00Z\"}},\n  \"storyId\": \"" +
                             pkg_.story().story_id + "\",\n  \"schemaVersion\": \"1.0.0\"\n}\n");
  }
  // The raw ledger text, for showing that a refused call committed nothing; a failed read gives an
  // empty string.
  std::string LedgerBytes() {
    base::Result<std::string> bytes = base::ReadFile(pkg_.root() + "/story/ledger.json");
    return bytes.ok() ? *bytes : "";
  }
  drafttest::TwoScenePackage pkg_;
};

TEST_F(ReidentifyTest, RewritesFiveDocumentsInOneChangeThenThePackageStage) {
  base::Result<CommittedStoryData> before = ReadCommittedStoryData(base::Background(), pkg_.root());
  ASSERT_TRUE(before.ok()) << before.error().message();
  base::Result<LedgerChange> c =
      ReidentifyPackage(base::Background(), pkg_.root(), kNewID, drafttest::Change(3, "authoredEdit"));
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->kind, "authoredEdit");
  base::Result<CommittedStoryData> after = ReadCommittedStoryData(base::Background(), pkg_.root());
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(after->change, *c);
  // One more ledger entry in all: the five documents share a single change.
  EXPECT_EQ(after->ledger->changes.size(), before->ledger->changes.size() + 1);
  std::vector<std::string> changed;
  // The expected list below is in path order, so it relies on files being iterated that way. Each
  // changed file must also hold the new identifier, which rules out a change of some other kind.
  for (const auto& [path, bytes] : after->files) {
    if (before->files.at(path) != bytes) {
      changed.push_back(path);
      EXPECT_NE(bytes.find(kNewID), std::string::npos) << path;
    }
  }
  EXPECT_EQ(changed, (std::vector<std::string>{"info.json", "story/composition/" + pkg_.story().composition + ".json",
                                               "story/composition/" + kSecond + ".json", "story/screenplay.json",
                                               "story/story.json"}));
  base::Result<PackageStageRecord> stage = Get<PackageStageRecord>(base::Background(), pkg_.root(), "");
  ASSERT_TRUE(stage.ok()) << stage.error().message();
  EXPECT_EQ(stage->story_id, kNewID);
}

TEST_F(ReidentifyTest, BadIdentifiersCommitNothing) {
  const std::string committed = LedgerBytes();
  // The prefix is lower case already, so this passes the first check. The refusal comes from
  // staging, which is why the error is ErrNotConform() and names the info document.
  std::string lower = kNewID;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  base::Result<LedgerChange> c =
      ReidentifyPackage(base::Background(), pkg_.root(), lower, drafttest::Change(3, "authoredEdit"));
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(base::Is(c.error(), ErrNotConform())) << c.error().message();
  EXPECT_NE(c.error().message().find("info"), std::string::npos) << c.error().message();
  // The first has 25 characters after its prefix instead of 26; the second has the right length
  // but the prefix of a scene.
  for (const std::string& bad :
       {std::string("story_01ARZ3NDEKTSV4RRFFQ69G5FA"), std::string("scene_01ARZ3NDEKTSV4RRFFQ69G5FAZ")}) {
    c = ReidentifyPackage(base::Background(), pkg_.root(), bad, drafttest::Change(3, "authoredEdit"));
    ASSERT_FALSE(c.ok());
    EXPECT_TRUE(base::Is(c.error(), ErrInvalidEntityID()));
    EXPECT_EQ(c.error().message(), "tolq: invalid entity ID: \"" + bad + "\" is not a story id");
  }
  EXPECT_EQ(LedgerBytes(), committed);
}

TEST_F(ReidentifyTest, AnInvalidPackageStageKeepsTheCommittedChange) {
  // This record can still be read, so the code goes on to replace it, and the replacement is what
  // fails. A record that could not be read would be passed over and the call would succeed.
  pkg_.package().Write("package-stage.json", "{\"packageStage\": \"parsed\", \"storyId\": \"x\"}\n");
  base::Result<LedgerChange> c =
      ReidentifyPackage(base::Background(), pkg_.root(), kNewID, drafttest::Change(3, "authoredEdit"));
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(c.error().message().starts_with("tolq: reidentify package-stage.json: ")) << c.error().message();
  EXPECT_TRUE(base::Is(c.error(), ErrNotConform()));
  const LedgerChange* landed = ReidentifiedChange(c.error());
  ASSERT_NE(landed, nullptr);
  base::Result<CommittedStoryData> after = ReadCommittedStoryData(base::Background(), pkg_.root());
  ASSERT_TRUE(after.ok());
  // The call failed, yet the package's latest change is the one inside the error: the story
  // documents keep the new identifier.
  EXPECT_EQ(after->change, *landed);
}

}  // namespace
}  // namespace tolq
