// SceneStaleness of a 300-scene, 80-character package with every scene
// analysed, against its floor: the sum of its parts, each timed alone in
// the same run (reading the model; one read of every scene, event and
// character document; the stage-one digests; one read of every analysis
// document), reported as a ratio (the goal is within 1.5x).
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
#include "zarnu-tools/code/src/bot/analyzers/sceneinputs.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/promptdir.h"
#include "zarnu-tools/code/src/bot/stage1/context.h"
#include "zarnu-tools/code/src/parser/import.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot::analyzers {
namespace {

// Both counts shape the fixture, and the checks in the timed functions compare their results with
// kScenes.
constexpr int kScenes = 300;
constexpr int kCharacters = 80;

struct Fixture {
  std::string root;
  std::shared_ptr<PromptRegistry> prompts;
  std::vector<std::string> documents;  // scene, event and character documents
  std::vector<std::string> scene_ids;
};

// Gives distinct names for 0 to 675, well above kCharacters: 0 is PERSON AA, 27 is PERSON BB and
// 79 is PERSON DB. Letters are used so that the names hold no digits.
std::string name(int i) {
  std::string n = "PERSON ";
  n += static_cast<char>('A' + i / 26 % 26);
  n += static_cast<char>('A' + i % 26);
  return n;
}

// A package of kScenes scenes among kCharacters speakers, each scene
// analysed with the one before it as its prior scene and stored as the
// scene command stores it, so every verdict is current.
const Fixture& fixture() {
  // Built by the first call and then shared by all the timed functions, which only read it. A step
  // that fails aborts, so no figure is ever reported for a half-built package.
  static Fixture* f = [] {
    tolq::InitLibrary();
    std::string dir = benchtest::TempDirRemovedAtExit("/tmp/zarnu-scenestaleness-bench-XXXXXX");
    std::string script = "Title: Bench\n\n";
    for (int i = 0; i < kScenes; ++i) {
      const std::string a = name(i % kCharacters);
      // The two speakers of a scene always differ: their indexes are 6i + 3 apart, an odd number,
      // which is never a multiple of 80. Scene 0 has numbers 0 and 3, scene 1 has 1 and 10.
      const std::string b = name((i * 7 + 3) % kCharacters);
      // Sluglines repeat after 40 scenes, while the scene number in the action and the dialogue
      // keeps every scene's text different.
      script += "INT. ROOM " + std::to_string(i % 40) + " - DAY\n\nThe door " + std::to_string(i) +
                " opens and the rain goes on.\n\n" + a + "\nLine number " + std::to_string(i) + " is spoken here.\n\n" +
                b + "\nAnd this is the answer to line " + std::to_string(i) + ".\n\n";
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the import reads it.
    std::ofstream(dir + "/script.fountain") << script;
    auto* out = new Fixture;
    out->root = dir + "/pkg";
    if (!parser::ImportStory(base::Background(), dir + "/script.fountain", out->root, std::nullopt).ok()) std::abort();
    base::Result<std::shared_ptr<FileSystemPromptRegistry>> prompts = OpenPromptRegistry();
    if (!prompts.ok()) std::abort();
    out->prompts = *prompts;
    base::Result<std::vector<SceneInput>> inputs = SceneInputs(out->root);
    if (!inputs.ok() || inputs->size() != kScenes) std::abort();
    base::Result<std::shared_ptr<const stage1::SceneStage1Context>> context =
        stage1::ReadSceneStage1Context(base::Background(), out->root, (*inputs)[0].scene_id);
    if (!context.ok() || *context == nullptr) std::abort();
    // Taken once from the first scene and used for all of them, since nothing imports the package
    // again during the loop.
    const std::string change = (*context)->change_id;
    ScenePromptResolverFunc resolve = ScenePromptResolver(base::Background(), out->prompts);
    const std::string answer =
        R"({"title":"A room","summary":"Someone opens a door while the rain goes on outside.","narrative":{"themes":["waiting"],"plot_beats":["the door opens"],"emotional_tone":"quiet","story_role":"setup"},"pacing":"slow","speaking_characters":[{"name":"ANNA","goal":"to speak","emotional_state":"calm"}],"character_interactions":[],"arc_moments":[]})";
    for (size_t i = 0; i < inputs->size(); ++i) {
      const SceneInput& in = (*inputs)[i];
      out->scene_ids.push_back(in.scene_id);
      std::vector<std::string> prior;
      // Scene 0 has no prior scene; each later one names its direct predecessor, which gives a
      // chain through the whole package.
      if (i > 0) prior.push_back((*inputs)[i - 1].scene_id);
      const PromptFingerprint p = resolve(in, kScenes);
      InputFingerprint fp = BuildInputFingerprint(out->root, in.text, prior, p.id, p.version, p.hash);
      // Set before Compute is called below, so the fingerprint is taken from the completed inputs.
      fp.story_data = tolq::AnalysisStoryData{change, in.story_data_sha256};
      // Every scene stores the same canned answer; what differs between the documents is the
      // provenance merged into it.
      std::optional<JSONMap> doc =
          MergeProvenanceInto(answer, fp.scene_text_sha256, p.id, p.version, p.hash, fp.prior_scenes, fp.story_data,
                              fp.Compute(), MadeBy{"mock", "mock", "zarnu-tools 0.84.0"});
      if (!doc || !AnalysisStore{out->root}.WriteAnalysisResult(base::Background(), "scene", in.scene_id, *doc).ok()) {
        std::abort();
      }
    }
    for (const char* kind : {"scene", "event", "character"}) {
      for (const auto& e : std::filesystem::directory_iterator(out->root + "/story/" + kind)) {
        // A story document lies in a directory of its own and is named after its kind; entries
        // without such a file are passed over.
        const std::string doc = e.path().string() + "/" + kind + ".json";
        if (std::filesystem::exists(doc)) out->documents.push_back(doc);
      }
    }
    return out;
  }();
  return *f;
}

void staleness() {
  base::Result<StalenessResult> r = SceneStaleness(base::Background(), fixture().root, fixture().prompts);
  if (!r.ok() || r->scenes.size() != kScenes) std::abort();
  for (const SceneState& s : r->scenes) {
    // A stale or unanalysed scene would mean that something other than the all-current case was
    // timed, so the run stops.
    if (!s.analyzed || !s.reasons.empty()) std::abort();
  }
  benchmark::DoNotOptimize(r);
}

void readModel() {
  base::Result<tolqpkg::Model> m = tolqpkg::ReadModel(fixture().root);
  if (!m.ok()) std::abort();
  benchmark::DoNotOptimize(m);
}

// Reads and parses into a generic JSON value, so the floor holds the cost of decoding as well as
// that of the disk.
void readStoryDocuments() {
  for (const std::string& path : fixture().documents) {
    base::Result<std::string> data = base::ReadFile(path);
    if (!data.ok()) std::abort();
    tolq::JsonValue v;
    if (jsonx::Unmarshal(*data, &v)) std::abort();
    benchmark::DoNotOptimize(v);
  }
}

void digests() {
  base::Result<std::map<std::string, std::string>> d = stage1::SceneStage1Digests(base::Background(), fixture().root);
  if (!d.ok() || d->size() != kScenes) std::abort();
  benchmark::DoNotOptimize(d);
}

// Decodes into the typed artifact, unlike the story documents, and takes the paths from the scene
// ids gathered by the fixture.
void readAnalyses() {
  for (const std::string& id : fixture().scene_ids) {
    base::Result<std::string> data = base::ReadFile(tolq::AnalysisDocumentPath(fixture().root, "scene", id));
    if (!data.ok()) std::abort();
    tolq::AnalysisArtifact artifact;
    if (jsonx::Unmarshal(*data, &artifact)) std::abort();
    benchmark::DoNotOptimize(artifact);
  }
}

void BM_SceneStaleness300Scenes(benchmark::State& state) {
  // Builds the package before the timing loop, so that the import and the writing of 300 analyses
  // stay out of the measured time.
  fixture();
  for (auto _ : state) staleness();
  const int n = 5;
  // The ratio does not use the loop's own time: the subject and its four parts are measured here
  // one after another, with the same n.
  const double subject = benchtest::SecondsPer(staleness, n);
  const double model = benchtest::SecondsPer(readModel, n);
  const double documents = benchtest::SecondsPer(readStoryDocuments, n);
  const double stage_one = benchtest::SecondsPer(digests, n);
  const double analyses = benchtest::SecondsPer(readAnalyses, n);
  // If the parts took 2, 3, 4 and 1 ms, the floor would be 10 ms, and a subject of 14 ms would
  // report a ratio of 1.4. The ratio is reported and not enforced.
  const double floor = model + documents + stage_one + analyses;
  state.counters["floor_ms"] = floor * 1000;
  state.counters["model_ms"] = model * 1000;
  state.counters["documents_ms"] = documents * 1000;
  state.counters["stage1_ms"] = stage_one * 1000;
  state.counters["analyses_ms"] = analyses * 1000;
  state.counters["ratio_to_floor"] = subject / floor;
}
BENCHMARK(BM_SceneStaleness300Scenes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tools::bot::analyzers

BENCHMARK_MAIN();
