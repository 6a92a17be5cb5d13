// Fuzz target: any bytes as Fountain text. Beyond "no crash, no sanitizer
// report", the parse must keep its own promises: line numbers inside the
// text, scenes numbered in order, every heading first in its scene, and
// composition, events and reader text working on what it produced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zarnu-tools/code/src/parser/composition.h"
#include "zarnu-tools/code/src/parser/events.h"
#include "zarnu-tools/code/src/parser/fountain.h"
#include "zarnu-tools/code/src/parser/readertext.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

void CheckSpans(const tools::parser::LiftedText& t) {
  int64_t n = static_cast<int64_t>(tools::parser::CountCodePoints(t.text));
  for (const tools::parser::EmphasisSpan& s : t.spans)
    Check(s.length >= 1 && s.offset >= 0 && s.offset + s.length <= n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tools::parser;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const FountainParser parser;
  ParsedScreenplay sp = parser.Parse(text, nullptr);
  int64_t lines = 0;
  for (char c : text) lines += c == '\n';
  lines += 1;
  for (size_t i = 0; i < sp.scenes.size(); ++i) {
    const ParsedScene& s = sp.scenes[i];
    Check(s.index == static_cast<int64_t>(i));
    Check(!s.elements.empty() && s.elements[0].type == ElementType::kSceneHeading);
    Check(s.line_count == static_cast<int64_t>(s.elements.size()));
    int64_t previous = 0;
    for (const SceneElement& e : s.elements) {
      Check(e.line_num >= 1 && e.line_num <= lines && e.line_num >= previous);
      previous = e.line_num;
      CheckSpans(LiftEmphasis(e.text));
    }
    for (const ComposedElement& c : CoalesceElements(s.elements)) CheckSpans({c.el.text, c.el.emphasis});
    ExtractEvents(s.text, "scene_01HXYZABCD");
  }
  for (const ParsedSection& s : sp.sections) {
    Check(s.first_scene_index >= -1 && s.first_scene_index < static_cast<int64_t>(sp.scenes.size()));
  }
  if (size < 4096) {
    ReaderLine r = ReaderText(text);
    Check(r.offsets.size() == r.text.size());
    for (int64_t o : r.offsets) Check(o >= 0 && o < static_cast<int64_t>(size) + 3);
  }
  return 0;
}
