#include "tolqprotocol/claims/story_bytes.h"

#include <gtest/gtest.h>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/claims/grounding.h"

namespace tolq {
namespace {

TEST(StoryBytesTest, CopiesShareAndAssignmentReplaces) {
  StoryFileMap files{{"a", std::string("alpha")}, {"b", "beta"}};
  StoryFileMap base = files;
  EXPECT_TRUE(base.at("a").sameBuffer(files.at("a")));
  files["a"] = std::string("alpha");  // the same bytes in a new buffer
  EXPECT_FALSE(base.at("a").sameBuffer(files.at("a")));
  EXPECT_EQ(base, files);  // equal by content
  EXPECT_EQ(files.at("b"), "beta");
  EXPECT_EQ(files.at("b").str(), std::string("beta"));
  EXPECT_TRUE(StoryBytes().empty());

  std::map<std::string, std::string> plain{{"x", std::string(1000, 'x')}};
  const char* data = plain.at("x").data();
  StoryFileMap shared = shareStoryFiles(std::move(plain));
  EXPECT_EQ(shared.at("x").str().data(), data);  // moved, not copied
  EXPECT_EQ(plainStoryFiles(shared).at("x"), std::string(1000, 'x'));
}

// Releasing moves the bytes no other value holds and copies the shared
// ones, so a base that shares a buffer keeps its bytes.
TEST(StoryBytesTest, ReleaseMovesOnlyUnsharedBuffers) {
  StoryFileMap files{{"own", std::string(1000, 'o')}, {"shared", std::string(1000, 's')}};
  const char* own = files.at("own").str().data();
  const StoryBytes base = files.at("shared");
  std::map<std::string, std::string> plain = releaseStoryFiles(files);
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(plain.at("own").data(), own);  // moved
  EXPECT_EQ(plain.at("shared"), std::string(1000, 's'));
  EXPECT_NE(plain.at("shared").data(), base.str().data());  // copied
  EXPECT_EQ(base, std::string(1000, 's'));
}

TEST(StoryBytesTest, EvidenceCacheSharesTheInputBuffers) {
  claimstest::TwoScene s = claimstest::MakeTwoScene();
  DraftEvidence cache;
  ASSERT_FALSE(validateGrounded(cache, s.files, s.anna.grounding()));
  for (const auto& [path, bytes] : cache.inputs) EXPECT_TRUE(bytes.sameBuffer(s.files.at(path))) << path;
}

}  // namespace
}  // namespace tolq
