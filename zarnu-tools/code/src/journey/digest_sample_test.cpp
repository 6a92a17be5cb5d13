// Input digests over an imported sample: editing one sampled line of a
// character changes the digest of the chunk holding that scene alone.
#include <map>

#include "base/tempdir_testing.h"
#include "gtest/gtest.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"
#include "zarnu-tools/code/src/journey/appearances.h"
#include "zarnu-tools/code/src/journey/summary.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::journey {
namespace {

// Cuts one character's appearances in the package into windows of three. With *who empty it picks
// the character and writes the id back, so a later call with the same string follows the same
// character. The members get no scene list, so only the scenes' own character lists decide.
std::vector<JourneyChunk> chunksOf(const std::string& pkg, std::string* who) {
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(pkg);
  EXPECT_TRUE(model.ok());
  if (!model.ok()) return {};
  std::vector<tolqpkg::CastMember> cast;
  std::map<std::string, size_t> scenes;
  for (const tolqpkg::ModelCharacter& c : model->characters) {
    tolqpkg::CastMember m;
    m.id = c.id;
    m.name = c.name;
    cast.push_back(m);
  }
  if (who->empty()) {
    for (const tolq::ModelScene& s : model->scenes) {
      for (const std::string& c : s.characters) ++scenes[c];
    }
    for (const auto& [id, n] : scenes) {
      // The strict comparison leaves a tie with the id that sorts first, which keeps the choice
      // repeatable.
      if (who->empty() || n > scenes[*who]) *who = id;
    }
  }
  return ChunkAppearances(*who, CollectAppearances(*model, cast, *who), 3);
}

TEST(DigestSampleTest, OnlyTheEditedChunkChanges) {
  base::ScopedTempDir dir;
  std::string text = parser::ReadTestFile(parser::RepoPath("samples/the-kestrel-frequency.fountain"));
  std::string pkg = graph::ImportFountain(dir.path(), "sample", text);
  std::string who;
  std::vector<JourneyChunk> before = chunksOf(pkg, &who);
  ASSERT_GE(before.size(), 2u);
  // A sampled line of the second chunk that stands once in the script.
  std::string line;
  for (const AppearanceEvidence& a : before[1].Appearances) {
    for (const std::string& l : a.SampledDialogue) {
      size_t at = text.find(l);
      // The line must occur exactly once in the script, or the replacement could land in another
      // scene. The second search starts one past the first hit.
      if (line.empty() && l.size() > 12 && at != std::string::npos && text.find(l, at + 1) == std::string::npos)
        line = l;
    }
  }
  ASSERT_FALSE(line.empty());
  text.replace(text.find(line), line.size(), "An edited line of dialogue.");
  // The returned path is dropped and pkg is read again below, so this import has to land where the
  // first one did.
  graph::ImportFountain(dir.path(), "sample", text);
  std::vector<JourneyChunk> after = chunksOf(pkg, &who);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(i);
    // Index 1 is the window the edited line was taken from.
    if (i == 1) {
      EXPECT_NE(ChunkInputDigest("N", after[i]), ChunkInputDigest("N", before[i]));
    } else {
      EXPECT_EQ(ChunkInputDigest("N", after[i]), ChunkInputDigest("N", before[i]));
    }
  }
}

}  // namespace
}  // namespace tools::journey
