// Scene inputs and their staleness: digests with and without stage-one story
// data, the position's domain, and the resolver's one load per prompt.
#include "zarnu-tools/code/src/bot/analyzers/sceneinputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/analyzers/scene_testing.h"
#include "zarnu-tools/code/src/bot/analyzers/scenecontent.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/mockregistry.h"
#include "zarnu-tools/code/src/bot/stage1/context.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"
#include "zarnu-tools/code/src/tolq/keptreads.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot::analyzers {
namespace {

using testing::SceneAnswer;
using testing::ScenePackage;

// Two scenes with one speaker each, so the tests can tell first from last, and the mock answers
// can name the right speaker for each scene.
constexpr char kTwoScenes[] =
    "INT. KITCHEN - NIGHT\n\nAnna pours coffee.\n\nANNA\nWe leave at dawn.\n\n"
    "EXT. GARDEN - DAY\n\nBob digs.\n\nBOB\nWhere is it?\n";

// Reads the two sources that SceneInputs joins separately and compares them scene by scene, so a
// text or digest attached to the wrong scene shows up as a mismatch.
TEST(SceneInputs, TextsAndDigestsInStoryOrder) {
  ScenePackage pkg;
  pkg.Import(kTwoScenes);
  base::Result<std::vector<SceneInput>> inputs = SceneInputs(pkg.root);
  ASSERT_TRUE(inputs.ok()) << inputs.error().message();
  ASSERT_EQ(inputs->size(), 2u);
  base::Result<std::map<std::string, std::string>> texts = SceneContent(pkg.root);
  base::Result<std::map<std::string, std::string>> digests = stage1::SceneStage1Digests(base::Background(), pkg.root);
  ASSERT_TRUE(texts.ok());
  ASSERT_TRUE(digests.ok());
  for (size_t i = 0; i < 2; ++i) {
    const SceneInput& in = (*inputs)[i];
    EXPECT_EQ(in.scene_id, pkg.scene_ids[i]);
    EXPECT_EQ(in.index, static_cast<int64_t>(i));
    EXPECT_EQ(in.text, texts->at(in.scene_id));
    EXPECT_EQ(in.story_data_sha256, digests->at(in.scene_id));
    // rfind with position 0 can match only at the start, so a result of 0 means the digest begins
    // with the prefix.
    EXPECT_EQ(in.story_data_sha256.rfind("sha256:", 0), 0u);
  }
  EXPECT_EQ((*inputs)[1].slugline, "EXT. GARDEN - DAY");
  // Without stage-one story data every digest is empty, and nothing fails.
  std::filesystem::remove(pkg.root + "/story/ledger.json");
  base::Result<std::vector<SceneInput>> bare = SceneInputs(pkg.root);
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  for (const SceneInput& in : *bare) EXPECT_EQ(in.story_data_sha256, "") << in.scene_id;
  // A missing package fails at the model read, before any text is composed. Only the start of the
  // message is compared, since the cause follows it.
  base::Result<std::vector<SceneInput>> none = SceneInputs(pkg.dir.path() + "/missing");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message().rfind("failed to read the TOLQ package: ", 0), 0u);
}

TEST(SceneInputs, TwoCompositionsHaveNoSceneText) {
  ScenePackage pkg;
  pkg.Import(kTwoScenes);
  // Has to come before story.json is rewritten below; afterwards the package no longer yields a
  // model to pass to SceneContentOf.
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(pkg.root);
  ASSERT_TRUE(model.ok());
  const std::string path = pkg.root + "/story/story.json";
  tolq::JsonValue index;
  ASSERT_FALSE(jsonx::Unmarshal(parser::ReadTestFile(path), &index));
  std::vector<tolq::JsonValue>& compositions = index.object["compositions"].array;
  ASSERT_EQ(compositions.size(), 1u);
  // Appending a vector's own element is allowed: push_back must give the right copy even when it
  // reallocates.
  compositions.push_back(compositions[0]);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the package is read again.
  std::ofstream(path, std::ios::trunc) << *jsonx::Marshal(index);
  // The model read refuses such a package first; over a model read before,
  // the composition is what fails.
  base::Result<std::map<std::string, std::string>> texts = SceneContentOf(pkg.root, *model);
  ASSERT_FALSE(texts.ok());
  EXPECT_EQ(texts.error().message(),
            "failed to find the composition: [VALIDATION_ERROR] the package holds 2 compositions; name the one you "
            "mean");
  // Both calls start from the root and so stop at the model read, which gives them a different
  // message from the one above.
  EXPECT_EQ(SceneContent(pkg.root).error().message().rfind("failed to read the TOLQ package: ", 0), 0u);
  EXPECT_EQ(SceneInputs(pkg.root).error().message().rfind("failed to read the TOLQ package: ", 0), 0u);
}

