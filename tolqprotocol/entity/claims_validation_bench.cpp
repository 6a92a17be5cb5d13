// Full-scope validation of a draft holding 5,000 relation candidates and
// 5,000 object appearances on the two-scene story, beside a floor measured
// in the same run: decoding and validating the same claim files and, for
// each claim, the event document it lies in. The commit prepares the scene
// source evidence, the digest of text.fountain and its lines once, not once
// per claim, so the ratio stays near 1. Counters: "ratio" (the validation
// over its floor) and "floor_ms".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/draft/draft_commit.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/info.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEach = 5000;

[[noreturn]] void Fail(const base::Error& err) {
  std::fprintf(stderr, "claims_validation_bench: %s\n", err.message().c_str());
  std::abort();
}

struct BenchDraft {
  tolq::StoryDataDraft draft;
  std::vector<std::string> claim_files;
  std::string event_file;

  BenchDraft() {
    entitytest::BindTypes();
    const claimstest::TwoScene s = claimstest::MakeTwoScene();
    draft.root = "/nonexistent-bench-root";
    draft.has_files = true;
    draft.files = s.files;
    tolq::Info info;
    info.id = s.story_id;
    info.title = "Bench";
    info.created_at = info.updated_at = "2026-01-01T00:00:00Z";
    draft.files["info.json"] = claimstest::Encode(info);
    for (int i = 0; i < kEach; ++i) {
      tolq::ObjectAppearance a = entitytest::CellarDoor(s, 1000 + i);
      const std::string ap = "story/object/appearance/" + a.id + ".json";
      draft.files[ap] = claimstest::Encode(a);
      tolq::RelationCandidate c = entitytest::AnnaOpensDoor(s, 1000 + i);
      const std::string rp = "story/relation/candidate/" + c.id + ".json";
      draft.files[rp] = claimstest::Encode(c);
      claim_files.push_back(draft.files[ap]);
      claim_files.push_back(draft.files[rp]);
    }
    event_file = draft.files.at("story/event/" + s.action1 + "/event.json");
  }
};

// Decoding and validating every claim file and the event it lies in.
void floorPass(const BenchDraft& b) {
  for (size_t i = 0; i < b.claim_files.size(); ++i) {
    if (i % 2 == 0) {
      tolq::ObjectAppearance a;
      if (jsonx::Unmarshal(b.claim_files[i], &a) || a.Validate()) std::abort();
      benchmark::DoNotOptimize(a);
    } else {
      tolq::RelationCandidate c;
      if (jsonx::Unmarshal(b.claim_files[i], &c) || c.Validate()) std::abort();
      benchmark::DoNotOptimize(c);
    }
    tolq::Event e;
    if (jsonx::Unmarshal(b.event_file, &e) || e.Validate()) std::abort();
    benchmark::DoNotOptimize(e);
  }
}

void BM_FullScopeClaimValidation(benchmark::State& state) {
  static BenchDraft* b = new BenchDraft;
  const tolq::LedgerChange change = drafttest::Change(1, "import");
  double total = 0, floor = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto f0 = Clock::now();
    floorPass(*b);
    floor += std::chrono::duration<double>(Clock::now() - f0).count();
    auto t0 = Clock::now();
    if (base::Error err = tolq::validateCommit(b->draft, change)) Fail(err);
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(took);
    total += took;
    ++n;
  }
  state.counters["floor_ms"] = floor / static_cast<double>(n) * 1000;
  state.counters["ratio"] = total / floor;
}

BENCHMARK(BM_FullScopeClaimValidation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
