// Creating and deleting characters on the two-scene package: what lands,
// the refusals with their texts and sentinels, and the referral scan.
#include "tolqprotocol/edits/characters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decision/entity_verdict.h"
#include "tolqprotocol/edits/edits_testing.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {
namespace {

using editstest::TestID;
using ::testing::ElementsAre;

// Each test gets its own freshly imported package. Writes go through the edits under test or
// pkg_.Edit, and checks read the committed state back through pkg_.
class CharactersTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pkg_.import().ok()) << pkg_.import().error().message(); }

  // The change template carries an empty kind, so the "authoredEdit" seen on a result was filled
  // in by the commit.
  base::Result<LedgerChange> Create(const std::string& id, const std::string& name) {
    return CreateCharacter(base::Background(), pkg_.root(), {id, name, pkg_.NextChange("")});
  }
  base::Result<LedgerChange> Delete(const std::string& id) {
    return DeleteCharacter(base::Background(), pkg_.root(), {id, pkg_.NextChange("")});
  }
  // Gives id a profile (indexed or not) and the registry names.
  void Give(const std::string& id, bool indexed, std::vector<SceneAppearance> appearances,
            const std::map<std::string, CharacterNameEntry>& names) {
    // Stages documents directly, past the checks of CreateCharacter, to reach states it refuses or
    // cannot make, such as an unindexed profile or a "parsed" name. An Error tests true on
    // failure, hence ASSERT_FALSE.
    ASSERT_FALSE(pkg_.Edit([&](StoryDataDraft* d) {
      base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(d, "");
      if (!index.ok()) return index.error();
      // False serves two cases: an id that must stay unlisted, and Bob, whom the import has
      // already listed and who would otherwise appear twice.
      if (indexed) index->characters.push_back(id);
      base::Result<CharacterRegistry> registry = loadCharacterRegistry(d);
      if (!registry.ok()) return registry.error();
      for (const auto& [k, v] : names) registry->names[k] = v;
      CharacterProfile p;
      p.id = id;
      p.name = "Someone";
      p.appearances = std::move(appearances);
      // The index and the registry are staged with the same id argument; the document type tells
      // them apart.
      if (base::Error err = editstest::Stage(d, "", *index)) return err;
      if (base::Error err = editstest::Stage(d, "", *registry)) return err;
      return editstest::Stage(d, id, p);
    }));
  }

  editstest::Package pkg_;
};

TEST_F(CharactersTest, CreateIndexesProfilesAndRegisters) {
  const std::string anna = TestID("character_", 2);
  ASSERT_FALSE(pkg_.Has("story/character/registry.json"));  // the first name creates the registry
  base::Result<LedgerChange> c = Create(anna, "  Anna \t");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->kind, "authoredEdit");
  // ElementsAre also checks order: the new id goes after the imported one.
  EXPECT_THAT(pkg_.Read<StoryIndex>("").characters, ElementsAre(pkg_.story().bob, anna));
  const CharacterProfile p = pkg_.Read<CharacterProfile>(anna);
  EXPECT_EQ(p.id, anna);
  EXPECT_EQ(p.name, "Anna");
  EXPECT_TRUE(p.appearances.empty());
  // The entry sits under the normalised key "anna", while its authored text keeps the capital and
  // loses only the surrounding white space.
  const CharacterNameEntry entry = pkg_.Read<CharacterRegistry>("").names.at("anna");
  EXPECT_EQ(entry.character_id, anna);
  EXPECT_EQ(entry.authored, "Anna");
  EXPECT_EQ(entry.origin, "observed");
}

TEST_F(CharactersTest, CreateRefusals) {
  const std::string anna = TestID("character_", 2);
  const std::string loose = TestID("character_", 9);
  ASSERT_TRUE(Create(anna, "Anna").ok());
  // Having a profile but no index entry, this id passes the index check and reaches the
  // existing-profile refusal.
  Give(loose, false, {}, {});
  const std::string changed = "tolq: document changed since it was loaded: ";
  struct Case {
    std::string id, name, want;
    const base::Error* sentinel;
  };
  // Each row is built to get past the checks before the one it aims at. "ANNA (V.O.)" comes with
  // an unused id, so its key "anna" is what collides; the id rows use the free name "Carl".
  const std::vector<Case> cases = {
      {TestID("character_", 3), "ANNA (V.O.)", changed + "\"ANNA (V.O.)\" already names " + anna, &ErrChanged()},
      {TestID("character_", 3), "  ",
       "tolq: tolq: document does not conform: \"  \" normalises to nothing and could "
       "never be looked up",
       &ErrNotConform()},
      {"person_01", "Carl", changed + "\"person_01\" is not a character ID", &ErrChanged()},
      {pkg_.story().bob, "Carl", changed + "character " + pkg_.story().bob + " is already indexed", &ErrChanged()},
      {loose, "Carl", changed + "character " + loose + " already has a profile", &ErrChanged()},
  };
  // Counted after the setup, which commits changes of its own, so an equal count at the end shows
  // that no refusal left a change behind.
  const size_t changes = pkg_.ReadLedger().changes.size();
  for (const Case& c : cases) {
    base::Result<LedgerChange> r = Create(c.id, c.name);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_TRUE(base::Is(r.error(), *c.sentinel)) << c.want;
  }
  EXPECT_EQ(pkg_.ReadLedger().changes.size(), changes);
}

