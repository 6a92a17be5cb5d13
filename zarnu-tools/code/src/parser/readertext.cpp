#include "zarnu-tools/code/src/parser/readertext.h"

#include <optional>

#include "base/utf8.h"

namespace tools::parser {
namespace {

// The result of lifting a list of code points.
struct Lifted {
  std::vector<char32_t> text;
  std::vector<size_t> source;  // for each output code point, its index in the input
  std::vector<EmphasisSpan> spans;
};

bool IsMarker(char32_t c) { return c == '*' || c == '_'; }

// The length of the run of c starting at i, at most 3 (a longer row counts
// as a run of 3; the rest starts a new run).
size_t RunLength(const std::vector<char32_t>& cps, size_t i, size_t limit, char32_t c) {
  size_t n = 0;
  while (i + n < limit && n < 3 && cps[i + n] == c) ++n;
  return n;
}

std::string_view StyleOf(char32_t marker, size_t run) {
  if (marker == '*') {
    if (run == 1) return kStyleItalic;
    if (run == 2) return kStyleBold;
    return kStyleBoldItalic;
  }
  return run == 1 ? kStyleUnderline : std::string_view();
}

// The index of the closing run of marker with exactly run_len markers,
// searched from start up to limit; a backslash skips the code point after
// it and every other run is stepped over whole.
std::optional<size_t> FindClose(const std::vector<char32_t>& cps, size_t start, size_t limit, char32_t marker,
                                size_t run_len) {
  size_t i = start;
  while (i < limit) {
    char32_t c = cps[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (IsMarker(c)) {
      size_t n = RunLength(cps, i, limit, c);
      if (c == marker && n == run_len) return i;
      i += n;
      continue;
    }
    ++i;
  }
  return std::nullopt;
}

// Lifts cps. The nesting is walked with an explicit stack of open regions
// rather than by recursion, so no input can exhaust the call stack: inside a
// styled pair the inner code points are lifted the same way, the span opens
// before the inner spans and gets its length when the region closes. (An
// inner text is never empty when the region is not, so the emptiness rule
// needs no look-ahead.)
Lifted Lift(const std::vector<char32_t>& cps) {
  struct Region {
    size_t limit;   // where the inner code points end (the closing run)
    size_t resume;  // where scanning continues after the closing run
    size_t span;    // index of the region's span
  };
  Lifted out;
  std::vector<Region> stack;
  size_t limit = cps.size();
  size_t i = 0;
  auto emit = [&](size_t index) {
    out.text.push_back(cps[index]);
    out.source.push_back(index);
  };
  for (;;) {
    if (i >= limit) {
      if (stack.empty()) break;
      Region r = stack.back();
      stack.pop_back();
      EmphasisSpan& span = out.spans[r.span];
      span.length = static_cast<int64_t>(out.text.size()) - span.offset;
      i = r.resume;
      limit = stack.empty() ? cps.size() : stack.back().limit;
      continue;
    }
    char32_t c = cps[i];
    if (c == '\\' && i + 1 < limit && IsMarker(cps[i + 1])) {
      emit(i + 1);
      i += 2;
      continue;
    }
    if (!IsMarker(c)) {
      emit(i);
      ++i;
      continue;
    }
    size_t run = RunLength(cps, i, limit, c);
    std::string_view style = StyleOf(c, run);
    std::optional<size_t> close;
    if (!style.empty()) close = FindClose(cps, i + run, limit, c, run);
    if (style.empty() || !close || *close == i + run) {
      // No style, no partner, or nothing between the pair: the opening run
      // stays as text and scanning goes on right after it.
      for (size_t k = 0; k < run; ++k) emit(i + k);
      i += run;
      continue;
    }
    out.spans.push_back({static_cast<int64_t>(out.text.size()), 0, std::string(style)});
    stack.push_back({*close, *close + run, out.spans.size() - 1});
    i += run;
    limit = *close;
  }
  return out;
}

// The code points of s and the byte offset at which each starts.
void Decode(std::string_view s, std::vector<char32_t>* cps, std::vector<size_t>* starts) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t r;
    size_t n;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      r = static_cast<unsigned char>(s[i]);
      n = 1;
    } else {
      n = base::DecodeRune(s.substr(i), &r);
    }
    cps->push_back(r);
    if (starts) starts->push_back(i);
    i += n;
  }
}

std::string Encode(const std::vector<char32_t>& cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      base::AppendRune(out, c);
    }
  }
  return out;
}

}  // namespace

bool HasEmphasisMarker(std::string_view text) {
  return text.find('*') != std::string_view::npos || text.find('_') != std::string_view::npos;
}

LiftedText LiftEmphasis(std::string_view text) {
  if (!HasEmphasisMarker(text)) return {std::string(text), {}};
  std::vector<char32_t> cps;
  Decode(text, &cps, nullptr);
  Lifted lifted = Lift(cps);
  return {Encode(lifted.text), std::move(lifted.spans)};
}

ReaderLine ReaderText(std::string_view line) {
  std::vector<char32_t> cps;
  std::vector<size_t> starts;
  Decode(line, &cps, &starts);
  Lifted lifted = Lift(cps);
  ReaderLine out;
  for (size_t k = 0; k < lifted.text.size(); ++k) {
    size_t before = out.text.size();
    char32_t c = lifted.text[k];
    if (c < 0x80) {
      out.text.push_back(static_cast<char>(c));
    } else {
      base::AppendRune(out.text, c);
    }
    int64_t origin = static_cast<int64_t>(starts[lifted.source[k]]);
    for (size_t b = 0; b < out.text.size() - before; ++b) out.offsets.push_back(origin + static_cast<int64_t>(b));
  }
  return out;
}

}  // namespace tools::parser