TEST(SceneInputs, DomainOfAPosition) {
  struct Case {
    int64_t index, scenes;
    std::string domain;
  };
  // The edge cases are 0 of 1, where opening wins over closing; 5 of 0, where an empty count rules
  // out closing; and 3 of 3, an index past the end, which is continuing because 3 + 1 is not 3.
  const Case cases[] = {{0, 1, "sceneFirst"}, {0, 3, "sceneFirst"}, {1, 3, "scene"},
                        {2, 3, "sceneLast"},  {5, 0, "scene"},      {3, 3, "scene"}};
  for (const Case& c : cases) EXPECT_EQ(SceneDomainForIndex(c.index, c.scenes), c.domain) << c.index << c.scenes;
}

// A registry of three scene prompts that counts each bundle load; the
// closing domain may have no default.
class CountingRegistry : public MockPromptRegistry {
 public:
  // The base class gets a factory that returns an error, so it has no real registry to draw on;
  // the overrides below supply what the resolver asks for.
  CountingRegistry()
      : MockPromptRegistry([]() -> base::Result<std::shared_ptr<PromptRegistry>> {
          return base::Error::New("no prompt directory in tests");
        }) {}
  bool closing_default = true;
  std::map<std::string, int> loads;
  base::Result<std::string> GetDefaultPromptID(const base::Context&, const std::string& domain) override {
    if (domain == "sceneLast" && !closing_default) return base::Error::New("no default");
    // Each domain gets its own id, so the keys of loads show which position caused a load.
    return "p-" + domain;
  }
  base::Result<std::string> GetLatestVersion(const base::Context&, const std::string& id) override {
    // Loads are counted here because loading a bundle asks for the latest version once, which the
    // expected counts of 1 rely on. Caching that failed would show up as a higher count.
    ++loads[id];
    return std::string("1.0.0");
  }
  base::Result<std::string> GetSystemPrompt(const base::Context&, const std::string&, const std::string&) override {
    return std::string("S");
  }
  // Returns the id as the template, which makes the bundles differ; the version, system prompt,
  // output template, instruction block and schema are the same for every id.
  base::Result<std::string> LoadPromptTemplate(const base::Context&, const std::string& id) override { return id; }
  base::Result<std::string> LoadOutputTemplate(const base::Context&, const std::string&) override {
    return std::string("O");
  }
  base::Result<std::string> LoadInstructionBlock(const base::Context&, const std::string&) override {
    return std::string("I");
  }
  base::Result<std::string> LoadSchemaJSON(const base::Context&, const std::string&) override {
    return std::string("{}");
  }
};

TEST(ScenePromptResolver, EachPromptLoadedOncePerResolver) {
  auto registry = std::make_shared<CountingRegistry>();
  ScenePromptResolverFunc resolve = ScenePromptResolver(base::Background(), registry);
  auto input = [](int64_t index) {
    SceneInput in;
    in.index = index;
    return in;
  };
  // A single scene at index 0 resolves to the opening prompt, not the closing one. The next call
  // changes only the count and must get the same prompt, this time from the cache.
  EXPECT_EQ(resolve(input(0), 1).id, "p-sceneFirst");
  EXPECT_EQ(resolve(input(0), 3).id, "p-sceneFirst");
  EXPECT_EQ(resolve(input(1), 3).id, "p-scene");
  EXPECT_EQ(resolve(input(1), 4).id, "p-scene");
  const PromptFingerprint last = resolve(input(2), 3);
  EXPECT_EQ(last.id, "p-sceneLast");
  EXPECT_EQ(last.version, "1.0.0");
  EXPECT_EQ(last.hash.size(), 71u);
  // Compares the closing prompt with the continuing one, so a resolver that returned one
  // fingerprint for every position would fail here.
  EXPECT_NE(last.hash, resolve(input(1), 3).hash);
  // Six resolve calls have been made over three domains, yet each id was loaded once. Comparing
  // the whole map also catches a load of an unexpected id.
  EXPECT_EQ(registry->loads, (std::map<std::string, int>{{"p-scene", 1}, {"p-sceneFirst", 1}, {"p-sceneLast", 1}}));
  // A fresh resolver loads again; a missing closing default is empty for
  // the last scene only.
  registry->closing_default = false;
  // The new resolver starts with empty caches, while the registry keeps its counts, so p-scene
  // goes from 1 to 2 below.
  ScenePromptResolverFunc again = ScenePromptResolver(base::Background(), registry);
  // The default lookup fails for this domain, so the resolver returns a default-constructed
  // fingerprint and not an error.
  EXPECT_EQ(again(input(2), 3), PromptFingerprint{});
  EXPECT_EQ(again(input(1), 3).id, "p-scene");
  EXPECT_EQ(registry->loads["p-scene"], 2);
}

