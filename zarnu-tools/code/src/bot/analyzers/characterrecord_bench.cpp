// The character and place records of a generated 300-scene package with 60
// characters, every scene's stage-one claims committed (5,100 pending
// references, published through the producer against a provider
// stand-in) and every scene analysed: the busiest character's record with
// its tie slots and three texts, and the busiest place's record with its
// three texts, each against its floor measured in the same run: every read
// the record makes (package load, model, extraction, bound references,
// scene analyses), done once alone. Reported as ratios (the goal is within
// 3x).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/benchtime_testing.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/relation/pending_extraction.h"
#include "tolqprotocol/stageone/pending_commit.h"
#include "tolqprotocol/store/handle.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/analyzers/characterrecord.h"
#include "zarnu-tools/code/src/bot/analyzers/placerecord.h"
#include "zarnu-tools/code/src/bot/analyzers/ties.h"
#include "zarnu-tools/code/src/bot/fsregistry.h"
#include "zarnu-tools/code/src/bot/prompts/embedded.h"
#include "zarnu-tools/code/src/bot/providers/openai.h"
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"
#include "zarnu-tools/code/src/bot/stage1/classifier.h"
#include "zarnu-tools/code/src/bot/stage1/presence.h"
#include "zarnu-tools/code/src/bot/stage1/producer.h"
#include "zarnu-tools/code/src/parser/import.h"
#include "zarnu-tools/code/src/parser/queries.h"
#include "zarnu-tools/code/src/tolq/analysis.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot::analyzers {
namespace {

constexpr int kScenes = 300;
constexpr int kCharacters = 60;

struct Fixture {
  std::string root;
  std::string busiest_character;
  std::string busiest_place;
  size_t claims = 0;  // stage-one claims committed
};

// The number keeps names unique once the letters repeat: 1 gives PERSONB1 and 27 gives PERSONB27.
std::string name(int i) { return "PERSON" + std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i); }

// The speaker of the k-th line (0 to 2) of scene i.
int speaker(int i, int k) { return k == 0 ? 0 : 1 + (i * 3 + k) % (kCharacters - 1); }

// Publishes every scene's stage-one claims: the stand-in answers each scene
// with its three people present, so their names in action, cues and speech
// become pending appearances. Returns the number of claims committed.
size_t publishClaims(const std::string& root, const std::vector<std::string>& scene_ids) {
  if (prompts::WriteTo(root + "-prompts")) std::abort();
  base::Result<std::shared_ptr<FileSystemPromptRegistry>> registry = FileSystemPromptRegistry::Open(root + "-prompts");
  if (!registry.ok()) std::abort();
  providers::StandIn chat;
  providers::OpenAICompatConfig c;
  c.name = "ollama";
  c.base_url = chat.URL("/v1/chat/completions");
  c.model = "llama3.1:8b";
  auto provider = std::make_shared<providers::OpenAICompatProvider>(c);
  provider->SetRetryPolicy(providers::RetryPolicy{0, 0, 1, 0});
  stage1::unmeasuredPresence gate;
  stage1::keepExtractedKinds kinds;
  size_t claims = 0;
  for (size_t i = 0; i < scene_ids.size(); ++i) {
    std::string entities;
    // The entities must name the same people that fixture() wrote into the script, so both use
    // speaker(). Scene 1 has persons 0, 5 and 6, since 1 + (3 + 1) % 59 is 5 and 1 + (3 + 2) % 59
    // is 6.
    for (int k = 0; k < 3; ++k) {
      entities += std::string(k == 0 ? "" : ",") + R"({"name":")" + name(speaker(static_cast<int>(i), k)) +
                  R"(","entity_kind":"individual","presence":"present"})";
    }
    // Queued before the publish call below, which asks the provider for it; one answer is pushed
    // for each scene.
    chat.Push(providers::StandIn::Chat(
        R"({"entities":[)" + entities + R"(],"objects":[],"locations":[],"relations":[]})", "stop", 100, 20, 0.0));
    base::Result<stage1::StageOneScenePublication> pub = stage1::PublishStageOneSceneClaims(
        base::Background(), gate, kinds, root, scene_ids[i], provider, **registry, "1", "c");
    // Stopping is better than going on with fewer claims, because a smaller package would make the
    // ratios incomparable between runs.
    if (!pub.ok()) {
      std::fprintf(stderr, "characterrecord_bench: %s\n", pub.error().message().c_str());
      std::abort();
    }
  }
  // The claims are counted from the stored extraction after the last scene, so the number reports
  // what the package holds, not what the calls returned.
  base::Result<tolq::Extraction> x = tolq::ReadExtraction(base::Background(), root);
  if (!x.ok()) std::abort();
  claims = x->entity_appearances.size() + x->references.size() + x->object_appearances.size() +
           x->location_appearances.size() + x->relations.size();
  return claims;
}

