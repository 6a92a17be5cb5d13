// Measuring and cutting one styled 200-column line, against the floor of
// decoding its UTF-8 alone (one pass over the bytes), in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "base/utf8.h"
#include "zarnu-tui/internal/look/width.h"

namespace {

// A line as the screens draw them: styled words, accented and wide text.
std::string styledLine() {
  std::string line;
  while (tui::look::DisplayWidth(line) < 200) {
    line += "\x1b[1;38;2;155;143;255mScene\x1b[0m \x1b[38;2;156;163;175mcafé at night\x1b[0m 漢字 | ";
  }
  return line;
}

size_t decodeAll(const std::string& s) {
  size_t runes = 0;
  char32_t r;
  for (size_t pos = 0; pos < s.size(); ++runes) pos += base::DecodeRune(std::string_view(s).substr(pos), &r);
  return runes;
}

void BM_MeasureAndCutAgainstDecoding(benchmark::State& state) {
  const std::string line = styledLine();
  std::chrono::nanoseconds work{0}, floor{0};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
      benchmark::DoNotOptimize(tui::look::DisplayWidth(line));
      benchmark::DoNotOptimize(tui::look::CleanLine(line, 160));
    }
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(decodeAll(line));
    auto t2 = std::chrono::steady_clock::now();
    work += t1 - t0;
    floor += t2 - t1;
  }
  state.counters["bytes"] = static_cast<double>(line.size());
  state.counters["ratio_to_decoding"] = static_cast<double>(work.count()) / static_cast<double>(floor.count());
}
BENCHMARK(BM_MeasureAndCutAgainstDecoding)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
