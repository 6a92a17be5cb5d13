/*
 * Checks entity provenance and evidence standing against a package imported from a three-scene
 * script into a temporary directory, with a mock provider and registry. The first test follows one
 * ANNA record from result to JSON payload and then varies one input at a time: the provider, the
 * character id, the evidence read, the answer. The second stores an analysis for a single scene
 * and checks how staleness, error prefixes and labels come out. Both rely on ANNA and the kitchen
 * appearing in the first and third scenes only.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/entityprovenance.h"

#include <gtest/gtest.h>

#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analyzeall_testing.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/mockregistry.h"

namespace tools::botcmd::commands {
namespace {

namespace bot = ::tools::bot;

// A provider that reports the schema it would send, doubled.
class recordingProvider : public bot::mock::MockProvider, public providers::PromptRecorder {
 public:
  // Doubling makes the effective size differ from the registry's text, so a test can tell which of
  // the two was measured.
  std::string EffectiveSchema(std::string_view schema) const override { return std::string(schema) + std::string(schema); }
};

// Members are initialised in declaration order and each depends on an earlier one: the directory,
// then the imported package, then its ids and model. Reordering them would read a package that
// does not exist yet.
struct Fixture {
  base::ScopedTempDir tmp;
  std::string root = bot::ImportFixture(tmp.path(), threeSceneScript());
  std::vector<std::string> ids = bot::SceneIDs(root);
  tools::tolqpkg::Model model = *tools::tolqpkg::ReadModel(root);
  std::string character(const std::string& name) const {
    for (const auto& c : model.characters) {
      if (c.name == name) return c.id;
    }
    // ADD_FAILURE is used because the ASSERT macros return without a value and cannot be used in a
    // function that returns a string.
    ADD_FAILURE() << "no character " << name;
    return "";
  }
};

// The prompt texts have known lengths that the byte counts are checked against: "system" is 6 and
// "the user prompt" is 15.
bot::CharacterAnalysis record() {
  bot::CharacterAnalysis r;
  r.name = "ANNA";
  r.system_prompt = "system";
  r.user_prompt = "the user prompt";
  r.llm_response = R"({"name":"ANNA","traits":["calm"]})";
  r.prompt_id = "character-story";
  r.prompt_version = "1.0.0";
  r.prompt_hash = "sha256:h";
  return r;
}

TEST(EntityProvenanceTest, ResultsAndPayload) {
  Fixture f;
  // Stops the test here if the import went wrong, since the ids are indexed up to 2 below.
  ASSERT_EQ(f.ids.size(), 3u);
  const std::string anna = f.character("ANNA");
  EXPECT_EQ(characterSceneIDs(f.root, anna), (std::vector<std::string>{f.ids[0], f.ids[2]}));
  EXPECT_TRUE(characterSceneIDs(f.root, "character_unknown").empty());
  // A package path that does not exist gives an empty list, the same as an unknown character.
  EXPECT_TRUE(characterSceneIDs(f.tmp.path() + "/none", anna).empty());
  const std::string kitchen = f.model.scenes[0].location_id;
  EXPECT_EQ(locationSceneIDs(f.root, kitchen), (std::vector<std::string>{f.ids[0], f.ids[2]}));

  // Only the first scene gets an analysis, so a single result shows both a stored fingerprint and
  // an empty one.
  const std::string first = bot::StoreSceneAnalysis(f.root, f.ids[0], R"({"title":"T","summary":"S"})", {});
  auto registry = std::make_shared<bot::MockPromptRegistry>();

  // A provider that cannot report its schema: 0, and the prompt sizes.
  bot::mock::MockProvider plain;
  AnalysisResult r = characterAnalysisResult(base::Background(), &plain, registry, f.root, record(), anna);
  ASSERT_TRUE(r.EntityProvenance);
  const bot::EntityProvenance& p = *r.EntityProvenance;
  EXPECT_EQ(p.input.context_sha256, bot::HashText("the user prompt"));
  EXPECT_EQ(p.input.prompt, (bot::PromptFingerprint{"character-story", "1.0.0", "sha256:h"}));
  ASSERT_EQ(p.input.evidence_scenes.size(), 2u);
  EXPECT_EQ(p.input.evidence_scenes[0].fingerprint, first);
  EXPECT_EQ(p.input.evidence_scenes[1].scene_id, f.ids[2]);
  EXPECT_EQ(p.input.evidence_scenes[1].fingerprint, "");  // never analysed
  // Recomputing from the finished input must give the same value, which shows that nothing in it
  // changed after the fingerprint was taken.
  EXPECT_EQ(p.fingerprint, p.input.Compute());
  EXPECT_EQ(p.prompt_bytes.system, 6);
  EXPECT_EQ(p.prompt_bytes.user, 15);
  EXPECT_EQ(p.prompt_bytes.schema, 0);
  ASSERT_TRUE(p.made_by);
  EXPECT_EQ(p.made_by->producer_version, "zarnu-tools 0.84.0");
  EXPECT_EQ(r.LLMResponse, record().llm_response);

  std::optional<bot::JSONMap> doc = entityAnalysisPayload(r);
  ASSERT_TRUE(doc);
  const std::string text = *jsonx::Marshal(*doc);
  // The third scene's entry has no fingerprint key at all: an empty fingerprint is left out of the
  // JSON, not written as an empty string.
  EXPECT_NE(text.find("\"evidence_scenes\":[{\"scene_id\":\"" + f.ids[0] + "\",\"fingerprint\":\"" + first +
                      "\"},{\"scene_id\":\"" + f.ids[2] + "\"}]"),
            std::string::npos)
      << text;

  // A provider that reports its schema: the size of its form.
  recordingProvider recording;
  AnalysisResult measured = characterAnalysisResult(base::Background(), &recording, registry, f.root, record(), anna);
  base::Result<std::string> schema = registry->LoadSchemaJSON(base::Background(), "character");
  ASSERT_TRUE(schema.ok()) << schema.error().message();
  EXPECT_EQ(measured.EntityProvenance->prompt_bytes.schema, static_cast<int64_t>(2 * schema->size()));

  // No scene: no evidence in the JSON, the fingerprint over the rest.
  AnalysisResult alone =
      characterAnalysisResult(base::Background(), &plain, registry, f.root, record(), "character_unknown");
  EXPECT_TRUE(alone.EntityProvenance->input.evidence_scenes.empty());
  EXPECT_EQ(jsonx::Marshal(alone.EntityProvenance->input)->find("evidence_scenes"), std::string::npos);

  // What the analysis read wins over what the package holds afterwards.
  const evidenceRead read{{f.ids[0], "sha256:as-read"}};
  AnalysisResult kept = characterAnalysisResult(base::Background(), &plain, registry, f.root, record(), anna, &read);
  EXPECT_EQ(kept.EntityProvenance->input.evidence_scenes[0].fingerprint, "sha256:as-read");
  // The record, provider and scenes are the same as for p, so the replaced scene fingerprint alone
  // must change the overall one.
  EXPECT_NE(kept.EntityProvenance->fingerprint, p.fingerprint);

  // Answers that are not a JSON object, and a result without provenance.
  for (const char* answer : {"[1,2]", "null", "", "not json"}) {
    AnalysisResult bad = r;
    bad.LLMResponse = answer;
    EXPECT_FALSE(entityAnalysisPayload(bad)) << answer;
  }
  EXPECT_FALSE(entityAnalysisPayload(AnalysisResult{}));

  bot::LocationAnalysis place;
  place.user_prompt = "u";
  place.llm_response = R"({"name":"KITCHEN"})";
  // A null registry must not stop the result from being built; the schema size is then simply not
  // measured.
  AnalysisResult located = locationAnalysisResult(base::Background(), &plain, nullptr, f.root, place, kitchen);
  EXPECT_EQ(located.EntityProvenance->input.evidence_scenes.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<bot::LocationAnalysis>(located.Analysis));
}

TEST(EntityProvenanceTest, EvidenceStandingAndLabels) {
  Fixture f;
  const std::string first = bot::StoreSceneAnalysis(f.root, f.ids[0], R"({"title":"T","summary":"S"})", {});
  base::Result<std::vector<bot::EntityInput>> characters = entityInputsFor(f.root, "character");
  ASSERT_TRUE(characters.ok()) << characters.error().message();
  ASSERT_EQ(characters->size(), f.model.characters.size());
  for (const bot::EntityInput& in : *characters) {
    // Only ANNA's scenes are known to this test, so other characters are passed over.
    if (in.entity_id != f.character("ANNA")) continue;
    ASSERT_EQ(in.scenes.size(), 2u);
    EXPECT_EQ(in.scenes.at(f.ids[0]).fingerprint, first);
    EXPECT_FALSE(in.scenes.at(f.ids[0]).stale);
    EXPECT_TRUE(in.scenes.at(f.ids[2]).stale);  // never analysed
  }
  base::Result<std::vector<bot::EntityInput>> places = entityInputsFor(f.root, "location");
  ASSERT_TRUE(places.ok());
  EXPECT_EQ(places->size(), f.model.locations.size());
  // "scene" is neither of the two entity kinds, and the count shows that it falls through to the
  // characters.
  base::Result<std::vector<bot::EntityInput>> other = entityInputsFor(f.root, "scene");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->size(), f.model.characters.size());

  const base::Error unread = entityInputsFor(f.tmp.path() + "/none", "character").error();
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with the prefix.
  EXPECT_EQ(unread.message().rfind("entity staleness: ", 0), 0u) << unread.message();
  // Called directly because entityInputsFor already fails on the scene inputs for this path and
  // would never reach the model error.
  EXPECT_EQ(readEntityEvidence(f.tmp.path() + "/none", {}).error().message().rfind(
                "entityInputsFor: read the model: ", 0),
            0u);

  std::vector<bot::SceneInput> inputs(5);
  inputs[0].scene_id = "a";
  inputs[0].index = 0;
  inputs[0].slugline = "INT. KITCHEN - DAY";
  inputs[4].scene_id = "e";
  inputs[4].index = 4;
  const std::map<std::string, std::string> labels = sceneLabels(inputs);
  EXPECT_EQ(labels.at("a"), "scene 1 (INT. KITCHEN - DAY)");
  EXPECT_EQ(labels.at("e"), "scene 5");
  EXPECT_EQ(sceneLabelsFor(f.root)->at(f.ids[1]), "scene 2 (EXT. GARDEN - DAY)");
  // An unreadable package gives no value here, not an empty map.
  EXPECT_FALSE(sceneLabelsFor(f.tmp.path() + "/none"));
}

}  // namespace
}  // namespace tools::botcmd::commands