// Each analysis is stored before the next scene is analysed, because a later scene's verdict also
// depends on the analyses of earlier ones. Analysed in story order, neither scene has a reason to
// be stale.
TEST(SceneStaleness, AnalysedInOrderIsCurrent) {
  ScenePackage pkg;
  pkg.Import(kTwoScenes);
  auto mock = std::make_shared<mock::MockProvider>();
  SceneAnalyzer a = pkg.Analyzer(mock);
  for (size_t i = 0; i < 2; ++i) {
    // One answer is queued per analysis, with the speaker who appears in that scene.
    mock->AddResponse(SceneAnswer("S", i == 0 ? "ANNA" : "BOB", "", i == 1 ? "[]" : ""));
    base::Result<SceneAnalysis> r = a.Analyze(base::Background(), pkg.scene_ids[i]);
    ASSERT_TRUE(r.ok()) << r.error().message();
    pkg.Store(*r);
  }
  base::Result<StalenessResult> s = SceneStaleness(base::Background(), pkg.root, pkg.prompts);
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_EQ(s->scenes.size(), 2u);
  for (const SceneState& st : s->scenes) {
    EXPECT_TRUE(st.analyzed);
    EXPECT_TRUE(st.reasons.empty()) << st.scene_id << ": " << (st.details.empty() ? "" : st.details[0]);
  }
  // Another registry's prompts drift; without a registry nothing is judged.
  StalenessResult drift =
      SceneStalenessOf(base::Background(), pkg.root, *SceneInputs(pkg.root), std::make_shared<CountingRegistry>());
  // Texts and stage-one digests are unchanged since the analysis, so the prompt is the only reason
  // expected for the first scene.
  EXPECT_EQ(drift.scenes[0].reasons, (std::vector<StalenessReason>{std::string(kReasonPrompt)}));
  // With a null registry the resolver stays empty, so the prompt reason seen just above must not
  // appear.
  StalenessResult blind = SceneStalenessOf(base::Background(), pkg.root, *SceneInputs(pkg.root), nullptr);
  EXPECT_TRUE(blind.scenes[0].reasons.empty());
}

// Under kept reads the verdicts are the ones read afresh: an analysis
// written during the run is seen at once, by the whole judgement and by the
// one of the earlier scenes alone.
TEST(SceneStaleness, KeptReadsFollowEveryNewAnalysis) {
  ScenePackage pkg;
  pkg.Import(kTwoScenes);
  auto mock = std::make_shared<mock::MockProvider>();
  SceneAnalyzer a = pkg.Analyzer(mock);
  // Created after the import and alive until the end of the test, so the analyses, the stores and
  // every judgement below happen while reads are kept.
  const tolqpkg::KeptReads kept(pkg.root);
  for (size_t i = 0; i < 2; ++i) {
    mock->AddResponse(SceneAnswer("S", i == 0 ? "ANNA" : "BOB", "", i == 1 ? "[]" : ""));
    base::Result<SceneAnalysis> r = a.Analyze(base::Background(), pkg.scene_ids[i]);
    ASSERT_TRUE(r.ok()) << r.error().message();
    pkg.Store(*r);
  }
  // Reduces a result to one string per scene: its first detail, or "current" when it has none. An
  // error becomes a one-item list holding its message, so a failed call shows its cause in the
  // comparison.
  auto details = [](const base::Result<StalenessResult>& r) {
    std::vector<std::string> out;
    if (!r.ok()) return std::vector<std::string>{r.error().message()};
    for (const SceneState& st : r->scenes) out.push_back(st.details.empty() ? "current" : st.details[0]);
    return out;
  };
  EXPECT_EQ(details(SceneStaleness(base::Background(), pkg.root, pkg.prompts)),
            (std::vector<std::string>{"current", "current"}));
  // Index 1 limits the evaluation to the first scene, so one entry comes back although the package
  // has two scenes.
  EXPECT_EQ(details(SceneStalenessBefore(base::Background(), pkg.root, pkg.prompts, 1)),
            std::vector<std::string>{"current"});

  // The first scene's analysis rewritten as one of another text.
  StoreSceneAnalysis(pkg.root, pkg.scene_ids[0], R"({"title":"T","summary":"S"})", {}, std::nullopt,
                     std::string("another text"));
  // Only the first scene's stored analysis was replaced. The second is stale purely because the
  // first is, and the message numbers scenes from 1, so "scene 1" is the one at index 0.
  const std::vector<std::string> want = {
      "the scene has been edited since it was analysed",
      "scene 1 (INT. KITCHEN - NIGHT) is itself stale, so this scene's context has not caught up"};
  EXPECT_EQ(details(SceneStaleness(base::Background(), pkg.root, pkg.prompts)), want);
  // Index 2 lies past both scenes, so the bounded call covers the same scenes as the full one and
  // must agree with it.
  EXPECT_EQ(details(SceneStalenessBefore(base::Background(), pkg.root, pkg.prompts, 2)), want);
  // SceneInputs builds a new list instead of taking the kept one, and leaves text_sha256 unset.
  // Equal verdicts show that both ways of getting the inputs lead to the same judgement.
  base::Result<std::vector<SceneInput>> fresh = SceneInputs(pkg.root);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(details(SceneStalenessOf(base::Background(), pkg.root, *fresh, pkg.prompts)), want);
}

}  // namespace
}  // namespace tools::bot::analyzers
