// staleness --json on a 300-scene, 60-character package with every scene,
// character and location analysed, against its floor: the sum of its parts
// each timed alone in the same run (the scene inputs, one scene evaluation,
// one read of the entity evidence, one entity evaluation per kind and one
// entity presence count), reported as a ratio (the goal is within 2x).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/benchtime_testing.h"
#include "tolqprotocol/library.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/entityprovenance.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/readiness.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/staleness.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneinputs.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/mockregistry.h"
#include "zarnu-tools/code/src/parser/import.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::botcmd::commands {
namespace {

// The sizes divide evenly: 300 scenes with two speakers each are 600 speaking parts, 10 for each
// of 60 characters, and each of 20 places gets 15 scenes.
constexpr int kScenes = 300;
constexpr int kCharacters = 60;
constexpr int kPlaces = 20;

// Drops what it is given.
class discard : public logging::Writer {
 public:
  // Reports success without keeping the bytes, so the benchmark pays for building the JSON but not
  // for a terminal or file.
  base::Error Write(std::string_view) override { return {}; }
};

// Both sides of the ratio share this: the command reaches the registry through cc, the parts use
// it directly, and both read the package at root.
struct Fixture {
  std::string root;
  std::shared_ptr<tools::bot::PromptRegistry> registry = std::make_shared<tools::bot::MockPromptRegistry>();
  CommandContext cc;
};

// The number keeps names distinct once the letters repeat: 1 gives "PERSON B1" and 27 gives
// "PERSON B27".
std::string characterName(int i) {
  return "PERSON " + std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i);
}

// Every scene analysed over the one before it, every character and place
// with an analysis over its scenes' current fingerprints.
const Fixture& fixture() {
  // Built once on first use and kept until the process ends, so later calls cost next to nothing.
  // Any failed step aborts, since timing a half-built package would give a meaningless figure.
  static Fixture* f = [] {
    tolq::InitLibrary();
    std::string dir = benchtest::TempDirRemovedAtExit("/tmp/zarnu-staleness-command-bench-XXXXXX");
    std::string script = "Title: Bench\n\n";
    for (int i = 0; i < kScenes; ++i) {
      script += "INT. ROOM " + std::to_string(i % kPlaces) + " - DAY\n\nThe door " + std::to_string(i) +
                " opens and the rain goes on.\n\n";
      // Scene 0 is spoken by characters 0 and 1, scene 29 by 58 and 59, and scene 30 starts again
      // at 0.
      for (int k = 0; k < 2; ++k) {
        script += characterName((i * 2 + k) % kCharacters) + "\nLine " + std::to_string(i) + " is spoken here.\n\n";
      }
    }
    // The temporary stream closes at the end of this statement, so the whole script is on disk
    // before the import reads it.
    std::ofstream(dir + "/script.fountain") << script;
    auto* out = new Fixture;
    out->root = dir + "/pkg";
    if (!parser::ImportStory(base::Background(), dir + "/script.fountain", out->root, std::nullopt).ok()) std::abort();
    base::Result<std::vector<tools::bot::SceneInput>> inputs = tools::bot::analyzers::SceneInputs(out->root);
    // One scene per heading is required; the scene total passed to the resolver below relies on
    // it.
    if (!inputs.ok() || inputs->size() != kScenes) std::abort();
    tools::bot::ScenePromptResolverFunc resolve =
        tools::bot::analyzers::ScenePromptResolver(base::Background(), out->registry);
    const tools::bot::AnalysisStore store{out->root};
    const std::string answer = R"({"title":"A room","summary":"A door opens while the rain goes on.","pacing":"slow"})";
    for (size_t i = 0; i < inputs->size(); ++i) {
      const tools::bot::SceneInput& in = (*inputs)[i];
      std::vector<std::string> prior;
      // Scene 0 has no prior scene, and scene 5 names scene 4 alone. The list becomes part of the
      // fingerprint.
      if (i > 0) prior.push_back((*inputs)[i - 1].scene_id);
      // The prompt can depend on the position, so it is resolved for each scene with the full
      // total.
      const tools::bot::PromptFingerprint p = resolve(in, kScenes);
      tools::bot::InputFingerprint fp =
          tools::bot::BuildInputFingerprint(out->root, in.text, prior, p.id, p.version, p.hash);
      std::optional<tools::bot::JSONMap> doc =
          tools::bot::MergeProvenanceInto(answer, fp.scene_text_sha256, p.id, p.version, p.hash, fp.prior_scenes,
                                          std::nullopt, fp.Compute(), std::nullopt);
      // A merge that yields no document counts as a failure, just like a failed write.
      if (!doc || !store.WriteAnalysisResult(base::Background(), "scene", in.scene_id, *doc).ok()) std::abort();
    }
    base::Result<tools::tolqpkg::Model> model = tools::tolqpkg::ReadModel(out->root);
    if (!model.ok() || model->characters.size() < kCharacters) std::abort();
    // Stores an analysis whose context hash, evidence scenes and fingerprint all come from one
    // provenance record, so they agree with each other. The prompt id, version and hash are the
    // ones parts() passes when it evaluates the entities.
    auto entity = [&](const std::string& kind, const std::string& id, const std::vector<std::string>& scenes) {
      tools::bot::EntityProvenance p =
          buildEntityProvenance(out->root, "prompt of " + id, scenes, "p", "1", "sha256:p", 10, 20, 30);
      std::optional<tools::bot::JSONMap> doc =
          tools::bot::MergeEntityProvenanceInto(R"({"name":"x"})", p.input.context_sha256, "p", "1", "sha256:p",
                                                p.input.evidence_scenes, p.fingerprint, 10, 20, 30, std::nullopt);
      if (!doc || !store.WriteAnalysisResult(base::Background(), kind, id, *doc).ok()) std::abort();
    };
    for (const auto& c : model->characters) entity("character", c.id, characterSceneIDs(out->root, c.id));
    for (const auto& l : model->locations) entity("location", l.id, locationSceneIDs(out->root, l.id));
    auto deps = std::make_shared<Dependencies>();
    std::shared_ptr<tools::bot::PromptRegistry> registry = out->registry;
    // Hands out the one registry already built, so opening it adds almost nothing to the command's
    // time.
    deps->OpenRegistry = [registry]() -> base::Result<std::shared_ptr<tools::bot::PromptRegistry>> { return registry; };
    out->cc.Deps = deps;
    out->cc.Writer = std::make_shared<discard>();
    return out;
  }();
  return *f;
}

