// EvaluateStaleness of a 300-scene package with every scene analysed,
// against its floor: reading and decoding those 300 analysis documents once,
// measured in the same run and reported as a ratio (the goal is within 2x).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/benchtime_testing.h"
#include "base/fileio.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/store/paths.h"
#include "tolqprotocol/story/analysis.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/scenetext.h"
#include "zarnu-tools/code/src/bot/staleness.h"
#include "zarnu-tools/code/src/parser/import.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot {
namespace {

// Times the staleness evaluation and its floor over one shared package, built on first use by
// importing a generated script and storing an analysis for each scene. The two timed functions
// walk the same inputs: evaluate produces the verdicts, readAndDecodeOnce only reads and parses
// the documents. Either aborts on an unexpected outcome, so no time is reported for a broken
// fixture.
constexpr int kScenes = 300;

struct Fixture {
  std::string root;
  std::vector<SceneInput> inputs;
};

// A package of kScenes scenes, each analysed with the one before it as its
// prior scene, stored as the scene command stores it.
const Fixture& fixture() {
  // Built once by the first caller and never deleted, so the returned reference stays valid until
  // the process exits.
  static Fixture* f = [] {
    tolq::InitLibrary();
    std::string dir = benchtest::TempDirRemovedAtExit("/tmp/zarnu-staleness-bench-XXXXXX");
    std::string script = "Title: Bench\n\n";
    // The number i goes into the heading, the action and the dialogue, so no two scenes compose to
    // the same text.
    for (int i = 0; i < kScenes; ++i) {
      script += "INT. ROOM " + std::to_string(i) + " - DAY\n\nThe door " + std::to_string(i) +
                " opens and the rain goes on.\n\nANNA\nLine number " + std::to_string(i) + " is spoken here.\n\n";
    }
    std::ofstream(dir + "/script.fountain") << script;
    auto* out = new Fixture;
    out->root = dir + "/pkg";
    if (!parser::ImportStory(base::Background(), dir + "/script.fountain", out->root, std::nullopt).ok()) std::abort();
    base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(out->root);
    if (!model.ok()) std::abort();
    std::vector<std::string> ids;
    for (const auto& s : model->scenes) ids.push_back(s.id);
    base::Result<ComposedScenes> texts = ComposeSceneTexts(out->root, ids);
    if (!texts.ok()) std::abort();
    const std::string answer =
        R"({"title":"A room","summary":"Someone opens a door while the rain goes on outside.","narrative":{"themes":["waiting"],"plot_beats":["the door opens"],"emotional_tone":"quiet","story_role":"setup"},"pacing":"slow","speaking_characters":[{"name":"ANNA","goal":"to speak","emotional_state":"calm"}],"character_interactions":[],"arc_moments":[]})";
    for (size_t i = 0; i < ids.size(); ++i) {
      std::vector<std::string> prior;
      // Scene 0 has no prior and scene 5 names scene 4. Going upwards means the prior's document
      // is already stored when its successor refers to it.
      if (i > 0) prior.push_back(ids[i - 1]);
      const std::string& text = texts->texts[ids[i]];
      InputFingerprint in = BuildInputFingerprint(out->root, text, prior, "scene-analysis", "1.0.0", "sha256:p");
      // Digest, priors and fingerprint all come from the same InputFingerprint, so the envelope
      // agrees with itself.
      std::optional<JSONMap> doc =
          MergeProvenanceInto(answer, in.scene_text_sha256, "scene-analysis", "1.0.0", "sha256:p", in.prior_scenes,
                              std::nullopt, in.Compute(), MadeBy{"mock", "mock", "zarnu-tools 0.84.0"});
      if (!doc || !AnalysisStore{out->root}.WriteAnalysisResult(base::Background(), "scene", ids[i], *doc).ok()) {
        std::abort();
      }
      // The two empty strings are the story data digest, which these analyses do not record, and
      // the text digest, which is left for the evaluation to compute.
      out->inputs.push_back({ids[i], static_cast<int64_t>(i), model->scenes[i].slugline, text, "", ""});
    }
    return out;
  }();
  return *f;
}

void evaluate() {
  // Without a resolver no prompt is compared, so the made-up prompt hash in the fixture cannot
  // make a scene stale.
  StalenessResult r = EvaluateStaleness(fixture().root, fixture().inputs, nullptr);
  for (const SceneState& s : r.scenes) {
    if (s.Stale()) std::abort();
  }
  benchmark::DoNotOptimize(r);
}

void readAndDecodeOnce() {
  for (const SceneInput& in : fixture().inputs) {
    base::Result<std::string> data = base::ReadFile(tolq::AnalysisDocumentPath(fixture().root, "scene", in.scene_id));
    if (!data.ok()) std::abort();
    tolq::AnalysisArtifact artifact;
    // Unmarshal returns an error value that tests true on failure.
    if (jsonx::Unmarshal(*data, &artifact)) std::abort();
    benchmark::DoNotOptimize(artifact);
  }
}

void BM_EvaluateStaleness300Scenes(benchmark::State& state) {
  // Builds the package before the timed loop, which would otherwise include the import.
  fixture();
  for (auto _ : state) evaluate();
  // Both sides are measured after the loop with the same count; 30 ms against a floor of 20 ms
  // would report 1.5.
  double subject = benchtest::SecondsPer(evaluate, 20);
  double floor = benchtest::SecondsPer(readAndDecodeOnce, 20);
  state.counters["ratio_to_floor"] = subject / floor;
}
BENCHMARK(BM_EvaluateStaleness300Scenes)->Unit(benchmark::kMillisecond);

void BM_ReadAndDecode300DocumentsFloor(benchmark::State& state) {
  fixture();
  for (auto _ : state) readAndDecodeOnce();
}
BENCHMARK(BM_ReadAndDecode300DocumentsFloor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tools::bot

BENCHMARK_MAIN();
