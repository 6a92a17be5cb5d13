// The dispatch lease with an empty call against its floor, LoadProfiles of
// the same registry of 200 bound profiles, measured in the same run: the
// lease adds the lock and the binding test to one load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/benchtime_testing.h"
#include "base/timefmt.h"
#include "voice/registry.h"
#include "voice/registry_steps.h"
#include "voice/stock.h"

namespace {

// A stock voice bound after its audition, as the daemon leaves it.
voice::Profile boundProfile(int i) {
  // The same voice goes into the intent and the binding, and its id into the profile, so the
  // records agree with each other. The index keeps profiles apart: 137 gives voice "Kore137" and
  // profile id "voice_profile_1137".
  synth::ProviderVoiceRef v{"gemini-tts", "Kore" + std::to_string(i), {"acct", "proj"}, "gemini-3.8-flash-tts",
                            "rev-1",      synth::kOwnershipStock,     synth::Instant()};
  voice::StockSelectionIntent intent{voice::kStockMode,
                                     v,
                                     {"gemini-tts", "gemini-3.8-flash-tts", "narration"},
                                     "sha256:" + std::string(64, '3'),
                                     "sha256:" + std::string(64, '4')};
  voice::PendingStockSelection pending{intent, "claim_" + std::string(32, 'b')};
  voice::Profile p;
  p.id = "voice_profile_" + std::to_string(1000 + i);
  p.name = "Voice " + std::to_string(i);
  p.language = "en";
  p.description = "A voice for the benchmark, long enough to look like a real description.";
  p.personality_tags = {"calm", "warm", "wry"};
  p.provider = "gemini-tts";
  p.provider_voice_id = v.id;
  p.created_at = p.updated_at = "2026-01-02T03:04:05+01:00";
  p.pending_stock_selection = pending;
  p.stock_audition_proof = voice::StockAuditionProof{pending, "gen-1", "art-1", std::string(64, 'c')};
  p.provider_binding = voice::ProviderBinding{v, voice::kStateActive, synth::Instant(base::Now()), voice::kOriginStock};
  return p;
}

void BM_DispatchLeaseAgainstLoad(benchmark::State& state) {
  const std::string dir = benchtest::TempDirRemovedAtExit("/tmp/voice-bench-XXXXXX");
  std::vector<voice::Profile> profiles;
  for (int i = 0; i < 200; ++i) profiles.push_back(boundProfile(i));
  {
    // The inner block ends the lock's life before the timed loop, where the lease has to take the
    // registry lock itself.
    base::Result<voice::ProfilesLock> lock = voice::lockProfiles(dir);
    if (!lock.ok() || voice::saveProfiles(dir, profiles)) {
      state.SkipWithError("cannot write the registry");
      return;
    }
  }
  // A reference into the list, which is not changed after this point, so it stays valid through
  // the loop.
  const voice::Profile& target = profiles[137];
  std::chrono::nanoseconds lease{0}, load{0};
  int64_t n = 0;
  for (auto _ : state) {
    // Load and lease are timed back to back in each round and share the middle time stamp, so a
    // slow spell of the machine tends to affect both sums.
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(voice::LoadProfiles(dir));
    auto t1 = std::chrono::steady_clock::now();
    base::Error err = voice::WithActiveProviderBinding(
        dir, target.id, [] { return base::Error(); }, target.provider_binding->voice);
    auto t2 = std::chrono::steady_clock::now();
    // Checked after the last time stamp, so the test is not counted in the lease.
    if (err) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    load += t1 - t0;
    lease += t2 - t1;
    ++n;
  }
  // Turns summed nanoseconds into mean microseconds per round: 80,000,000 ns over 400 rounds gives
  // 200. The ratio divides the two sums directly, since the round count cancels out; a lease sum
  // of 100,000,000 ns against that load gives 1.25.
  state.counters["load_us"] = static_cast<double>(load.count()) / 1e3 / static_cast<double>(n);
  state.counters["lease_us"] = static_cast<double>(lease.count()) / 1e3 / static_cast<double>(n);
  state.counters["ratio_to_load"] = static_cast<double>(lease.count()) / static_cast<double>(load.count());
}
// Runs for at least two seconds, so the means rest on many rounds.
BENCHMARK(BM_DispatchLeaseAgainstLoad)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