// Builds the command afresh each time, so copying the context and arguments is part of the
// measured cost.
void command() {
  StalenessCommand cmd(fixture().cc, {"--json", fixture().root});
  if (cmd.Execute(base::Background(), {})) std::abort();
}

// The parts the command is made of, each once.
void parts() {
  const Fixture& f = fixture();
  base::Result<std::vector<tools::bot::SceneInput>> inputs = tools::bot::analyzers::SceneInputs(f.root);
  if (!inputs.ok()) std::abort();
  tools::bot::StalenessResult scenes =
      tools::bot::analyzers::SceneStalenessOf(base::Background(), f.root, *inputs, f.registry);
  // Keeps the compiler from dropping work whose result is never read.
  benchmark::DoNotOptimize(scenes);
  // Read once and used for both kinds below, so the floor pays for the evidence a single time.
  base::Result<entityEvidence> evidence = readEntityEvidence(f.root, *inputs);
  if (!evidence.ok()) std::abort();
  for (const char* kind : {"character", "location"}) {
    auto states = tools::bot::EvaluateEntityStaleness(f.root, kind, evidence->inputs(kind), evidence->labels, "p", "1",
                                                      "sha256:p");
    benchmark::DoNotOptimize(states);
  }
  // Starts from empty counts, so just the entity presence work is timed here.
  base::Result<Readiness> presence =
      withEntityPresence(base::Background(), f.root, tools::bot::AnalysisStore{f.root}, Readiness{});
  if (!presence.ok()) std::abort();
  benchmark::DoNotOptimize(presence);
}

// The first fixture() call keeps the package build out of the timed loop. The ratio is then taken
// from separate timings of both sides: 30 ms against 20 ms would report 1.5.
void BM_StalenessJSON300Scenes(benchmark::State& state) {
  fixture();
  for (auto _ : state) command();
  const double subject = benchtest::SecondsPer(command, 5);
  const double floor = benchtest::SecondsPer(parts, 5);
  state.counters["ratio_to_floor"] = subject / floor;
}
BENCHMARK(BM_StalenessJSON300Scenes)->Unit(benchmark::kMillisecond);

// Gives the floor as a time of its own, to show which side moved when the ratio changes.
void BM_StalenessPartsFloor(benchmark::State& state) {
  fixture();
  for (auto _ : state) parts();
}
BENCHMARK(BM_StalenessPartsFloor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tools::botcmd::commands

BENCHMARK_MAIN();
