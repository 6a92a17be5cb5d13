// A 4 KB character analysis rendered for the terminal with a reused
// instance, against libcmark's own HTML rendering of it, in the same run.
#include <benchmark/benchmark.h>
#include <cmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "zarnu-tui/internal/render/markdown.h"

namespace {

// A character document of about 4 KB, shaped as the detail pane builds it.
std::string characterDocument() {
  // Fixed text with several heading levels, nested lists, emphasis and a code span, so every run
  // measures the same mix.
  std::string doc =
      "## MARA VOSS\n\n### Character Analysis\n\n- **Dialogue Lines:** 142\n- **Words:** 2210\n"
      "- **Scene Count:** 31\n\n#### Summary\n\nMara is the night operator of the *Kestrel* relay, a "
      "**restless** listener who hears a pattern in the static that nobody else will admit to hearing.\n"
      "\n#### Character Arc\n\nFrom doubt to conviction: she stops asking permission and starts transmitting.\n"
      "- **Emotional Journey:** guarded, then reckless, then calm\n- **End State:** in charge of the signal\n";
  const char* points[] = {"finds the first recording", "lies to the inspector", "breaks the seal on the archive",
                          "broadcasts the pattern", "forgives her brother"};
  doc += "\n##### Key Turning Points\n\n";
  for (const char* p : points) doc += std::string("- ") + p + " while the storm cuts the power to the station\n";
  doc +=
      "\n#### Profile\n\n- **Background:** raised on the coast by a lighthouse keeper\n"
      "- **Stakes:** her post, her brother, her sanity\n- **Contradictions:** precise and impulsive\n";
  doc += "\n#### Dialogue Analysis\n\n- **Voice:** clipped, technical, dry\n- **Repeated Patterns:**\n";
  // Pads with nested items until the size reaches 3900 bytes, passing it by less than one line;
  // the closing section then brings the document to about 4 KB.
  while (doc.size() < 3900) {
    doc += "  - answers a question with a question when she is cornered, and counts under her breath\n";
  }
  doc +=
      "\n#### Themes and Symbolism\n\n- **Themes:**\n  - isolation\n  - faith in evidence\n"
      "- **Thematic Role:** the one who listens\n- **Symbolic Elements:**\n  - the headphones\n  - `static`\n";
  return doc;
}

// Times both renderers back to back in each pass, so a change in machine load affects both sums
// alike.
void BM_RenderAgainstCmarkHtml(benchmark::State& state) {
  const std::string doc = characterDocument();
  tui::render::MarkdownRenderer renderer;
  (void)renderer.Render(doc, 80);  // the instance is built before timing
  std::chrono::nanoseconds ours{0}, html{0};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::string text = renderer.Render(doc, 80);
    // Marks the result as used, so the compiler cannot drop the work being timed.
    benchmark::DoNotOptimize(text.data());
    auto t1 = std::chrono::steady_clock::now();
    char* out = cmark_markdown_to_html(doc.data(), doc.size(), CMARK_OPT_DEFAULT);
    benchmark::DoNotOptimize(out);
    // cmark hands over a malloc'd buffer that the caller must free; the call falls within the html
    // time.
    std::free(out);
    auto t2 = std::chrono::steady_clock::now();
    ours += t1 - t0;
    html += t2 - t1;
  }
  state.counters["bytes"] = static_cast<double>(doc.size());
  // A ratio of total times, not a mean of ratios: 2.0 means twice cmark's time.
  state.counters["ratio_to_cmark_html"] = static_cast<double>(ours.count()) / static_cast<double>(html.count());
}
// The benchmark's own time column covers both renderings of a pass, so the ratio counter is the
// figure that compares them.
BENCHMARK(BM_RenderAgainstCmarkHtml)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
