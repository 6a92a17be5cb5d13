// Construction and options, the queries over stored scene analyses (through
// a store that shuffles its listings), theme keys, scene references and
// composed scene texts.
#include "zarnu-tools/code/src/bot/analyzers/analyzers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/analyzers/querier.h"
#include "zarnu-tools/code/src/bot/analyzers/scenecontent.h"
#include "zarnu-tools/code/src/bot/analyzers/scenerefs.h"
#include "zarnu-tools/code/src/bot/analyzers/tables.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/mockregistry.h"
#include "zarnu-tools/code/src/graph/storage/memory.h"
#include "zarnu-tools/code/src/tolq/keptreads.h"
#include "zarnu-tools/code/src/tolq/package.h"
#include "zarnu-tools/code/src/tolq/scene_content.h"

namespace tools::bot::analyzers {
namespace {

// Options are passed as a list and applied in order. The test first builds an analyzer without
// options to pin the defaults, then repeats options to show that the later one wins.
TEST(AnalyzersTest, ConstructionAndOptions) {
  auto provider = std::make_shared<mock::MockProvider>();
  auto registry = std::make_shared<EntityRegistry>("s");
  ShufflingStorage storage;
  CharacterAnalyzer plain = NewCharacterAnalyzer(provider, registry, &storage);
  EXPECT_EQ(plain.base.provider, provider);
  // With no registry option the constructor supplies a mock prompt registry itself. The field
  // holds the base interface, so the cast is what proves the concrete type.
  EXPECT_NE(dynamic_cast<MockPromptRegistry*>(plain.base.prompt_registry.get()), nullptr);
  EXPECT_EQ(plain.base.tolq_path, "");
  EXPECT_EQ(plain.base.verbose, nullptr);
  EXPECT_EQ(plain.ties_reasoning, 0);
  EXPECT_EQ(plain.decider, nullptr);

  auto first = NewMockPromptRegistry();
  auto second = NewMockPromptRegistry();
  auto sink = std::make_shared<VerboseSink>();
  // The registry option appears twice on purpose: the expectation below is the second one, so a
  // change that applied options in another order or kept the first would fail here.
  CharacterAnalyzer c = NewCharacterAnalyzer(
      provider, registry, &storage,
      {WithCharacterPromptRegistry(first), WithCharacterPromptRegistry(second), WithCharacterTOLQPath("/pkg"),
       WithCharacterVerbose(sink, true), WithCharacterTiesReasoning(500)});
  EXPECT_EQ(c.base.prompt_registry, second);
  EXPECT_EQ(c.base.tolq_path, "/pkg");
  EXPECT_EQ(c.base.verbose, sink);
  EXPECT_TRUE(c.base.verbose_prompts);
  EXPECT_EQ(c.ties_reasoning, 500);
  // The location analyzer follows the same rule, "/b" replacing "/a". It keeps the plain address
  // of the storage, so the storage must outlive the analyzer.
  LocationAnalyzer l =
      NewLocationAnalyzer(provider, registry, &storage, {WithLocationTOLQPath("/a"), WithLocationTOLQPath("/b")});
  EXPECT_EQ(l.base.tolq_path, "/b");
  EXPECT_EQ(l.base.registry, registry);
  EXPECT_EQ(l.base.storage, &storage);
}

TEST(AnalyzersTest, Tables) {
  // A full match is needed for a label: the whole of "S12" is one, while the prefix T is not
  // accepted.
  EXPECT_TRUE(RE2::FullMatch("S12", LabelPattern()));
  EXPECT_FALSE(RE2::FullMatch("T1", LabelPattern()));
  std::string label;
  // The captured group leaves out the quotation marks, so the caller gets C4 and not "C4" with its
  // quotes.
  EXPECT_TRUE(RE2::PartialMatch(R"(see "C4" here)", QuotedLabelPattern(), &label));
  EXPECT_EQ(label, "C4");
  EXPECT_TRUE(RE2::PartialMatch("MAYA'S APARTMENT", PossessivePattern(), &label));
  EXPECT_EQ(label, "MAYA");
  EXPECT_TRUE(RE2::PartialMatch("the Neighbours said", BuildingWordsPattern()));
  // The words match only as whole words: "Neighbours" counts in either case of its first letter,
  // but "neighbourhood" must not count just because it begins the same way.
  EXPECT_FALSE(RE2::PartialMatch("neighbourhood", BuildingWordsPattern()));
  EXPECT_EQ(ConnectionDefinitions().size(), 7u);
  // The position matters here as well as the presence: "none" has to stay the last of the seven
  // definitions.
  EXPECT_EQ(ConnectionDefinitions().back().option, "none");
  EXPECT_EQ(InverseRelations().at("below"), "above");
  EXPECT_EQ(errors::CodeOf(ErrPlaceWithoutScenes()), errors::kCodeGeneral);
}

TEST(QuerierTest, StoredAnalysesInSceneOrder) {
  ShufflingStorage storage(3);
  // The JSON is joined from plain text without escaping, so scene must not hold quotes and themes
  // must already be a JSON array.
  auto put = [&](const std::string& id, const std::string& story, int index, const std::string& scene,
                 const std::string& themes) {
    PutNode(
        storage, id, "SceneAnalysis", story,
        R"({"scene_id":")" + scene + R"(","scene_index":)" + std::to_string(index) + R"(,"themes":)" + themes + "}");
  };
  // The node ids run against the scene order, so a result sorted by node id would not pass.
  put("analysis_a", "s", 3, "scene_d", R"(["Late"])");
  put("analysis_b", "s", 1, "scene_c", R"(["trust","TRUST"])");
  put("analysis_c", "s", 2, "scene_e", R"(["Grief"])");
  // This theme has no letters, so its key is empty and it must add nothing to the established
  // themes.
  put("analysis_d", "s", 1, "scene_b", R"(["!!!"])");
  put("analysis_e", "s", 0, "scene_a", R"(["Trust","Coming-of-Age"])");
  put("analysis_f", "other", 0, "scene_z", R"(["Elsewhere"])");
  // The index is a string, which does not decode as a number. The node belongs to the queried
  // story, so the queries must pass over it and still succeed.
  PutNode(storage, "analysis_bad", "SceneAnalysis", "s", R"({"scene_index":"one"})");
  AnalysisQuerier q{&storage};
  // Several rounds are run because the store shuffles its listings: one round could come out in
  // the right order by luck.
  for (int round = 0; round < 5; ++round) {
    base::Result<std::vector<graph::storage::SceneAnalysisData>> all = q.GetScreenplayAnalyses(base::Background(), "s");
    ASSERT_TRUE(all.ok());
    std::vector<std::string> order;
    for (const auto& a : *all) order.push_back(std::to_string(a.scene_index) + a.scene_id);
    // Index comes first and scene id breaks ties. Both scenes at index 1 show this: scene_b
    // precedes scene_c although its node, analysis_d, sorts after analysis_b.
    EXPECT_EQ(order, (std::vector<std::string>{"0scene_a", "1scene_b", "1scene_c", "2scene_e", "3scene_d"}));
  }
  // Two scenes share index 1, and the set holds it once.
  EXPECT_EQ(*q.AnalysedSceneIndexes(base::Background(), "s"), (std::set<int64_t>{0, 1, 2, 3}));
  // The bound is exclusive: nothing comes before scene 0, so its own themes are not returned.
  EXPECT_TRUE(q.EstablishedThemes(base::Background(), "s", 0)->empty());
  // Scenes 0 and 1 lie before 2. "trust" and "TRUST" share the key of "Trust", so only the first
  // spelling remains, and the order is that of first appearance.
  EXPECT_EQ(*q.EstablishedThemes(base::Background(), "s", 2), (std::vector<std::string>{"Trust", "Coming-of-Age"}));
  // A bound past the last scene is allowed and simply takes in every scene, adding Grief from
  // index 2 and Late from index 3.
  EXPECT_EQ(*q.EstablishedThemes(base::Background(), "s", 9),
            (std::vector<std::string>{"Trust", "Coming-of-Age", "Grief", "Late"}));
}

// A store that numbers its nodes' versions: each answer follows the
// version stored now, whether it was rewritten, removed, or is another
// store's node of the same id.
TEST(QuerierTest, AnswersFollowTheStoredVersions) {
  graph::storage::MemoryStorage first, second;
  auto put = [](graph::storage::Storage& store, const std::string& themes) {
    PutNode(store, "analysis_a", "SceneAnalysis", "s",
            R"({"scene_id":"scene_a","scene_index":0,"themes":)" + themes + "}");
  };
  put(first, R"(["Trust"])");
  put(second, R"(["Grief"])");
  AnalysisQuerier a{&first}, b{&second};
  // The second round asks each querier again after the other has answered. An answer remembered by
  // node id alone would show the other store's theme.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(*a.EstablishedThemes(base::Background(), "s", 1), std::vector<std::string>{"Trust"});
    EXPECT_EQ(*b.EstablishedThemes(base::Background(), "s", 1), std::vector<std::string>{"Grief"});
  }
  put(first, R"(["Betrayal"])");
  EXPECT_EQ(*a.EstablishedThemes(base::Background(), "s", 1), std::vector<std::string>{"Betrayal"});
  // An undecodable node that appears later must leave the earlier answer intact, and it must start
  // to count once it is rewritten with a number.
  PutNode(first, "analysis_b", "SceneAnalysis", "s", R"({"scene_id":"scene_b","scene_index":"two"})");
  EXPECT_EQ(*a.AnalysedSceneIndexes(base::Background(), "s"), std::set<int64_t>{0});
  PutNode(first, "analysis_b", "SceneAnalysis", "s", R"({"scene_id":"scene_b","scene_index":2})");
  EXPECT_EQ(*a.AnalysedSceneIndexes(base::Background(), "s"), (std::set<int64_t>{0, 2}));
  // A call that returns an error object succeeded when the object is false, hence ASSERT_FALSE.
  ASSERT_FALSE(first.DeleteNode(base::Background(), "analysis_a"));
  EXPECT_EQ(*a.AnalysedSceneIndexes(base::Background(), "s"), std::set<int64_t>{2});
  // Only analysis_b is left and it has no themes field, so even a high bound finds none.
  EXPECT_TRUE(a.EstablishedThemes(base::Background(), "s", 9)->empty());
}

TEST(QuerierTest, ThemeKeys) {
  struct Case {
    std::string theme, key;
  };
  // Hyphens, underscores and white space become one space between words, and the ends are trimmed.
  // Other characters vanish without leaving a space, so "Love/Loss" gives "loveloss" while "love /
  // loss" gives "love loss". The two bytes of the accented letter are dropped too.
  std::vector<Case> cases = {{"Coming-of-Age", "coming of age"},
                             {"  Trust__and  betrayal  ", "trust and betrayal"},
                             {"Love/Loss", "loveloss"},
                             {"love / loss", "love loss"},
                             {"--", ""},
                             {"caf\xC3\xA9\tnoir", "cafnoir"}};
  for (const Case& c : cases) EXPECT_EQ(NormalizeThemeKey(c.theme), c.key) << c.theme;
}

TEST(SceneRefsTest, CutsSceneReferences) {
  tolq::JsonValue v;
  ASSERT_FALSE(v.UnmarshalJSON(
      R"({"scene":"S3 - the fight","other":{"scene":"S12abc","scenes":["  S4: rain",7,"none"]},"list":[{"scene":"S5 x"}],"scenes":"S6 y","nested":{"scene":["S7 z"]}})",
      {}));
  std::string json;
  ASSERT_FALSE(labelSceneRefs(&v, &json));
  // Only a string under "scene" or strings in an array under "scenes" are cut to their leading
  // label. "S12abc" stays because the label runs on into letters, and a "scene" array or a
  // "scenes" string is left alone. The keys come out sorted.
  EXPECT_EQ(
      json,
      R"({"list":[{"scene":"S5"}],"nested":{"scene":["S7 z"]},"other":{"scene":"S12abc","scenes":["S4",7,"none"]},"scene":"S3","scenes":"S6 y"})");
}

TEST(SceneContentTest, EqualsTheAdapterPerScene) {
  base::ScopedTempDir dir;
  // The script has two scene headings, which is why two texts are expected below.
  std::string root = ImportFixture(dir.path(),
                                   "Title: T\n\nINT. ROOM - DAY\n\nA lamp.\n\nANNA\nHello there.\n\n(beat)\n\n"
                                   "BOB\nYes.\n\nEXT. YARD - NIGHT\n\nRain.\n");
  base::Result<std::map<std::string, std::string>> texts = SceneContent(root);
  ASSERT_TRUE(texts.ok()) << texts.error().message();
  base::Result<std::string> composition = tolqpkg::SoleCompositionID(root);
  ASSERT_TRUE(composition.ok());
  ASSERT_EQ(texts->size(), 2u);
  for (const auto& [id, text] : *texts) {
    // Each text from the bulk call must equal, byte for byte, the one composed for that scene
    // alone.
    base::Result<std::string> one = tolqpkg::SceneContentFromDocuments(root, *composition, id);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(text, *one);
  }
  // Under kept reads one scene's text is the same bytes, from the texts
  // composed once at the package's head; without a scope there is none.
  EXPECT_FALSE(KeptSceneText(root, texts->begin()->first));
  {
    const tolqpkg::KeptReads kept(root);
    for (const auto& [id, text] : *texts) {
      std::optional<std::string> one = KeptSceneText(root, id);
      ASSERT_TRUE(one) << id;
      EXPECT_EQ(*one, text);
    }
    // Inside the scope an unknown scene id still gives an empty optional.
    EXPECT_FALSE(KeptSceneText(root, "scene_absent"));
  }
  base::Result<std::map<std::string, std::string>> none = SceneContent(dir.path() + "/missing");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(errors::CodeOf(none.error()), errors::kCodeGeneral);
  // A result of 0 from rfind with start 0 means that the message begins with this prefix; the rest
  // depends on the cause.
  EXPECT_EQ(none.error().message().rfind("failed to read the TOLQ package: ", 0), 0u);
}

}  // namespace
}  // namespace tools::bot::analyzers