TEST_F(CharactersTest, DeleteRefusals) {
  const claimstest::TwoScene& s = pkg_.story();
  const std::string twice = TestID("character_", 3);
  const std::string ghost = TestID("character_", 4);
  // The message quotes the registry's "BOB", not the profile's name, which Give sets to "Someone".
  Give(s.bob, false, {}, {{"bob", {s.bob, "BOB", "parsed"}}});
  // An "authored" name passes the name check, so the two appearance entries are what refuses,
  // giving "appears in 2 scenes".
  Give(twice, true, {{s.scene1, "described"}, {s.scene2, "observed"}}, {{"twice", {twice, "Twice", "authored"}}});
  struct Case {
    std::string id, want;
    const base::Error* sentinel;
  };
  const std::vector<Case> cases = {
      {s.bob, "tolq: document does not conform: " + s.bob + " holds the parsed name \"BOB\"; the script names it",
       &ErrNotConform()},
      {twice, "tolq: still referred to: character " + twice + " appears in 2 scenes", &ErrStillReferred()},
      {ghost, "tolq: character " + ghost + " is not indexed: tolq: document not found", &ErrNotFound()},
  };
  for (const Case& c : cases) {
    base::Result<LedgerChange> r = Delete(c.id);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_TRUE(base::Is(r.error(), *c.sentinel)) << c.want;
  }
}

// Twenty-four story files and one carried asset name the character: all 25
// count, the first 20 paths in byte order are listed.
TEST_F(CharactersTest, DeleteListsTheFirstTwentyOfTwentyFiveReferrers) {
  const std::string anna = TestID("character_", 7);  // the pending reference names character 2
  ASSERT_TRUE(Create(anna, "Anna").ok());
  std::vector<std::string> paths;
  ASSERT_FALSE(pkg_.Edit([&](StoryDataDraft* d) {
    // Counting down adds the files in the reverse of the expected listing. The two-digit number
    // keeps byte order equal to numeric order, with n02 before n10.
    for (int i = 24; i >= 1; --i) {
      const std::string path = base::Sprintf("graph/notes/n%02d.json", i);
      d->files[path] = "{\"who\":\"" + anna + "\"}\n";
      paths.push_back(path);
    }
    // The asset counts as a referrer through the id in its path.
    const std::string asset = "assets/audio/" + anna + ".wav";
    paths.push_back(asset);
    return d->SetAsset(asset, std::string(64, '\x01'));
  }));
  // "assets/" sorts before "graph/", so the 20 listed paths are the asset and n01 to n19; n20 to
  // n24 show up only in the total of 25.
  std::sort(paths.begin(), paths.end());
  std::string listed;
  for (size_t i = 0; i < 20; ++i) listed += (i ? ", " : "") + paths[i];
  base::Result<LedgerChange> r = Delete(anna);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrStillReferred()));
  EXPECT_EQ(r.error().message(),
            "tolq: still referred to: 25 story documents refer to character " + anna + ": " + listed);
}

TEST_F(CharactersTest, DeleteRemovesEveryNameAndEntry) {
  const std::string anna = TestID("character_", 7);  // the pending reference names character 2
  ASSERT_TRUE(Create(anna, "Anna").ok());
  ASSERT_FALSE(pkg_.Edit([&](StoryDataDraft* d) {
    base::Result<CharacterRegistry> registry = loadCharacterRegistry(d);
    if (!registry.ok()) return registry.error();
    // A second key for the same character, next to the "anna" that Create registered; both must
    // go.
    registry->names["annie"] = CharacterNameEntry{anna, "Annie", "authored"};
    // Another character's entry, which must survive the deletion and so shows that names are
    // removed by owner.
    registry->names["bob"] = CharacterNameEntry{pkg_.story().bob, "BOB", "parsed"};
    return editstest::Stage(d, "", *registry);
  }));
  base::Result<LedgerChange> r = Delete(anna);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_THAT(pkg_.Read<StoryIndex>("").characters, ElementsAre(pkg_.story().bob));
  EXPECT_FALSE(pkg_.Has("story/character/" + anna + "/character.json"));
  const CharacterRegistry registry = pkg_.Read<CharacterRegistry>("");
  // An ASSERT, because the next line dereferences begin(), which is invalid on an empty map.
  ASSERT_EQ(registry.names.size(), 1u);
  EXPECT_EQ(registry.names.begin()->first, "bob");
}

}  // namespace
}  // namespace tolq
