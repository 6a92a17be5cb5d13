// analyze-all-scenes with the mock provider over a generated package of 300
// scenes, against the floor of the same run: the 300 scene analyses and
// document writes made directly, with nothing of the engine around them.
// The engine should stay within twice the floor.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/allscenes.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneanalyzer.h"
#include "zarnu-tools/code/src/bot/analyzers/scenecontent.h"
#include "zarnu-tools/code/src/bot/graphsave.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/promptdir.h"
#include "zarnu-tools/code/src/graph/open.h"

namespace {

namespace bot = ::tools::bot;
namespace commands = ::tools::botcmd::commands;

constexpr int kScenes = 300;

class discard : public tools::logging::Writer {
 public:
  base::Error Write(std::string_view) override { return {}; }
};

std::string screenplay() {
  std::string s = "Title: Three Hundred\n\n";
  for (int i = 1; i <= kScenes; ++i) {
    s += (i % 2 ? "INT. ROOM " : "EXT. YARD ") + std::to_string(i % 17) + " - DAY\n\n";
    s += "Anna waits by the window while Ben counts " + std::to_string(i) + " coins.\n\n";
    s += (i % 3 ? "ANNA\nAgain?\n\n" : "BEN\nOnce more.\n\n");
  }
  return s;
}

struct Package {
  base::ScopedTempDir tmp;
  std::string root = bot::ImportFixture(tmp.path(), screenplay());
};

Package& package() {
  static Package* p = new Package();
  return *p;
}

std::shared_ptr<tools::graph::storage::Storage> openStorage(const std::string& root, std::string* story) {
  auto store = std::shared_ptr<tools::graph::storage::Storage>(std::move(*tools::graph::OpenMemoryStorage(base::Background(), root)));
  tools::graph::storage::NodeFilter filter;
  filter.type = std::string(tools::graph::storage::kNodeStory);
  *story = store->ListNodes(base::Background(), filter)->nodes.front().id;
  (void)tools::graph::LoadAnalysisResults(base::Background(), *store, root, *story);
  return store;
}

std::shared_ptr<bot::PromptRegistry> registry() { return *bot::OpenPromptRegistry(); }

// The floor: each scene analysed, its document written with the
// provenance its record carries and its record saved to the graph, in
// order; the scene texts composed once beforehand.
void BM_DirectAnalyses(benchmark::State& state) {
  const std::string& root = package().root;
  const std::vector<std::string> ids = bot::SceneIDs(root);
  const std::map<std::string, std::string> texts = *bot::analyzers::SceneContent(root);
  for (auto _ : state) {
    std::string story;
    auto store = openStorage(root, &story);
    auto provider = std::make_shared<bot::mock::MockProvider>();
    auto reg = std::make_shared<bot::EntityRegistry>(story);
    (void)reg->LoadAll(base::Background(), *store);
    auto prompts = registry();
    for (const std::string& id : ids) {
      bot::analyzers::SceneAnalyzer a = bot::analyzers::NewSceneAnalyzer(
          provider, reg, store.get(),
          {bot::analyzers::WithScenePromptRegistry(prompts), bot::analyzers::WithSceneTOLQPath(root)});
      base::Result<bot::SceneAnalysis> r = a.Analyze(base::Background(), id);
      if (!r.ok()) {
        state.SkipWithError(r.error().message().c_str());
        return;
      }
      bot::InputFingerprint in;
      in.scene_text_sha256 = bot::HashText(texts.at(id));
      in.prompt = {r->prompt_id, r->prompt_version, r->prompt_hash};
      const std::vector<std::string> prior = r->prior_scene_ids.value_or(std::vector<std::string>{});
      const std::vector<std::string> kept = r->prior_scene_fingerprints.value_or(std::vector<std::string>{});
      for (size_t i = 0; i < prior.size() && i < kept.size(); ++i) in.prior_scenes.push_back({prior[i], kept[i]});
      in.story_data = r->story_data;
      std::optional<bot::JSONMap> doc =
          bot::MergeProvenanceInto(r->llm_response, in.scene_text_sha256, r->prompt_id, r->prompt_version,
                                   r->prompt_hash, in.prior_scenes, in.story_data, in.Compute(), std::nullopt);
      (void)bot::AnalysisStore{root}.WriteAnalysisResult(base::Background(), "scene", id, *doc);
      (void)bot::SaveSceneAnalysis(base::Background(), *store, *r);
    }
  }
}
BENCHMARK(BM_DirectAnalyses)->Unit(benchmark::kMillisecond)->Iterations(2);

// The whole run through the engine, every scene forced.
void BM_AnalyzeAllScenes(benchmark::State& state) {
  const std::string& root = package().root;
  auto deps = std::make_shared<commands::Dependencies>();
  deps->ResolveAPIKey = [](const base::Context&, const std::string&) -> base::Result<std::string> {
    return std::string();
  };
  deps->OpenProvider = [](const base::Context&, const std::string&, const std::string&,
                          const std::string&) -> base::Result<std::shared_ptr<bot::providers::Provider>> {
    return std::shared_ptr<bot::providers::Provider>(std::make_shared<bot::mock::MockProvider>());
  };
  deps->OpenStorage = [](const base::Context&, const std::string& path) -> base::Result<commands::OpenedStorage> {
    std::string story;
    auto store = openStorage(path, &story);
    return commands::OpenedStorage{store, story};
  };
  deps->OpenRegistry = []() -> base::Result<std::shared_ptr<bot::PromptRegistry>> { return registry(); };
  auto sink = std::make_shared<discard>();
  for (auto _ : state) {
    commands::CommandContext cc;
    cc.Deps = deps;
    cc.Writer = sink;
    cc.ErrWriter = sink;
    cc.Logger = tools::logging::New(sink, "warn", "text", "", false, false);
    commands::AnalyzeAllScenesCommand cmd(cc, {"--provider", "mock", "--force", root});
    if (base::Error err = cmd.Execute(base::Background(), commands::CommandOptions{})) {
      state.SkipWithError(err.message().c_str());
      return;
    }
  }
}
BENCHMARK(BM_AnalyzeAllScenes)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
