// One stage-one publish on a package of 300 scenes holding 5,000 claims,
// through an "ollama"-type client of a provider stand-in that answers at
// once, beside a floor measured in the same run: the library calls a publish
// cannot do without, timed alone on another scene of the same package (the
// completion report, a committed read, the drafts of the identities, the
// binding and the commit, the scene's claim set, one run append and the
// commit). The publish stays within 1.5 times its floor.
// Counters: "ratio" (the publish over its floor) and "floor_ms".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/format.h"
#include "base/timefmt.h"
#include "base/ulid.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/stageone/completion.h"
#include "tolqprotocol/stageone/inference_runs.h"
#include "tolqprotocol/stageone/pending_commit.h"
#include "tolqprotocol/stageone/rooms_testing.h"
#include "tolqprotocol/stageone/scene_claims.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/durable_file.h"
#include "zarnu-tools/code/src/bot/fsregistry.h"
#include "zarnu-tools/code/src/bot/prompts/embedded.h"
#include "zarnu-tools/code/src/bot/providers/openai.h"
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"
#include "zarnu-tools/code/src/bot/stage1/producer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tools::bot;

constexpr int kScenes = 300;
constexpr int kIterations = 5;
constexpr char kReply[] =
    R"({"entities":[{"name":"Anna","entity_kind":"individual","presence":"present"}],"objects":[],"locations":[],"relations":[]})";

[[noreturn]] void Fail(const base::Error& err) {
  std::fprintf(stderr, "producer_bench: %s\n", err.message().c_str());
  std::abort();
}

template <class T>
T Must(base::Result<T> r) {
  if (!r.ok()) Fail(r.error());
  return std::move(*r);
}

// The library calls of one publish on scene, alone.
void floorPass(const std::string& root, const std::string& scene) {
  const base::Context ctx = base::Background();
  tolq::StageOneCompletion report = Must(tolq::ReadStageOneCompletion(ctx, root));
  benchmark::DoNotOptimize(report);
  tolq::CommittedStoryData data = Must(tolq::ReadCommittedStoryData(ctx, root));
  benchmark::DoNotOptimize(data);
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<tolq::StoryDataDraft> read = Must(tolq::BeginStoryDataDraft(ctx, root));
    benchmark::DoNotOptimize(Must(tolq::ReadStoryDraftDocument<tolq::CharacterRegistry>(read.get(), "")));
  }
  tolq::LedgerRun run;
  run.id = Must(base::GenerateEntityID("run_"));
  run.at = base::FormatRFC3339(base::Now());
  run.producer = "zarnu-tools";
  run.provider = "ollama";
  run.model = "llama3.1:8b";
  run.calls = 1;
  Must(tolq::appendStageOneInferenceRunWithPublisher(ctx, root, tolq::publishStoryTransactionFile, run));
  std::unique_ptr<tolq::StoryDataDraft> draft = Must(tolq::BeginStoryDataDraft(ctx, root));
  tolq::stageOneSceneClaimIDs ids = Must(tolq::sceneClaimIDs(draft->files, scene));
  tolq::StageOneSceneAttempt attempt;
  attempt.id = Must(base::GenerateEntityID("attempt_"));
  attempt.source_hash = report.source_hash;
  attempt.at = run.at;
  attempt.producer = {
      "zarnu-tools", "1", "c", "ollama", "llama3.1:8b", run.id, tolq::StageOnePrompt{"scene-stage1-claims", "v9"}};
  attempt.facets = {"complete", "complete", "complete", "complete", "complete"};
  attempt.entity_appearance_ids = ids.entity_appearances;
  attempt.object_appearance_ids = ids.object_appearances;
  attempt.location_appearance_ids = ids.location_appearances;
  attempt.relation_candidate_ids = ids.relation_candidates;
  attempt.reference_ids = ids.references;
  Must(tolq::CommitPendingExtraction(ctx, draft.get(), scene, Must(base::GenerateEntityID("change_")), attempt));
}

void BM_StageOnePublish(benchmark::State& state) {
  // The package binds the document types the library needs.
  stageonetest::RoomsPackage pkg(kScenes, 2 * kIterations);
  const std::string root = pkg.dir.path();
  if (base::Error err = prompts::WriteTo(root + "-prompts")) Fail(err);
  std::shared_ptr<FileSystemPromptRegistry> registry = Must(FileSystemPromptRegistry::Open(root + "-prompts"));
  providers::StandIn chat;
  providers::OpenAICompatConfig c;
  c.name = "ollama";
  c.base_url = chat.URL("/v1/chat/completions");
  c.model = "llama3.1:8b";
  auto provider = std::make_shared<providers::OpenAICompatProvider>(c);
  provider->SetRetryPolicy(providers::RetryPolicy{0, 0, 1, 0});
  stage1::unmeasuredPresence gate;
  stage1::keepExtractedKinds kinds;
  double total = 0, floor = 0;
  int64_t runs = 0;
  int next = 0;
  for (auto _ : state) {
    const std::string floor_scene = pkg.scenes[static_cast<size_t>(next++)];
    const std::string scene = pkg.scenes[static_cast<size_t>(next++)];
    auto f0 = Clock::now();
    floorPass(root, floor_scene);
    floor += std::chrono::duration<double>(Clock::now() - f0).count();
    chat.Push(providers::StandIn::Chat(kReply, "stop", 100, 20, 0.0));
    auto t0 = Clock::now();
    base::Result<stage1::StageOneScenePublication> pub =
        stage1::PublishStageOneSceneClaims(base::Background(), gate, kinds, root, scene, provider, *registry, "1", "c");
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!pub.ok()) Fail(pub.error());
    state.SetIterationTime(took);
    total += took;
    ++runs;
  }
  state.counters["floor_ms"] = floor / static_cast<double>(runs) * 1000;
  state.counters["ratio"] = total / floor;
}

BENCHMARK(BM_StageOnePublish)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kIterations);

}  // namespace

BENCHMARK_MAIN();
