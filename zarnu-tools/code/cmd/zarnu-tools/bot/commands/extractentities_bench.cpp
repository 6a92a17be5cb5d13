// extract-entities --no-save with the mock provider over a 300-scene package
// that has no stage-one results yet, against its floor measured in the same
// run: one StageOneScenesToExtract and 300 PreviewStageOneSceneClaims calls
// made directly. The command must add no per-scene reads of its own (the
// goal is within 1.2x).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "tolqprotocol/library.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/story_index.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/deciders.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/extractentities.h"
#include "zarnu-tools/code/src/bot/fsregistry.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/promptdir.h"
#include "zarnu-tools/code/src/graph/storage/memory.h"
#include "zarnu-tools/code/src/parser/import.h"

namespace tools::botcmd::commands {
namespace {

constexpr int kScenes = 300;

// Swallows every write.
class discard : public logging::Writer {
 public:
  base::Error Write(std::string_view) override { return {}; }
};

struct Fixture {
  std::string root;
  std::vector<std::string> scenes;
  std::shared_ptr<tools::bot::PromptRegistry> registry;
  std::shared_ptr<Dependencies> deps;
};

// A package of kScenes short scenes, imported once, and the shipped prompts.
const Fixture& fixture() {
  static Fixture* f = [] {
    tolq::InitLibrary();
    char pattern[] = "/tmp/zarnu-extract-bench-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    std::string script = "Title: Bench\n\n";
    for (int i = 0; i < kScenes; ++i) {
      script += "INT. ROOM " + std::to_string(i) + " - DAY\n\nANNA\nThe lamp in room " + std::to_string(i) +
                " is on.\n\nBEN\nThen turn it off.\n\n";
    }
    std::ofstream(dir + "/script.fountain") << script;
    auto* out = new Fixture;
    out->root = dir + "/bench.tolq";
    base::Result<parser::StoryImportResult> imported =
        parser::ImportStory(base::Background(), dir + "/script.fountain", out->root, std::nullopt);
    if (!imported.ok()) std::abort();
    base::Result<tolq::Handle<tolq::StoryIndex>> index =
        tolq::Load<tolq::StoryIndex>(base::Background(), out->root, "");
    if (!index.ok()) std::abort();
    out->scenes = index->Value()->scenes;
    base::Result<std::string> prompts = tools::bot::MaterializePrompts({dir + "/cache", dir, nullptr});
    if (!prompts.ok()) std::abort();
    base::Result<std::shared_ptr<tools::bot::FileSystemPromptRegistry>> registry =
        tools::bot::FileSystemPromptRegistry::Open(*prompts);
    if (!registry.ok()) std::abort();
    out->registry = *registry;
    out->deps = std::make_shared<Dependencies>();
    out->deps->OpenProvider = [](const base::Context&, const std::string&, const std::string&,
                                 const std::string&) -> base::Result<std::shared_ptr<providers::Provider>> {
      return std::shared_ptr<providers::Provider>(std::make_shared<tools::bot::mock::MockProvider>());
    };
    out->deps->OpenStorage = [](const base::Context&, const std::string&) -> base::Result<OpenedStorage> {
      return OpenedStorage{std::make_shared<storage::MemoryStorage>(), "story_bench"};
    };
    std::shared_ptr<tools::bot::PromptRegistry> shared = out->registry;
    out->deps->OpenRegistry = [shared]() -> base::Result<std::shared_ptr<tools::bot::PromptRegistry>> {
      return shared;
    };
    return out;
  }();
  return *f;
}

void runCommand() {
  const Fixture& f = fixture();
  CommandContext cc;
  cc.Deps = f.deps;
  cc.Writer = std::make_shared<discard>();
  cc.ErrWriter = std::make_shared<discard>();
  cc.Logger = logging::New(cc.ErrWriter, "info", "json", "", false, false);
  ExtractEntitiesCommand cmd(cc, {"--provider", "mock", "--save=false", f.root}, {}, nullptr);
  if (base::Error err = cmd.Execute(base::Background(), {})) std::abort();
}

void runFloor() {
  const Fixture& f = fixture();
  const base::Context ctx = base::Background();
  base::Result<std::shared_ptr<stage1::StageOnePresence>> presence = StageOnePresence(f.deps.get(), ctx, "mock");
  base::Result<std::shared_ptr<stage1::StageOneClassifier>> classifier = StageOneClassifier(f.deps.get(), ctx, "mock");
  if (!presence.ok() || !classifier.ok()) std::abort();
  auto provider = std::make_shared<tools::bot::mock::MockProvider>();
  benchmark::DoNotOptimize(stage1::StageOneScenesToExtract(ctx, f.root, f.scenes));
  for (const std::string& id : f.scenes) {
    base::Result<stage1::StageOneScenePublication> publication =
        stage1::PreviewStageOneSceneClaims(ctx, **presence, **classifier, f.root, id, provider, *f.registry);
    if (!publication.ok()) std::abort();
  }
}

// The process's CPU seconds (every thread) of one call of fn: on a shared
// machine this moves less with the load than the wall clock.
double cpuSeconds(void (*fn)()) {
  timespec start{}, end{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  fn();
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
  return static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
}

// One run takes tens of seconds: one timed iteration, then the command and
// the floor twice each, taken in turn, the faster of each pair kept.
void BM_ExtractEntitiesDryRun(benchmark::State& state) {
  (void)fixture();
  for (auto _ : state) runCommand();
  double subject = 1e300, floor = 1e300;
  for (int i = 0; i < 2; ++i) {
    subject = std::min(subject, cpuSeconds(runCommand));
    floor = std::min(floor, cpuSeconds(runFloor));
  }
  state.counters["ratio_to_floor"] = subject / floor;
}
BENCHMARK(BM_ExtractEntitiesDryRun)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tools::botcmd::commands

BENCHMARK_MAIN();
