#include "tolqprotocol/draft/draft.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft_commit.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/store/readcost.h"

namespace tolq {
namespace {

using drafttest::TwoScenePackage;

[[maybe_unused]] std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

[[maybe_unused]] const std::string kNC = "tolq: document does not conform: ";

TEST(DraftTest, ImportCommitsInFullScopeAndReopensWithTheAudioCarried) {
  StoryCostRecord cost;
  InstallStoryCostRecord(&cost);
  TwoScenePackage pkg;
  InstallStoryCostRecord(nullptr);
  ASSERT_TRUE(pkg.import().ok()) << pkg.import().error().message();
  EXPECT_EQ(pkg.import()->seq, 1);
  // Full scope: the scene source proof, five claim validators and the take
  // check; one preparation grounds the three claims of the commit (and each
  // staging check prepared its own).
  EXPECT_EQ(cost.Count(StoryCost::kCommitValidation), 7);
  EXPECT_EQ(cost.Count(StoryCost::kSceneSourcePreparation), 4);
  EXPECT_EQ(cost.Count(StoryCost::kSourceEvidenceCheck), 6);

  StoryCostRecord open;
  InstallStoryCostRecord(&open);
  const base::Context ctx = base::Background();
  base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(ctx, pkg.root());
  InstallStoryCostRecord(nullptr);
  ASSERT_TRUE(d.ok()) << d.error().message();
  const StoryDataDraft& draft = **d;
  EXPECT_EQ(draft.base_seq, 1);
  EXPECT_EQ(draft.files.count(drafttest::kAudioPath), 0u);
  ASSERT_EQ(draft.carried.count(drafttest::kAudioPath), 1u);
  EXPECT_EQ(draft.carried.at(drafttest::kAudioPath).size, 4096);
  EXPECT_EQ(draft.files.size(), 14u);  // every served story file but the audio
  EXPECT_EQ(draft.base, draft.files);
  for (const auto& [path, bytes] : draft.files) {
    EXPECT_TRUE(draft.base.at(path).sameBuffer(bytes)) << path << ": base shares the bytes of files";
  }
  EXPECT_EQ(draft.files.at("text.fountain"), pkg.story().files.at("text.fountain"));
  EXPECT_EQ(open.CountFor(StoryCost::kServedFileHash, drafttest::kAudioPath), 1);
  EXPECT_EQ(open.Count(StoryCost::kServedFileHash), 1);  // nothing else is hashed apart from its read
  EXPECT_FALSE(draft.observed.empty());
}

}  // namespace
}  // namespace tolq
