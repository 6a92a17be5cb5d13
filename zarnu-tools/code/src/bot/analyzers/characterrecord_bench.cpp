// The character and place records of a generated 300-scene package with 60
// characters and every scene analysed: the busiest character's record with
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
};

std::string name(int i) { return "PERSON" + std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i); }

const Fixture& fixture() {
  static Fixture* f = [] {
    tolq::InitLibrary();
    std::string pattern = "/tmp/zarnu-records-bench-XXXXXX";
    std::string dir = mkdtemp(pattern.data());
    static std::string removed_at_exit = dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removed_at_exit, ec);
    });
    std::string script = "Title: Bench\n\n";
    for (int i = 0; i < kScenes; ++i) {
      std::string place = i % 3 == 0 ? "HOUSE" : "ROOM " + std::to_string(i % 20);
      script +=
          "INT. " + place + " - DAY\n\n" + name(0) + " looks upstairs at the kitchen " + std::to_string(i) + ".\n\n";
      for (int k = 0; k < 3; ++k) {
        int who = k == 0 ? 0 : 1 + (i * 3 + k) % (kCharacters - 1);
        script += name(who) + "\nMy mother said line " + std::to_string(i) + " to " + name(0) + ".\n\n";
      }
    }
    std::ofstream(dir + "/script.fountain") << script;
    auto* out = new Fixture;
    out->root = dir + "/pkg";
    if (!parser::ImportStory(base::Background(), dir + "/script.fountain", out->root, std::nullopt).ok()) std::abort();
    base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(out->root);
    if (!model.ok()) std::abort();
    for (const auto& c : model->characters) {
      if (c.name == name(0)) out->busiest_character = c.id;
    }
    for (const auto& l : model->locations) {
      if (l.name == "HOUSE") out->busiest_place = l.id;
    }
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

void characterRecordAndTexts() {
  const Fixture& f = fixture();
  base::Result<characterRecord> rec = loadCharacterRecord(base::Background(), f.root, f.busiest_character);
  if (!rec.ok()) std::abort();
  base::Result<std::vector<tieSlot>> slots = loadTieSlots(base::Background(), f.root, f.busiest_character, &*rec);
  if (!slots.ok()) std::abort();
  std::string texts = rec->storyRecord() + rec->castingRecord() + rec->header() + tiesEvidence(*rec, *slots);
  benchmark::DoNotOptimize(texts);
}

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
    bool read = character ? std::find(s.characters.begin(), s.characters.end(), entity) != s.characters.end()
                          : s.location_id == entity;
    if (!read) continue;
    base::Result<tolq::AnalysisArtifact> a = tolqpkg::GetAnalysis(ctx, f.root, "scene", s.id);
    if (!a.ok()) std::abort();
    benchmark::DoNotOptimize(a);
  }
}

void BM_BusiestCharacterRecord(benchmark::State& state) {
  fixture();
  for (auto _ : state) characterRecordAndTexts();
  double subject = benchtest::SecondsPer(characterRecordAndTexts, 5);
  double floor = benchtest::SecondsPer([] { readsOnce(fixture().busiest_character, true); }, 5);
  state.counters["ratio_to_floor"] = subject / floor;
}
BENCHMARK(BM_BusiestCharacterRecord)->Unit(benchmark::kMillisecond);

void BM_BusiestPlaceRecord(benchmark::State& state) {
  fixture();
  for (auto _ : state) placeRecordAndTexts();
  double subject = benchtest::SecondsPer(placeRecordAndTexts, 5);
  double floor = benchtest::SecondsPer([] { readsOnce(fixture().busiest_place, false); }, 5);
  state.counters["ratio_to_floor"] = subject / floor;
}
BENCHMARK(BM_BusiestPlaceRecord)->Unit(benchmark::kMillisecond);

void BM_CharacterReadsFloor(benchmark::State& state) {
  fixture();
  for (auto _ : state) readsOnce(fixture().busiest_character, true);
}
BENCHMARK(BM_CharacterReadsFloor)->Unit(benchmark::kMillisecond);

void BM_PlaceReadsFloor(benchmark::State& state) {
  fixture();
  for (auto _ : state) readsOnce(fixture().busiest_place, false);
}
BENCHMARK(BM_PlaceReadsFloor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tools::bot::analyzers

BENCHMARK_MAIN();
