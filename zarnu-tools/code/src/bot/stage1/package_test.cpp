// The scene context over a real committed package, through the package's
// own readers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tolqprotocol/relation/relation_testing.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/stage1/context.h"

namespace tools::bot::stage1 {
namespace {

// The two-scene package of the relation test support: a bound "Anna", a
// pending reference, a pending candidate with its one endpoint offer, and a
// pending place appearance with no place to bind to.
constexpr char kScene1[] =
    "Stage 1 story data for scenes 1 to 1. Each record carries its status: bound, pending, unresolved or refused.\n"
    "\nCharacters\n"
    "- T1 an unnamed identity: in this scene, for the first time\n"
    "- T2 Anna: in this scene, for the first time\n"
    "\nPlaces\n"
    "\nObjects\n"
    "\nRecords of scene 1\n"
    "- character appearance \"Anna\", line 3: bound -> Anna\n"
    "- P1 entity reference \"She\", spoken by an unnamed identity, line 7: pending\n"
    "- P2 relation candidate \"Anna\" opens \"cellar door\": pending (candidate, not established)\n"
    "\nPending records of scene 1\n"
    "- P1 reference \"She\"; may bind to any character, T1 to T2\n"
    "- P2 relation candidate \"Anna\" opens \"cellar door\"; endpoint offers: from may be Anna\n"
    "\nEvents of scene 1\n"
    "- E1 action: \"Anna opens the old cellar door.\"\n"
    "- E2 dialogue by an unnamed identity: \"She went to the garden.\"\n";

constexpr char kScene2[] =
    "Stage 1 story data for scenes 1 to 2. Each record carries its status: bound, pending, unresolved or refused.\n"
    "\nCharacters\n"
    "- T1 an unnamed identity (last scene 1)\n"
    "- T2 Anna (last scene 1)\n"
    "\nPlaces\n"
    "\nObjects\n"
    "\nRecords of scene 2\n"
    "- P1 place appearance \"garden wall\", line 11: pending\n"
    "\nPending records of scene 2\n"
    "- P1 place appearance \"garden wall\"; no target to bind to\n"
    "\nEvents of scene 2\n"
    "- E1 action: \"Rain falls on the garden wall and the gate.\"\n";

TEST(PackageContext, DefaultReadersGiveOneBlockPerScene) {
  relationtest::BindTypes();
  relationtest::RelationPackage pkg;
  base::Result<std::map<std::string, std::string>> digests = SceneStage1Digests(base::Background(), pkg.root());
  ASSERT_TRUE(digests.ok()) << digests.error().message();
  ASSERT_EQ(digests->size(), 2u);
  std::vector<std::string> blocks;
  for (const auto& [scene, digest] : *digests) {
    SCOPED_TRACE(scene);
    auto c = ReadSceneStage1Context(base::Background(), pkg.root(), scene);
    ASSERT_TRUE(c.ok()) << c.error().message();
    ASSERT_NE(*c, nullptr);
    EXPECT_EQ(HashText((*c)->block), digest);
    EXPECT_EQ((*c)->change_id.rfind("change_", 0), 0u) << (*c)->change_id;
    auto again = ReadSceneStage1Context(base::Background(), pkg.root(), scene);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ((*again)->block, (*c)->block);
    blocks.push_back((*c)->block);
  }
  ASSERT_EQ(blocks.size(), 2u);
  // The digest map is keyed by id; the first scene's id sorts first here.
  EXPECT_EQ(blocks, (std::vector<std::string>{kScene1, kScene2}));
}

}  // namespace
}  // namespace tools::bot::stage1
