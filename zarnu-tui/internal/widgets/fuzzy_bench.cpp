// The list's fuzzy filter over 10,000 titles against the floor of a plain
// substring search over the same titles, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "zarnu-tui/internal/widgets/fuzzy.h"

namespace {

// Builds the same list on each run. The words repeat after 10 * 9 * 7 = 630 titles, and the number
// at the end keeps each title distinct: 95 gives "Last Station at Dawn 95".
std::vector<std::string> titles() {
  const char* first[] = {"The", "A", "Kitchen", "Harbour", "Night", "Last", "Kestrel", "Silent", "Northern", "Glass"};
  const char* second[] = {"Station", "Stories", "Lights", "Frequency", "Garden", "Keys", "Ferry", "Summer", "Desk"};
  const char* third[] = {"of Kings", "at Dawn", "Revisited", "", "in Winter", "and Sons", "Express"};
  std::vector<std::string> out;
  for (int i = 0; out.size() < 10000; ++i) {
    out.push_back(std::string(first[i % 10]) + " " + second[(i / 10) % 9] + " " + third[(i / 90) % 7] + " " +
                  std::to_string(i));
  }
  return out;
}

void BM_FuzzyAgainstSubstring(benchmark::State& state) {
  const std::vector<std::string> all = titles();
  // Built before the loop, so folding the titles is not part of the measured time.
  const tui::widgets::FuzzyIndex index(all);
  const std::string pattern = "kes";
  std::chrono::nanoseconds fuzzy{0}, floor{0};
  size_t matches = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto found = index.Filter(pattern);
    benchmark::DoNotOptimize(found.data());
    auto t1 = std::chrono::steady_clock::now();
    size_t hits = 0;
    // find minds case and the titles spell "Kestrel" with a capital, so no title holds "kes" and
    // each one is scanned to its end.
    for (const std::string& t : all) hits += t.find(pattern) != std::string::npos;
    benchmark::DoNotOptimize(hits);
    auto t2 = std::chrono::steady_clock::now();
    fuzzy += t1 - t0;
    floor += t2 - t1;
    matches = found.size();
  }
  state.counters["matches"] = static_cast<double>(matches);
  // A ratio of sums over the same iterations, so it does not depend on how many were run.
  state.counters["ratio_to_substring"] = static_cast<double>(fuzzy.count()) / static_cast<double>(floor.count());
}
BENCHMARK(BM_FuzzyAgainstSubstring)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
