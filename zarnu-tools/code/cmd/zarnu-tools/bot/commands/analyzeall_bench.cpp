// analyze-all-scenes with the mock provider over two scripts, the bundled
// sample (26 scenes) and a feature-length one (about 190 scenes), each
// imported and given its stage-one story data (extract-entities, mock)
// once. The floor of the same run is the least a run must do with the
// package: read it once (its committed story data, every served file read
// and checked against the head) and write the analysis documents the run
// writes (the same bytes, through the store), with no analyzer. The command
// and the floor are timed in turn, three times each, and the fastest of each
// is kept: the disk's waits vary from one run to the next. Counters: "ratio_to_floor" (wall time of the command over
// the floor's) and "ms_per_scene", which stays about level from the short script to the long one when the run grows
// linearly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/benchtime_testing.h"
#include "base/featurescript_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/analysis.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/allscenes.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/extractentities.h"
#include "zarnu-tools/code/src/bot/fsregistry.h"
#include "zarnu-tools/code/src/bot/graphsave.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/promptdir.h"
#include "zarnu-tools/code/src/graph/open.h"
#include "zarnu-tools/code/src/parser/import.h"
#include "zarnu-tools/code/src/tolq/analysis.h"

namespace tools::botcmd::commands {
namespace {

// Swallows every write.
class discard : public logging::Writer {
 public:
  base::Error Write(std::string_view) override { return {}; }
};

[[noreturn]] void fail(const std::string& what, const base::Error& err) {
  std::fprintf(stderr, "analyzeall_bench: %s: %s\n", what.c_str(), err.message().c_str());
  std::abort();
}

struct Fixture {
  std::string root;
  std::vector<std::string> scenes;
  // Each scene's analysis document as the command wrote it.
  std::map<std::string, tolq::AnalysisArtifact> documents;
  std::shared_ptr<Dependencies> deps;
};

CommandContext commandContext(const Fixture& f) {
  CommandContext cc;
  cc.Deps = f.deps;
  cc.Writer = std::make_shared<discard>();
  cc.ErrWriter = std::make_shared<discard>();
  cc.Logger = logging::New(cc.ErrWriter, "warn", "text", "", false, false);
  return cc;
}

void analyzeAll(const Fixture& f, bool force) {
  std::vector<std::string> args = {"--provider", "mock", f.root};
  if (force) args.insert(args.begin(), "--force");
  AnalyzeAllScenesCommand cmd(commandContext(f), args);
  if (base::Error err = cmd.Execute(base::Background(), CommandOptions{})) fail("analyze-all-scenes", err);
}

// The script imported under name, its stage-one story data extracted and
// committed, and its scenes analysed once, so that the documents the runs
// write are known.
Fixture* makeFixture(const std::string& name, const std::string& script) {
  tolq::InitLibrary();
  static const std::string* base = new std::string(benchtest::TempDirRemovedAtExit("/tmp/zarnu-analyzeall-XXXXXX"));
  const std::string dir = *base + "/" + name;
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/" + name + ".fountain") << script;
  auto* f = new Fixture;
  f->root = dir + "/" + name + ".tolq";
  base::Result<parser::StoryImportResult> imported =
      parser::ImportStory(base::Background(), dir + "/" + name + ".fountain", f->root, std::nullopt);
  if (!imported.ok()) fail("import " + name, imported.error());
  base::Result<tolq::Handle<tolq::StoryIndex>> index = tolq::Load<tolq::StoryIndex>(base::Background(), f->root, "");
  if (!index.ok()) fail("index", index.error());
  f->scenes = index->Value()->scenes;
  base::Result<std::string> prompts = tools::bot::MaterializePrompts({dir + "/cache", dir, nullptr});
  if (!prompts.ok()) fail("prompts", prompts.error());
  base::Result<std::shared_ptr<tools::bot::FileSystemPromptRegistry>> registry =
      tools::bot::FileSystemPromptRegistry::Open(*prompts);
  if (!registry.ok()) fail("prompt registry", registry.error());
  std::shared_ptr<tools::bot::PromptRegistry> shared = *registry;
  f->deps = std::make_shared<Dependencies>();
  f->deps->ResolveAPIKey = [](const base::Context&, const std::string&) -> base::Result<std::string> {
    return std::string();
  };
  f->deps->OpenProvider = [](const base::Context&, const std::string&, const std::string&,
                             const std::string&) -> base::Result<std::shared_ptr<providers::Provider>> {
    return std::shared_ptr<providers::Provider>(std::make_shared<tools::bot::mock::MockProvider>());
  };
  // The package's story graph in memory, as the tool opens it for a run.
  f->deps->OpenStorage = [](const base::Context& ctx, const std::string& path) -> base::Result<OpenedStorage> {
    base::Result<std::unique_ptr<storage::Storage>> opened = tools::graph::OpenMemoryStorage(ctx, path);
    if (!opened.ok()) return opened.error();
    auto store = std::shared_ptr<storage::Storage>(std::move(*opened));
    storage::NodeFilter filter;
    filter.type = std::string(storage::kNodeStory);
    base::Result<storage::NodeQuery> stories = store->ListNodes(ctx, filter);
    if (!stories.ok() || stories->nodes.empty()) return base::Error::New("the package's graph has no story");
    const std::string story = stories->nodes.front().id;
    (void)tools::graph::LoadAnalysisResults(ctx, *store, path, story);
    return OpenedStorage{store, story};
  };
  f->deps->OpenRegistry = [shared]() -> base::Result<std::shared_ptr<tools::bot::PromptRegistry>> { return shared; };
  ExtractEntitiesCommand extract(commandContext(*f), {"--provider", "mock", f->root}, {"0.84.0", "bench", ""},
                                 tools::bot::stage1::PublishStageOneSceneClaims);
  if (base::Error err = extract.Execute(base::Background(), {})) fail("extract-entities", err);
  analyzeAll(*f, false);
  for (const std::string& id : f->scenes) {
    base::Result<tolq::AnalysisArtifact> doc = tools::tolqpkg::GetAnalysis(base::Background(), f->root, "scene", id);
    if (!doc.ok()) fail("scene document " + id, doc.error());
    f->documents[id] = std::move(*doc);
  }
  return f;
}

const Fixture& sample() {
  static const Fixture* f = [] {
    std::ifstream in(benchtest::SamplePath(ZARNU_SOURCE_DIR));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return makeFixture("sample", text);
  }();
  return *f;
}

const Fixture& feature() {
  static const Fixture* f = makeFixture("feature", benchtest::FeatureScreenplay(ZARNU_SOURCE_DIR));
  return *f;
}

// The package read once and the run's documents written.
void floorRun(const Fixture& f) {
  const base::Context ctx = base::Background();
  base::Result<tolq::CommittedStoryData> read = tolq::ReadCommittedStoryData(ctx, f.root);
  if (!read.ok()) fail("committed read", read.error());
  benchmark::DoNotOptimize(read->files.size());
  for (const auto& [id, doc] : f.documents) {
    if (base::Error err = tools::tolqpkg::ReplaceAnalysis(ctx, f.root, "scene", id, doc.provenance, doc.body)) {
      fail("write " + id, err);
    }
  }
}

double wallSeconds(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void measure(benchmark::State& state, const Fixture& f) {
  double command = 1e300, floor = 1e300;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      command = std::min(command, wallSeconds([&] { analyzeAll(f, true); }));
      floor = std::min(floor, wallSeconds([&] { floorRun(f); }));
    }
    state.SetIterationTime(command);
  }
  state.counters["scenes"] = static_cast<double>(f.scenes.size());
  state.counters["floor_ms"] = floor * 1000;
  state.counters["ms_per_scene"] = command * 1000 / static_cast<double>(f.scenes.size());
  state.counters["ratio_to_floor"] = command / floor;
}

void BM_AnalyzeAllScenesSample(benchmark::State& state) { measure(state, sample()); }
BENCHMARK(BM_AnalyzeAllScenesSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AnalyzeAllScenesFeature(benchmark::State& state) { measure(state, feature()); }
BENCHMARK(BM_AnalyzeAllScenesFeature)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tools::botcmd::commands

BENCHMARK_MAIN();
