/*
 * Checks the cast join, the attention tiers and the reshaped read model against one package
 * fixture on disk. The cast tests load the whole fixture and then remove files from it, to show
 * which sources LoadCast can do without. The helpers turn aliases and scenes into short
 * "origin:value" and "scene:origin" texts, so that a comparison covers content, origin and order
 * at once.
 */
#include "zarnu-tools/code/src/tolq/cast.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tolqprotocol/readmodel/readmodel_testing.h"
#include "zarnu-tools/code/src/tolq/adapter_testing.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::tolqpkg {
namespace {

std::vector<std::string> aliasText(const CastMember& m) {
  std::vector<std::string> out;
  for (const Alias& a : m.aliases) out.push_back(a.origin + ":" + a.value);
  return out;
}

std::vector<std::string> sceneText(const CastMember& m) {
  std::vector<std::string> out;
  // Keeps just the last character of the scene identifier, enough to tell the fixture's two scenes
  // apart. The identifier must not be empty, or the subtraction wraps and substr throws.
  for (const CastScene& s : m.scenes) out.push_back(s.scene_id.substr(s.scene_id.size() - 1) + ":" + s.origin);
  return out;
}

TEST(LoadCastTest, TheCastOfTheFixture) {
  tolqtest::Fixture f;
  base::Result<std::vector<CastMember>> cast = LoadCast(f.root());
  ASSERT_TRUE(cast.ok()) << cast.error().message();
  ASSERT_EQ(cast->size(), 4u);  // MARA, OWEN, GHOST, then Nell; the folder "not-an-id" is no character
  const CastMember& mara = (*cast)[0];
  EXPECT_EQ(mara.id, f.story.mara);
  EXPECT_EQ(mara.name, "mara straße");
  EXPECT_EQ(mara.script_name, "MARA");
  EXPECT_EQ(mara.short_name, "Mara");
  EXPECT_EQ(aliasText(mara), (std::vector<std::string>{"authored:the widow", "authored:mara", "parser:Mara Lee"}));
  EXPECT_EQ(mara.AuthoredAliases(), (std::vector<std::string>{"the widow", "mara"}));
  // The scene the model shows and the document lists as "parser" counts
  // once; the two origins of scene 2 stay apart and count once.
  EXPECT_EQ(sceneText(mara), (std::vector<std::string>{"1:parser", "2:observed", "2:described"}));
  EXPECT_EQ(mara.scene_count, 2);
  EXPECT_EQ(mara.Origin(), "parser");
  EXPECT_EQ(mara.AttentionTier(), "under_five");
  // The key keeps "ß" as it is; upper case does not turn it into "SS", so the two spellings would
  // be different keys.
  EXPECT_EQ(mara.IdentityKeys(), (std::vector<std::string>{"MARA", "MARA STRAßE"}));

  const CastMember& owen = (*cast)[1];
  EXPECT_EQ(owen.name, "Owen Hale");
  EXPECT_EQ(owen.AttentionTier(), "principal");
  EXPECT_EQ(sceneText(owen), (std::vector<std::string>{"1:parser"}));

  const CastMember& ghost = (*cast)[2];
  EXPECT_EQ(ghost.id, "");
  EXPECT_FALSE(ghost.profile.has_value());
  // Without an identifier there is nothing to look up in the model's scenes, and no document to
  // list others.
  EXPECT_TRUE(ghost.scenes.empty());
  EXPECT_EQ(ghost.AttentionTier(), "extra");
  EXPECT_EQ(ghost.IdentityKeys(), (std::vector<std::string>{"GHOST"}));

  const CastMember& nell = (*cast)[3];
  EXPECT_EQ(nell.id, f.nell);
  ASSERT_TRUE(nell.profile.has_value());
  EXPECT_EQ(nell.profile->id, f.nell);
  EXPECT_EQ(nell.Origin(), "llm");
  EXPECT_EQ(nell.script_name, "");
  // A document-only member has 0 lines and 0 words, which by the counts would be "extra"; the tier
  // here comes from the profile's override.
  EXPECT_EQ(nell.AttentionTier(), "principal");
}

TEST(LoadCastTest, WithoutAReadableModelOnlyTheDocumentsGiveScenes) {
  tolqtest::Fixture f;
  // Without the index ReadModel fails, but LoadCast goes on with no model scenes. Mara's list
  // stays the same because her document names scene 1 as "parser" itself; Owen's one scene came
  // from the model and is gone.
  std::filesystem::remove(f.Path(readmodeltest::IndexPath()));
  base::Result<std::vector<CastMember>> cast = LoadCast(f.root());
  ASSERT_TRUE(cast.ok()) << cast.error().message();
  EXPECT_EQ(sceneText((*cast)[0]), (std::vector<std::string>{"1:parser", "2:observed", "2:described"}));
  EXPECT_TRUE((*cast)[1].scenes.empty());

  // The parsed story, unlike the model, is required: without it the load fails.
  std::filesystem::remove(f.Path("story/screenplay.json"));
  base::Result<std::vector<CastMember>> none = LoadCast(f.root());
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().message().starts_with("LoadCast: [FILE_NOT_FOUND] cannot read screenplay.json: "))
      << none.error().message();
}

TEST(AttentionTierTest, Thresholds) {
  tolq::CharacterProfile principal, bogus;
  principal.attention_tier_override = "principal";
  // Overrides are matched by exact case, so "Principal" counts as no override and the line and
  // word counts decide.
  bogus.attention_tier_override = "Principal";
  struct Case {
    int64_t lines, words;
    const tolq::CharacterProfile* profile;
    const char* tier;
  };
  // 4 lines and 49 words sit just below both limits, and reaching either one is enough: 5 lines
  // with 10 words, or 1 line with 50. No lines means "extra" even with 200 words, unless a valid
  // override says otherwise.
  std::vector<Case> cases = {
      {4, 49, nullptr, "under_five"}, {5, 10, nullptr, "principal"},   {1, 50, nullptr, "principal"},
      {0, 200, nullptr, "extra"},     {0, 0, &principal, "principal"}, {4, 49, &principal, "principal"},
      {0, 200, &bogus, "extra"},      {4, 49, &bogus, "under_five"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attentionTier(c.profile, c.lines, c.words), c.tier) << c.lines << " " << c.words;
    // The same case goes through a member as well, which covers the passing on of its counts and
    // its optional profile.
    CastMember m;
    m.dialogue_lines = c.lines;
    m.words = c.words;
    if (c.profile) m.profile = *c.profile;
    EXPECT_EQ(m.AttentionTier(), c.tier);
  }
}

TEST(ReadModelTest, ReshapesTheLibrarysModel) {
  tolqtest::Fixture f;
  base::Result<Model> m = ReadModel(f.root());
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->path, f.root());
  EXPECT_EQ(m->title, "Night Ferry");
  ASSERT_EQ(m->scenes.size(), 2u);
  ASSERT_GE(m->characters.size(), 2u);
  EXPECT_EQ(m->characters[0].id, f.story.mara);
  EXPECT_EQ(m->characters[0].dialogue_lines, 2);
  EXPECT_TRUE(m->characters[0].IsSpeaking());
  EXPECT_EQ(m->characters[0].AttentionTier(), "under_five");

  // Called directly, ReadModel reports the missing index as an error, the one that LoadCast passes
  // over.
  std::filesystem::remove(f.Path(readmodeltest::IndexPath()));
  base::Result<Model> none = ReadModel(f.root());
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().message().starts_with("read the model: tolq: the model read needs the index: "))
      << none.error().message();
}

}  // namespace
}  // namespace tools::tolqpkg
