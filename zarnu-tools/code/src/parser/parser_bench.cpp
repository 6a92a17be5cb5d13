// Parsing speed: the sample screenplay repeated to 1, 5 and 50 MB (10^6
// bytes), the sample as many separate documents, the growth with the number
// of lines, and single long lines (action, speech
// with wrylies, a heading with many separators, emphasis markers).
// Run from anywhere; the sample is read from the source tree.
#include <benchmark/benchmark.h>

#include <string>

#include "base/fileio.h"
#include "zarnu-tools/code/src/parser/fdx.h"
#include "zarnu-tools/code/src/parser/fountain.h"
#include "zarnu-tools/code/src/parser/readertext.h"

#ifndef ZARNU_SOURCE_DIR
#define ZARNU_SOURCE_DIR "."
#endif

namespace {

using tools::parser::FountainParser;

const std::string& Sample() {
  static const std::string* s = [] {
    base::Result<std::string> r = base::ReadFile(ZARNU_SOURCE_DIR "/samples/the-kestrel-frequency.fountain");
    if (!r.ok()) {
      fprintf(stderr, "%s\n", r.error().message().c_str());
      abort();
    }
    return new std::string(*r);
  }();
  return *s;
}

// The sample repeated until it holds at least bytes bytes (its title page
// comes once; the rest repeats whole, so every copy adds its scenes).
std::string Repeated(size_t bytes) {
  const std::string& s = Sample();
  std::string body = s.substr(s.find("FADE IN:"));
  std::string out = s;
  while (out.size() < bytes) out += "\n" + body;
  return out;
}

// One document of at least N MB (10^6 bytes). scripts/bench-parser-peers
// gives the peers the same text.
void ParseMB(benchmark::State& state) {
  std::string text = Repeated(static_cast<size_t>(state.range(0)) * 1000000);
  FountainParser parser;
  size_t scenes = 0;
  for (auto _ : state) {
    tools::parser::ParsedScreenplay sp = parser.Parse(text, nullptr);
    scenes = sp.scenes.size();
    benchmark::DoNotOptimize(sp);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["scenes"] = static_cast<double>(scenes);
}
BENCHMARK(ParseMB)->Arg(1)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sample as N separate documents, each parsed on its own: the cost a
// document carries besides its lines (hashing, the title page, the result's
// maps) shows here.
void ParseDocuments(benchmark::State& state) {
  const std::string& text = Sample();
  FountainParser parser;
  for (auto _ : state) {
    for (int64_t i = 0; i < state.range(0); ++i) benchmark::DoNotOptimize(parser.Parse(text, nullptr));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(ParseDocuments)->Arg(250)->Unit(benchmark::kMillisecond)->UseRealTime();

// Growth with the number of lines: N copies of the sample.
void ParseLines(benchmark::State& state) {
  const std::string& s = Sample();
  std::string body = s.substr(s.find("FADE IN:"));
  std::string text;
  for (int64_t i = 0; i < state.range(0); ++i) text += body + "\n";
  FountainParser parser;
  for (auto _ : state) benchmark::DoNotOptimize(parser.Parse(text, nullptr));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(ParseLines)->RangeMultiplier(4)->Range(4, 256)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// One scene whose only other line is built by make(n) for n bytes.
template <class Make>
void LongLine(benchmark::State& state, Make make, const char* before) {
  std::string line = make(static_cast<size_t>(state.range(0)));
  std::string text = std::string("INT. ROOM - DAY\n\n") + before + line + "\n";
  FountainParser parser;
  for (auto _ : state) benchmark::DoNotOptimize(parser.Parse(text, nullptr));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}

std::string Words(size_t n) {
  std::string s;
  while (s.size() < n) s += "The lamp swings over the dark water. ";
  return s;
}

std::string Wrylies(size_t n) {
  std::string s;
  while (s.size() < n) s += "I told you (beat) never . ";
  return s;
}

std::string Separators(size_t n) {
  std::string s = "EXT. PIER";
  while (s.size() < n) s += " - DAY";
  return s + " - DOCK";
}

std::string Markers(size_t n) {
  std::string s;
  while (s.size() < n) s += "a *b* **c _d_ \\* e*** ";
  return s;
}

void LongActionLine(benchmark::State& state) { LongLine(state, Words, ""); }
void LongSpeechLine(benchmark::State& state) { LongLine(state, Wrylies, "BOB\n"); }
void LongHeadingLine(benchmark::State& state) { LongLine(state, Separators, ""); }
void LongEmphasisLine(benchmark::State& state) { LongLine(state, Markers, ""); }
BENCHMARK(LongActionLine)->RangeMultiplier(4)->Range(16 << 10, 4 << 20)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(LongSpeechLine)->RangeMultiplier(4)->Range(16 << 10, 4 << 20)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(LongHeadingLine)->RangeMultiplier(4)->Range(16 << 10, 4 << 20)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(LongEmphasisLine)->RangeMultiplier(4)->Range(16 << 10, 4 << 20)->Complexity()->Unit(benchmark::kMillisecond);

// Lifting alone on one element text with markers that never close.
void UnclosedEmphasis(benchmark::State& state) {
  std::string s = "**";
  while (s.size() < static_cast<size_t>(state.range(0))) s += " a*b ";
  for (auto _ : state) benchmark::DoNotOptimize(tools::parser::LiftEmphasis(s));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(UnclosedEmphasis)->RangeMultiplier(4)->Range(16 << 10, 1 << 20)->Complexity()->Unit(benchmark::kMillisecond);

// FDX conversion of the sample's FDX rendering repeated to about 5 MB.
void ConvertFDX(benchmark::State& state) {
  base::Result<std::string> r = base::ReadFile(ZARNU_SOURCE_DIR "/samples/the-kestrel-frequency.fdx");
  if (!r.ok()) abort();
  std::string head = r->substr(0, r->find("<Content>") + 9);
  std::string body = r->substr(head.size(), r->find("</Content>") - head.size());
  std::string xml = head;
  while (xml.size() < (5u << 20)) xml += body;
  xml += "</Content></FinalDraft>";
  for (auto _ : state) benchmark::DoNotOptimize(tools::parser::ConvertFDXToFountain(xml));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(ConvertFDX)->Unit(benchmark::kMillisecond);

// FDX conversion of one action paragraph of N lines that the Fountain rules
// would read otherwise, every one of them forced: linear in N.
void ConvertFDXForcedAction(benchmark::State& state) {
  std::string xml =
      "<FinalDraft><Content><Paragraph Type=\"Scene Heading\"><Text>INT. A - DAY</Text></Paragraph>"
      "<Paragraph Type=\"Action\">";
  for (int64_t i = 0; i < state.range(0); ++i) xml += "<Text>\n</Text><Text>BOB\n</Text><Text># the end of it\n</Text>";
  xml += "</Paragraph></Content></FinalDraft>";
  for (auto _ : state) benchmark::DoNotOptimize(tools::parser::ConvertFDXToFountain(xml));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(ConvertFDXForcedAction)
    ->RangeMultiplier(4)
    ->Range(256, 64 << 10)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
