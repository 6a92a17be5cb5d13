// The scene analyzer's construction and its prompts: golden prompts of the
// three positions of a three-scene package, the one-scene story, the bundle
// hash, script text that looks like template actions, and the refusals of
// the rendering.
#include "zarnu-tools/code/src/bot/analyzers/sceneanalyzer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/format.h"
#include "zarnu-tools/code/src/bot/analyzers/scene_testing.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/fsregistry.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/mockregistry.h"
#include "zarnu-tools/code/src/bot/promptdir.h"
#include "zarnu-tools/code/src/bot/providers/factory.h"
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"

namespace tools::bot::analyzers {
namespace {

using testing::ScenePackage;
using testing::SceneAnswer;

// Three scenes; the garden scene's action holds text that reads like
// template actions and must reach the prompt as written.
constexpr char kThreeScenes[] =
    "Title: Three Scenes\n\n"
    "INT. KITCHEN - NIGHT\n\n"
    "Anna pours coffee. Bob watches from the door.\n\n"
    "ANNA\nWe leave at dawn.\n\n"
    "BOB\nNot without the map.\n\n"
    "EXT. GARDEN - DAY\n\n"
    "Bob digs by the wall where someone carved {{.SCENE_ID}} and {{if .isFirst}} into the stone.\n\n"
    "BOB\nWhere did she hide it?\n\n"
    "INT. KITCHEN - NIGHT\n\n"
    "Anna lays the map on the table.\n\n"
    "ANNA\nWe go now.\n\n"
    "BOB\nTogether.\n";

std::string goldenPath(const std::string& name) {
  return parser::RepoPath("zarnu-tools/code/src/bot/analyzers/testdata/sceneprompts/" + name);
}

// Compares with the golden file; ZARNU_UPDATE_GOLDEN=1 rewrites it.
void expectGolden(const std::string& name, const std::string& got) {
  // In update mode the function writes and returns without comparing, so such a run passes
  // whatever the prompts contain.
  const char* update = std::getenv("ZARNU_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    // Binary mode keeps the line ends byte for byte, and the temporary stream is closed at the end
    // of the statement.
    std::ofstream(goldenPath(name), std::ios::binary | std::ios::trunc) << got;
    return;
  }
  EXPECT_EQ(got, parser::ReadTestFile(goldenPath(name))) << name;
}

// Analyses every scene in order with queued answers, storing each as the
// commands do, and checks each position's golden prompt on the way.
TEST(ScenePrompts, GoldenPromptsOfTheThreePositions) {
  ScenePackage pkg;
  pkg.Import(kThreeScenes);
  ASSERT_EQ(pkg.scene_ids.size(), 3u);
  // The test keeps its own pointer to the mock, so answers queued inside the loop reach the
  // analyzer that was built before it.
  auto mock = std::make_shared<mock::MockProvider>();
  SceneAnalyzer a = pkg.Analyzer(mock);
  const char* names[] = {"opening", "continuing", "closing"};
  const char* prompt_ids[] = {"scene-analysis-first", "scene-analysis-nth", "scene-analysis-last"};
  const int64_t progress[] = {33, 66, 100};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    std::string slugline;
    PromptRender render;
    // Rendering scene i works only because the previous turns of the loop stored scenes 0 to i -
    // 1.
    ASSERT_FALSE(a.RenderPrompt(base::Background(), pkg.scene_ids[i], &slugline, &render));
    EXPECT_EQ(render.prompt_id, prompt_ids[i]);
    EXPECT_EQ(ScenePositionOf(static_cast<int64_t>(i), 3).progress, progress[i]);
    expectGolden(std::string(names[i]) + ".system", render.system_prompt);
    expectGolden(std::string(names[i]) + ".user", render.user_prompt);
    expectGolden(std::string(names[i]) + ".schema.json", render.schema);
    // The same bytes again, with the storage listing in another order.
    PromptRender again;
    ASSERT_FALSE(a.RenderPrompt(base::Background(), pkg.scene_ids[i], &slugline, &again));
    EXPECT_EQ(again.user_prompt, render.user_prompt);
    EXPECT_EQ(again.schema, render.schema);
    EXPECT_EQ(again.prompt_hash, render.prompt_hash);
    // The garden scene is the second one. If its text were spliced into the template before
    // rendering, the braces would be read as actions; it has to go in as a plain value.
    if (i == 1) {
      EXPECT_NE(render.user_prompt.find("carved {{.SCENE_ID}} and {{if .isFirst}} into the stone"), std::string::npos);
    }
    // The hash is the bundle's as loaded, before the closure adjustment.
    base::Result<scenePrompt> bundle = loadScenePrompt(base::Background(), *pkg.prompts, prompt_ids[i]);
    ASSERT_TRUE(bundle.ok());
    EXPECT_EQ(render.prompt_hash, bundle->Fingerprint().hash);
    // Each of the three bundles declares closure in its schema, but the rendered schema keeps it
    // just for the closing scene, where i is 2.
    EXPECT_EQ(render.schema.find("\"closure\"") != std::string::npos, i == 2);
    EXPECT_NE(bundle->schema.find("\"closure\""), std::string::npos);
    // The answer is queued right before Analyze, which takes it from the mock. Its speaker is one
    // who talks in that scene of the screenplay, and the closing answer carries an empty closure
    // list because its schema has that field.
    mock->AddResponse(SceneAnswer("Scene " + std::to_string(i + 1), i == 0 ? "ANNA" : "BOB",
                                  i == 0 ? "inciting" : "", i == 2 ? "[]" : ""));
    base::Result<SceneAnalysis> record = a.Analyze(base::Background(), pkg.scene_ids[i]);
    ASSERT_TRUE(record.ok()) << record.error().message();
    // Analyze renders the prompt by itself, so this ties the golden text above to what the record
    // says was sent.
    EXPECT_EQ(record->user_prompt, render.user_prompt);
    // Without this the next turn would be refused, because its earlier scene would have no
    // analysis.
    pkg.Store(*record);
  }
}

// A lone scene is first and last at once. The opening prompt wins, so there is no closure in the
// schema and there are no threads to close, although the progress is already 100.
TEST(ScenePrompts, OneSceneStoryTakesTheOpeningPrompt) {
  ScenePackage pkg;
  pkg.Import("INT. ROOM - DAY\n\nAnna waits.\n\nANNA\nHello?\n");
  ASSERT_EQ(pkg.scene_ids.size(), 1u);
  SceneAnalyzer a = pkg.Analyzer(nullptr);
  std::string slugline;
  PromptRender render;
  ASSERT_FALSE(a.RenderPrompt(base::Background(), pkg.scene_ids[0], &slugline, &render));
  EXPECT_EQ(slugline, "INT. ROOM - DAY");
  EXPECT_EQ(render.prompt_id, "scene-analysis-first");
  EXPECT_EQ(ScenePositionOf(0, 1).progress, 100);
  EXPECT_EQ(render.schema.find("\"closure\""), std::string::npos);
  EXPECT_TRUE(render.closure_threads.empty());
  EXPECT_TRUE(render.selected_scenes.empty());
  EXPECT_NE(render.stage1, nullptr);
}

TEST(ScenePrompts, PositionsAndSceneLists) {
  struct Case {
    int64_t index, count;
    bool first, last;
    int64_t progress;
    std::string job;
  };
  // Progress is the share of scenes up to and including this one, cut to a whole number. Index 1
  // of 3 gives 66.67, so 66. Index 28 of 50 gives 57 and not 58, because 29 / 50 * 100 in floating
  // point falls just under 58; whole-number arithmetic would break this case. A count of 0 must
  // give 0 without dividing, and is first but not last.
  const Case cases[] = {
      {0, 3, true, false, 33, "scene-opening"},      {1, 3, false, false, 66, "scene-continuing"},
      {2, 3, false, true, 100, "scene-closing"},     {0, 1, true, true, 100, "scene-opening"},
      {27, 50, false, false, 56, "scene-continuing"}, {28, 50, false, false, 57, "scene-continuing"},
      {0, 0, true, false, 0, "scene-opening"},
  };
  for (const Case& c : cases) {
    ScenePosition p = ScenePositionOf(c.index, c.count);
    EXPECT_EQ(p.is_first, c.first) << c.index;
    EXPECT_EQ(p.is_last, c.last) << c.index;
    EXPECT_EQ(p.progress, c.progress) << c.index;
    // When both flags are set, as for index 0 of 1, the job is the opening one.
    EXPECT_EQ(SceneJobFor(p), c.job) << c.index;
  }
  // Five scenes is the longest list written in full. With seven, the first five are named and the
  // other two are counted.
  EXPECT_EQ(formatSceneList({1, 2, 3, 4, 5}), "scene 1, scene 2, scene 3, scene 4, scene 5");
  EXPECT_EQ(formatSceneList({1, 2, 3, 4, 5, 6, 7}), "scene 1, scene 2, scene 3, scene 4, scene 5, and 2 more");
  EXPECT_EQ(formatSceneList({}), "");
}

// A copy of the embedded prompt directory whose files a test may change.
std::string promptCopy(const std::string& dir) {
  base::Result<std::string> embedded = EmbeddedPromptsDir();
  // The function returns a value, so it cannot use ASSERT, which needs a void function.
  EXPECT_TRUE(embedded.ok());
  std::filesystem::copy(*embedded, dir, std::filesystem::copy_options::recursive);
  return dir;
}

TEST(ScenePrompts, BundleHashFollowsEveryPart) {
  base::ScopedTempDir tmp;
  const std::string dir = promptCopy(tmp.path() + "/prompts");
  // Every call opens a new registry on the directory, so a hash reflects the files as they are now
  // and not text that an earlier registry has read.
  auto open = [&] {
    base::Result<std::shared_ptr<FileSystemPromptRegistry>> r = FileSystemPromptRegistry::Open(dir);
    EXPECT_TRUE(r.ok());
    return *r;
  };
  auto hashOf = [&](const std::string& id) {
    base::Result<scenePrompt> b = loadScenePrompt(base::Background(), *open(), id);
    EXPECT_TRUE(b.ok()) << b.error().message();
    return b.ok() ? b->Fingerprint() : PromptFingerprint{};
  };
  // Both hashes are taken before any file changes and serve as the baseline for the comparisons
  // below.
  const PromptFingerprint first = hashOf("scene-analysis-first");
  const PromptFingerprint nth = hashOf("scene-analysis-nth");
  EXPECT_EQ(first.id, "scene-analysis-first");
  EXPECT_FALSE(first.version.empty());
  EXPECT_EQ(first.hash.size(), 71u);
  EXPECT_NE(first.hash, nth.hash);
  // The temporary stream closes at the semicolon, so the added line is on disk before the next
  // hash reads the file. It belongs to the continuing prompt alone, so the opening prompt's hash
  // must stay the same.
  std::ofstream(dir + "/output-templates/scene-nth.md", std::ios::app) << "\nOne more line.\n";
  EXPECT_NE(hashOf("scene-analysis-nth").hash, nth.hash);
  EXPECT_EQ(hashOf("scene-analysis-first").hash, first.hash);

  // The hash over five lines of part digests.
  scenePrompt b{"p", "1.0.0", "S", "T", "I", "O", "{}"};
  // The order of the parts and the newline after each one, the last included, are part of the
  // hashed text. The id and version are not, so two prompts with equal parts share a hash and
  // differ only in the other fingerprint fields.
  const std::string lines = "system_prompt:" + HashText("S") + "\ntemplate:" + HashText("T") +
                            "\ninstruction_block:" + HashText("I") + "\noutput_template:" + HashText("O") +
                            "\nschema:" + HashText("{}") + "\n";
  EXPECT_EQ(b.Fingerprint(), (PromptFingerprint{"p", "1.0.0", HashText(lines)}));
}

// A registry whose parts fail one at a time.
class FailingRegistry : public MockPromptRegistry {
 public:
  // The base class is handed an opener that fails, so a part that is not overridden below cannot
  // quietly come from a real prompt directory.
  FailingRegistry()
      : MockPromptRegistry([]() -> base::Result<std::shared_ptr<PromptRegistry>> {
          return base::Error::New("no prompt directory in tests");
        }) {}
  std::string failing;
  // Gives the value unless this part is the one named in failing. With failing left empty, every
  // part loads.
  base::Result<std::string> fail(const std::string& part, std::string value) {
    if (part == failing) return base::Error::New(part + " gone");
    return value;
  }
  base::Result<std::string> GetLatestVersion(const base::Context&, const std::string&) override {
    return fail("version", "1.0.0");
  }
  base::Result<std::string> GetSystemPrompt(const base::Context&, const std::string&, const std::string&) override {
    return fail("system", "S");
  }
  base::Result<std::string> LoadPromptTemplate(const base::Context&, const std::string&) override {
    return fail("template", "T");
  }
  base::Result<std::string> LoadOutputTemplate(const base::Context&, const std::string&) override {
    return fail("output", "O");
  }
  base::Result<std::string> LoadInstructionBlock(const base::Context&, const std::string&) override {
    return fail("instructions", "I");
  }
  base::Result<std::string> LoadSchemaJSON(const base::Context&, const std::string&) override {
    return fail("schema", "{}");
  }
};

TEST(ScenePrompts, BundleLoadFailures) {
  // One part fails per case while the others load, so each message shows which step stopped. A
  // version failure has a wording of its own, since without a version an analysis could not be
  // traced to its prompt.
  const std::pair<const char*, const char*> cases[] = {
      {"version", "prompt \"p\" declares no version; analysis provenance would be untraceable: version gone"},
      {"system", "failed to load scene system prompt: system gone"},
      {"template", "failed to load scene prompt template: template gone"},
      {"output", "failed to load scene output template: output gone"},
      {"instructions", "failed to load scene instruction block: instructions gone"},
      {"schema", "failed to load scene schema: schema gone"},
  };
  for (const auto& [part, message] : cases) {
    FailingRegistry r;
    r.failing = part;
    base::Result<scenePrompt> b = loadScenePrompt(base::Background(), r, "p");
    ASSERT_FALSE(b.ok()) << part;
    EXPECT_EQ(b.error().message(), message);
    // Wrapping the registry's error must leave it with the general code.
    EXPECT_EQ(errors::CodeOf(b.error()), errors::kCodeGeneral);
  }
}

TEST(ScenePrompts, RenderRefusals) {
  ScenePackage pkg;
  pkg.Import(kThreeScenes);
  // Scene 3 before scenes 1 and 2.
  SceneAnalyzer a = pkg.Analyzer(nullptr);
  std::string slugline;
  PromptRender render;
  // The message counts scenes from 1 while the ids are indexed from 0, so index 2 is reported as
  // scene 3. This refusal comes back without the "RenderPrompt: " prefix that the unknown scene
  // below gets.
  base::Error err = a.RenderPrompt(base::Background(), pkg.scene_ids[2], &slugline, &render);
  EXPECT_EQ(err.message(),
            "scene 3 cannot be analysed yet: 2 earlier scene(s) have no analysis (scene 1, scene 2). Scenes are "
            "analysed in order so each is grounded in what precedes it");
  // A refusal must not leave a half-filled prompt in the caller's render.
  EXPECT_TRUE(render.user_prompt.empty());
  EXPECT_EQ(a.RenderPrompt(base::Background(), "scene_nope", &slugline, &render).message(),
            "RenderPrompt: scene not found: scene_nope");
  // Without a package path: the opening scene's fallback text, and a later
  // scene refused for want of stage-one story data.
  SceneAnalyzer bare = NewSceneAnalyzer(nullptr, pkg.registry, pkg.storage.get(), {WithScenePromptRegistry(pkg.prompts)});
  ASSERT_FALSE(bare.RenderPrompt(base::Background(), pkg.scene_ids[0], &slugline, &render));
  // The fallback text shows the scene's index as it is, so the first scene reads "Scene 0" here
  // and not "Scene 1".
  EXPECT_NE(render.user_prompt.find("Scene 0 (NIGHT)\nINT. KITCHEN - NIGHT"), std::string::npos);
  EXPECT_EQ(render.stage1, nullptr);
  auto mock = std::make_shared<mock::MockProvider>();
  SceneAnalyzer full = pkg.Analyzer(mock);
  base::Result<SceneAnalysis> first = full.Analyze(base::Background(), pkg.scene_ids[0]);
  ASSERT_TRUE(first.ok()) << first.error().message();
  // The bare analyzer shares this package's store, so it now sees scene 1 as analysed. Otherwise
  // the call below would stop at the check for earlier scenes and not reach the missing story
  // data.
  pkg.Store(*first);
  EXPECT_EQ(bare.RenderPrompt(base::Background(), pkg.scene_ids[1], &slugline, &render).message(),
            "a later scene reads its earlier scenes from the package's Stage 1 story data, and there is none");
  // A registry without a default for the continuing domain.
  class NoDefault : public MockPromptRegistry {
   public:
    base::Result<std::string> GetDefaultPromptID(const base::Context&, const std::string& domain) override {
      // An empty id without an error stands for a domain that has no default. Other domains still
      // get an id, so the refusal below can only come from the "scene" domain that a middle scene
      // asks for.
      if (domain == "scene") return std::string();
      return std::string("scene-analysis-first");
    }
  };
  SceneAnalyzer none = NewSceneAnalyzer(nullptr, pkg.registry, pkg.storage.get(),
                                        {WithScenePromptRegistry(std::make_shared<NoDefault>()), WithSceneTOLQPath(pkg.root)});
  EXPECT_EQ(none.RenderPrompt(base::Background(), pkg.scene_ids[1], &slugline, &render).message(),
            "no default prompt declared for scene domain \"scene\"");
}

TEST(ScenePrompts, LocationText) {
  ScenePackage pkg;
  pkg.Import(kThreeScenes);
  SceneAnalyzer a = pkg.Analyzer(nullptr);
  SceneInfo scene = *pkg.registry->GetScene(pkg.scene_ids[0]);
  // The scene's SET_IN edge leads to a location node, which supplies the name and the INT mark.
  EXPECT_EQ(a.formatLocationForTemplate(base::Background(), scene), "KITCHEN (INT)");
  SceneInfo elsewhere = scene;
  // No edge starts from this id, so the text falls back to the slugline that was copied along with
  // the rest of the scene.
  elsewhere.id = "scene_unknown";
  EXPECT_EQ(a.formatLocationForTemplate(base::Background(), elsewhere),
            "Unspecified location (INT. KITCHEN - NIGHT)");
  graph::storage::Edge odd;
  odd.id = "edge_odd";
  odd.type = "SET_IN";
  odd.from_id = scene.id;
  odd.to_id = "loc_1";  // not a location id; sorts before "location_"
  PutNode(*pkg.storage, "loc_1", "Location", pkg.story_id, R"({"name":"ODD"})");
  odd.story_id = pkg.story_id;
  // The scene now has two SET_IN edges in a store that shuffles its listings, so a steady result
  // needs a choice by order of target id. "loc_1" comes first, because an underscore sorts before
  // the "a" of "location_".
  ASSERT_FALSE(pkg.storage->CreateEdge(base::Background(), odd));
  // The chosen target is not a location id, so the slugline is used and the node's name "ODD" does
  // not appear.
  EXPECT_EQ(a.formatLocationForTemplate(base::Background(), scene), "Location: INT. KITCHEN - NIGHT");
}

// The request a constructed analyzer's provider sends to the stand-in.
std::string sentBody(providers::StandIn& standin, const SceneAnalyzer& a) {
  // Counting before and after shows that one Call makes exactly one request, and so that the last
  // recorded body is the one just sent.
  const size_t before = standin.Requests().size();
  base::Result<std::string> answer = a.base.provider->Call(base::Background(), "system", "user", "");
  EXPECT_TRUE(answer.ok()) << answer.error().message();
  std::vector<providers::StandIn::Recorded> requests = standin.Requests();
  EXPECT_EQ(requests.size(), before + 1);
  return requests.empty() ? "" : requests.back().body;
}

TEST(SceneAnalyzerConstruction, DefaultsReasoningAndOptions) {
  providers::StandIn standin;
  std::shared_ptr<providers::Provider> p = testing::StandInClient(standin);
  ASSERT_NE(p, nullptr);
  auto registry = std::make_shared<EntityRegistry>("story");

  // The store may be null here because construction only passes the pointer on. The same client
  // goes into the analyzers built below, so settings made for one must not show up in the next.
  SceneAnalyzer plain = NewSceneAnalyzer(p, registry, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<MockPromptRegistry>(plain.base.prompt_registry), nullptr);
  EXPECT_EQ(plain.base.verbose, nullptr);
  EXPECT_FALSE(plain.base.verbose_prompts);
  EXPECT_TRUE(plain.base.tolq_path.empty());
  // The beat extractor and the analyzer share one provider object as long as no option replaces
  // the analyzer's.
  EXPECT_EQ(plain.beat_extractor.provider, plain.base.provider);
  std::string body = sentBody(standin, plain);
  // Temperature 0 must be written out in the request and not dropped as a default value, and no
  // reasoning field may appear unless it was asked for.
  EXPECT_NE(body.find("\"temperature\":0"), std::string::npos) << body;
  EXPECT_EQ(body.find("\"reasoning\""), std::string::npos) << body;

  SceneAnalyzer reasoning = NewSceneAnalyzer(p, registry, nullptr, {WithSceneReasoning(500)});
  body = sentBody(standin, reasoning);
  EXPECT_NE(body.find("\"reasoning\":{\"enabled\":true,\"max_tokens\":500}"), std::string::npos) << body;
  // The reasoning option puts a newly tuned provider in place of the old one, so it has to state
  // temperature 0 again.
  EXPECT_NE(body.find("\"temperature\":0"), std::string::npos) << body;

  SceneAnalyzer zero = NewSceneAnalyzer(p, registry, nullptr, {WithSceneReasoning(0)});
  body = sentBody(standin, zero);
  EXPECT_EQ(body.find("\"reasoning\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"temperature\":0"), std::string::npos) << body;

  auto mock = std::make_shared<mock::MockProvider>();
  SceneAnalyzer mocked = NewSceneAnalyzer(mock, registry, nullptr, {WithSceneReasoning(500)});
  // The mock comes back as the same object: neither the deterministic sampling nor the reasoning
  // option wraps a provider that offers no tuning.
  EXPECT_EQ(mocked.base.provider, mock);

  auto first = std::make_shared<MockPromptRegistry>();
  auto second = std::make_shared<MockPromptRegistry>();
  auto sink = std::make_shared<VerboseSink>();
  // Two options set the same field to show that they run in order and that the last one stays.
  SceneAnalyzer options = NewSceneAnalyzer(nullptr, registry, nullptr,
                                           {WithScenePromptRegistry(first), WithScenePromptRegistry(second),
                                            WithSceneTOLQPath("pkg"), WithSceneVerbose(sink, true)});
  EXPECT_EQ(options.base.prompt_registry, second);
  EXPECT_EQ(options.base.tolq_path, "pkg");
  EXPECT_EQ(options.base.verbose, sink);
  EXPECT_TRUE(options.base.verbose_prompts);
  EXPECT_EQ(options.base.provider, nullptr);
}

TEST(ScenePrompts, EarlierScenesWithoutAnalysis) {
  ShufflingStorage storage;
  auto registry = std::make_shared<EntityRegistry>("story");
  SceneAnalyzer a = NewSceneAnalyzer(nullptr, registry, &storage);
  // Scene 3 of the story has an analysis; scenes 1, 2 and 4 to 7 have none.
  PutNode(storage, "sa_1", "SceneAnalysis", "story", R"({"scene_id":"s3","scene_index":2})");
  // This node names scene 1 but belongs to another story. If the check ignored the story id, scene
  // 1 would drop out of the messages below.
  PutNode(storage, "sa_2", "SceneAnalysis", "other", R"({"scene_id":"s1","scene_index":0})");
  struct Case {
    int64_t index;
    std::string message;  // empty: no refusal
  };
  // The count is the number of earlier scenes less the one analysed. Index 6 has six before it and
  // one is done, which leaves five, all named. Index 8 leaves seven, so five are named and two are
  // counted. Index 0 has nothing before it.
  const Case cases[] = {
      {0, ""},
      {2, "scene 3 cannot be analysed yet: 2 earlier scene(s) have no analysis (scene 1, scene 2)"},
      {6, "scene 7 cannot be analysed yet: 5 earlier scene(s) have no analysis (scene 1, scene 2, scene 4, scene 5, "
          "scene 6)"},
      {8, "scene 9 cannot be analysed yet: 7 earlier scene(s) have no analysis (scene 1, scene 2, scene 4, scene 5, "
          "scene 6, and 2 more)"},
  };
  for (const Case& c : cases) {
    SceneInfo scene;
    // The id matches no stored node; the refusal depends on the scene's index.
    scene.id = "s";
    scene.index = c.index;
    base::Error err = a.requireEarlierScenesAnalysed(base::Background(), scene);
    if (c.message.empty()) {
      EXPECT_FALSE(err) << err.message();
      continue;
    }
    EXPECT_EQ(err.message(), c.message + ". Scenes are analysed in order so each is grounded in what precedes it");
    EXPECT_EQ(errors::CodeOf(err), errors::kCodeGeneral);
  }
}

TEST(ScenePrompts, TheVariablesAndTheDeclaredArtifacts) {
  ScenePackage pkg;
  pkg.Import("INT. ROOM - DAY\n\nAnna waits.\n\nANNA\nHello?\n\nEXT. YARD - DAY\n\nBob waits.\n");
  SceneAnalyzer a = pkg.Analyzer(nullptr);
  const SceneInfo scene = *pkg.registry->GetScene(pkg.scene_ids[0]);
  base::Result<scenePrompt> bundle = loadScenePrompt(base::Background(), *pkg.prompts, "scene-analysis-first");
  ASSERT_TRUE(bundle.ok());
  // Calls the step directly with made-up scene text and no stage-one context, as scene 1 of 2, so
  // the expected progress is 1 / 2, or 50.
  base::Result<sceneContextData> data = a.buildSceneContextData(base::Background(), scene.id, scene,
                                                                ScenePositionOf(0, 2), *bundle, "TEXT", nullptr);
  ASSERT_TRUE(data.ok()) << data.error().message();
  std::vector<std::string> names;
  for (const auto& [name, value] : data->vars) names.push_back(name);
  // The names are expected in byte order, which puts capitals before small letters and so isFirst
  // after STAGE1_CONTEXT. A variable added to or removed from the map breaks this list.
  EXPECT_EQ(names, (std::vector<std::string>{"ANALYSIS_INSTRUCTIONS", "CLOSURE_THREADS", "ESTABLISHED_THEMES",
                                             "LOCATION", "OUTLINE_POSITION", "OUTPUT_TEMPLATE", "PRIOR_SCENES",
                                             "SCENE_ID", "SCENE_NUMBER", "SCENE_TEXT", "STAGE1_CONTEXT", "isFirst",
                                             "isLast", "sceneProgress"}));
  // The flags are booleans so that templates can branch on them, while the numbers are passed as
  // text.
  EXPECT_EQ(data->vars.at("isFirst"), prompts::Value::Bool(true));
  EXPECT_EQ(data->vars.at("isLast"), prompts::Value::Bool(false));
  EXPECT_EQ(data->vars.at("sceneProgress"), prompts::Value::String("50"));
  EXPECT_EQ(data->vars.at("SCENE_NUMBER"), prompts::Value::String("1"));
  // With no stage-one context the variable is still set, to an empty string. Leaving it out would
  // matter, since a template that uses an unknown name fails to render, as the MISSING case below
  // shows.
  EXPECT_EQ(data->vars.at("STAGE1_CONTEXT"), prompts::Value::String(""));
  EXPECT_EQ(data->vars.at("LOCATION"), prompts::Value::String("ROOM (INT)"));

  // The output template first, then the instruction block, which may use it.
  prompts::TemplateVars vars = {{"SCENE_NUMBER", prompts::Value::String("7")}};
  scenePrompt parts;
  parts.output_template = "out {{.SCENE_NUMBER}}";
  parts.instruction_block = "[{{.OUTPUT_TEMPLATE}}]";
  // The output template renders to "out 7" and is put in the map as OUTPUT_TEMPLATE; the
  // instruction block then wraps it, giving "[out 7]". In the reverse order the block would refer
  // to a name not yet set.
  ASSERT_FALSE(a.composeDeclaredArtifacts(&vars, parts));
  EXPECT_EQ(vars.at("ANALYSIS_INSTRUCTIONS"), prompts::Value::String("[out 7]"));
  parts.output_template = "{{.MISSING}}";
  // A result of 0 from rfind with start 0 means the message begins with this text. The rest is the
  // template engine's own wording and is left open.
  EXPECT_EQ(a.composeDeclaredArtifacts(&vars, parts).message().rfind("failed to render scene output template: ", 0), 0u);
  // The output template is emptied so that the first step passes and the error comes from the
  // instruction block, whose "if" has no condition.
  parts.output_template = "";
  parts.instruction_block = "{{if}}";
  EXPECT_EQ(a.composeDeclaredArtifacts(&vars, parts).message().rfind("failed to render scene instruction block: ", 0),
            0u);
}

}  // namespace
}  // namespace tools::bot::analyzers