// Builds the package on first use and shares it between the benchmarks of the process. The steps
// depend on each other: the import creates the scenes, the model then gives their identifiers, and
// claims and analyses are stored under those. The Fixture object itself is never deleted, so
// references to it stay good until exit.
const Fixture& fixture() {
  static Fixture* f = [] {
    tolq::InitLibrary();
    std::string dir = benchtest::TempDirRemovedAtExit("/tmp/zarnu-records-bench-XXXXXX");
    std::string script = "Title: Bench\n\n";
    for (int i = 0; i < kScenes; ++i) {
      // Every third scene is in HOUSE, which makes 100 of the 300. The other 200 spread over 20
      // rooms with 10 scenes each, so HOUSE is clearly the busiest place.
      std::string place = i % 3 == 0 ? "HOUSE" : "ROOM " + std::to_string(i % 20);
      // The two people differ from each other and from person 0: their values before the modulus
      // are consecutive, and adding 1 keeps them off 0. Person 0 is in every scene and is
      // therefore the busiest character.
      const std::string a = name(speaker(i, 1)), b = name(speaker(i, 2));
      script += "INT. " + place + " - DAY\n\n" + name(0) + " looks upstairs at the kitchen " + std::to_string(i) +
                ".\n\n" + name(0) + ", " + a + " and " + b + " wait by the door.\n\n" + b + " nods to " + a + " and " +
                name(0) + ".\n\n" + name(0) + " and " + a + " greet " + b + " while " + a + ", " + b + " and " +
                name(0) + " watch " + b + ".\n\n";
      // Each of the three speaks once and names the next one, with the last naming the first.
      for (int k = 0; k < 3; ++k) {
        script += name(speaker(i, k)) + "\nMy mother said line " + std::to_string(i) + " to " +
                  name(speaker(i, (k + 1) % 3)) + ".\n\n";
      }
    }
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the import opens the file.
    std::ofstream(dir + "/script.fountain") << script;
    auto* out = new Fixture;
    out->root = dir + "/pkg";
    if (!parser::ImportStory(base::Background(), dir + "/script.fountain", out->root, std::nullopt).ok()) std::abort();
    base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(out->root);
    if (!model.ok()) std::abort();
    // The import assigns the identifiers, so both subjects are looked up by name. The check before
    // the return catches a name that was not found.
    for (const auto& c : model->characters) {
      if (c.name == name(0)) out->busiest_character = c.id;
    }
    for (const auto& l : model->locations) {
      if (l.name == "HOUSE") out->busiest_place = l.id;
    }
    std::vector<std::string> scene_ids;
    for (const auto& s : model->scenes) scene_ids.push_back(s.id);
    out->claims = publishClaims(out->root, scene_ids);
    // Person 0 meets a different partner from scene to scene. The remainder runs through 59
    // values, so over 300 scenes each of the others comes up 5 or 6 times and lands among the
    // recurring characters.
    for (const auto& s : model->scenes) {
      std::string answer =
          R"({"summary":"Something happens.","narrative":{"story_role":"setup","themes":["t"]},)"
          R"("character_interactions":[{"from":")" +
          name(0) + R"(","to":")" + name(1 + s.index % (kCharacters - 1)) +
          R"(","interaction_type":"talk","emotional_valence":"warm","significance":"minor","description":"d"}]})";
      StoreSceneAnalysis(out->root, s.id, answer, {"scene-analysis", "1.0.0", "sha256:p"});
    }
    if (out->busiest_character.empty() || out->busiest_place.empty()) std::abort();
    return out;
  }();
  return *f;
}

// The slots are loaded with a pointer to the record, so the texts are rendered only after that
// call. Loading is part of the measured work, as it is in readsOnce.
void characterRecordAndTexts() {
  const Fixture& f = fixture();
  base::Result<characterRecord> rec = loadCharacterRecord(base::Background(), f.root, f.busiest_character);
  if (!rec.ok()) std::abort();
  base::Result<std::vector<tieSlot>> slots = loadTieSlots(base::Background(), f.root, f.busiest_character, &*rec);
  if (!slots.ok()) std::abort();
  std::string texts = rec->storyRecord() + rec->castingRecord() + rec->header() + tiesEvidence(*rec, *slots);
  // Without this the compiler could drop the texts, as nothing else uses them.
  benchmark::DoNotOptimize(texts);
}

// The same measure for a place: load, then render the three texts, with no tie slots involved.
void placeRecordAndTexts() {
  const Fixture& f = fixture();
  base::Result<placeRecord> rec = loadPlaceRecord(base::Background(), f.root, f.busiest_place);
  if (!rec.ok()) std::abort();
  std::string texts = rec->storyRecord() + rec->settingRecord() + rec->mentionsRecord();
  benchmark::DoNotOptimize(texts);
}

// Every read of the records, once each: the package, the model, the
// extraction, the bound references and the scene analyses of the scenes.
void readsOnce(const std::string& entity, bool character) {
  const Fixture& f = fixture();
  const base::Context ctx = base::Background();
  // This load belongs to the character's floor only; loadCharacterRecord makes the same call for
  // its queries.
  if (character) {
    base::Result<tolqpkg::Package> pkg = parser::LoadTOLQPackage(f.root);
    if (!pkg.ok()) std::abort();
    benchmark::DoNotOptimize(pkg);
  }
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(f.root);
  if (!model.ok()) std::abort();
  base::Result<tolq::Extraction> x = tolq::ReadExtraction(ctx, f.root);
  if (!x.ok()) std::abort();
  base::Result<std::vector<tolq::Reference>> refs = tolq::ReadBoundReferences(ctx, f.root, entity);
  if (!refs.ok()) std::abort();
  for (const tolq::ModelScene& s : model->scenes) {
    // Limits the analyses to the scenes of the entity. Person 0 has a cue in each generated scene,
    // so the character's floor reads all 300, while the place's floor reads the 100 in HOUSE.
    bool read = character ? std::find(s.characters.begin(), s.characters.end(), entity) != s.characters.end()
                          : s.location_id == entity;
    if (!read) continue;
    base::Result<tolq::AnalysisArtifact> a = tolqpkg::GetAnalysis(ctx, f.root, "scene", s.id);
    if (!a.ok()) std::abort();
    benchmark::DoNotOptimize(a);
  }
}

void BM_BusiestCharacterRecord(benchmark::State& state) {
  // Builds the package before the timed loop; otherwise the first iteration would include the
  // import and all the publishing.
  fixture();
  for (auto _ : state) characterRecordAndTexts();
  // Record and floor are both timed by the same helper, one after the other, instead of taking the
  // loop's own time for one of them. A record at 30 ms over a floor of 15 ms reports a ratio of 2.
  double subject = benchtest::SecondsPer(characterRecordAndTexts, 5);
  double floor = benchtest::SecondsPer([] { readsOnce(fixture().busiest_character, true); }, 5);
  state.counters["ratio_to_floor"] = subject / floor;
  // Reported beside the ratio so that a change in the size of the workload shows.
  state.counters["claims"] = static_cast<double>(fixture().claims);
}
BENCHMARK(BM_BusiestCharacterRecord)->Unit(benchmark::kMillisecond);

void BM_BusiestPlaceRecord(benchmark::State& state) {
  fixture();
  for (auto _ : state) placeRecordAndTexts();
  // Compared with the place's own floor, which leaves out the package load and reads fewer
  // analyses; the two ratios have different denominators.
  double subject = benchtest::SecondsPer(placeRecordAndTexts, 5);
  double floor = benchtest::SecondsPer([] { readsOnce(fixture().busiest_place, false); }, 5);
  state.counters["ratio_to_floor"] = subject / floor;
}
BENCHMARK(BM_BusiestPlaceRecord)->Unit(benchmark::kMillisecond);

// Gives the floor as an absolute time, to be read beside the record's. The fixture is requested
// here too, because a benchmark filter can make this the first or only one to run.
void BM_CharacterReadsFloor(benchmark::State& state) {
  fixture();
  for (auto _ : state) readsOnce(fixture().busiest_character, true);
}
BENCHMARK(BM_CharacterReadsFloor)->Unit(benchmark::kMillisecond);

// The place counterpart, again with the package built outside the timed loop.
void BM_PlaceReadsFloor(benchmark::State& state) {
  fixture();
  for (auto _ : state) readsOnce(fixture().busiest_place, false);
}
BENCHMARK(BM_PlaceReadsFloor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tools::bot::analyzers

BENCHMARK_MAIN();
