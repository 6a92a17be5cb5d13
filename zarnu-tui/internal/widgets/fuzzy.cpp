#include "zarnu-tui/internal/widgets/fuzzy.h"

#include <utf8proc.h>

#include <algorithm>

#include "base/utf8.h"

namespace tui::widgets {
namespace {

// The first place of c in t at or after from, or t.size().
template <class Char>
size_t findFrom(std::basic_string_view<Char> t, Char c, size_t from) {
  while (from < t.size() && t[from] != c) ++from;
  return from;
}

// The best alignment of f in t: its run, start, where the run begins in t
// and in f; false when t does not hold f's letters in order. lo and hi are
// scratch space of f's size.
template <class Char>
bool align(std::basic_string_view<Char> t, std::basic_string_view<Char> f, size_t* lo, size_t* hi, FuzzyMatch* m,
           size_t* run_at, size_t* run_from) {
  const size_t n = t.size(), k = f.size();
  if (n < k) return false;
  // lo[j]: the earliest place of letter j with the letters before it placed
  // as early as they can be; hi[j]: the latest, with those after it placed
  // as late as they can be.
  size_t at = 0;
  for (size_t j = 0; j < k; ++j) {
    at = findFrom(t, f[j], at);
    if (at == n) return false;
    lo[j] = at++;
  }
  at = n;
  for (size_t j = k; j-- > 0;) {
    do --at;
    while (t[at] != f[j]);
    hi[j] = at;
  }
  size_t best_run = 0, best_start = 0, best_i = 0, best_j = 0;
  for (size_t j = 0; j < k && best_run <= k - j; ++j) {
    for (size_t i = findFrom(t, f[j], lo[j]); i <= hi[j]; i = findFrom(t, f[j], i + 1)) {
      // The letters after the run still fit: hi rises by at least one a
      // letter, so hi[j + run] >= hi[j] + run >= i + run.
      size_t run = 1;
      while (j + run < k && i + run < n && t[i + run] == f[j + run]) ++run;
      size_t start = j == 0 ? i : lo[0];
      if (run > best_run || (run == best_run && start < best_start)) {
        best_run = run;
        best_start = start;
        best_i = i;
        best_j = j;
      }
    }
  }
  m->run = static_cast<int>(best_run);
  m->start = static_cast<int>(best_start);
  *run_at = best_i;
  *run_from = best_j;
  return true;
}

// The bit of each code point of s, as the index keeps them per target.
template <class Char>
uint64_t maskOf(std::basic_string_view<Char> s) {
  uint64_t mask = 0;
  for (Char c : s) mask |= uint64_t{1} << (static_cast<uint32_t>(c) % 64);
  return mask;
}

template <class Char>
std::vector<FuzzyMatch> filterAll(std::basic_string_view<Char> all, const std::vector<size_t>& starts,
                                  const std::vector<uint64_t>& masks, std::basic_string_view<Char> f) {
  std::vector<FuzzyMatch> found;
  std::vector<size_t> lo(f.size()), hi(f.size());
  FuzzyMatch m;
  size_t run_at, run_from;
  const uint64_t need = maskOf(f);
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    if ((masks[i] & need) != need) continue;  // a letter is missing
    if (!align(all.substr(starts[i], starts[i + 1] - starts[i]), f, lo.data(), hi.data(), &m, &run_at, &run_from)) {
      continue;
    }
    m.index = i;
    found.push_back(m);
  }
  // Stable counting sorts: by start, then by run from the longest down.
  auto byKey = [&found](size_t keys, auto key) {
    std::vector<size_t> count(keys + 1, 0);
    for (const FuzzyMatch& x : found) ++count[key(x) + 1];
    for (size_t k = 1; k <= keys; ++k) count[k] += count[k - 1];
    std::vector<FuzzyMatch> sorted(found.size());
    for (const FuzzyMatch& x : found) sorted[count[key(x)]++] = x;
    found.swap(sorted);
  };
  size_t longest = 0;
  for (size_t i = 0; i + 1 < starts.size(); ++i) longest = std::max(longest, starts[i + 1] - starts[i]);
  byKey(longest, [](const FuzzyMatch& x) { return static_cast<size_t>(x.start); });
  byKey(f.size(), [&f](const FuzzyMatch& x) { return f.size() - static_cast<size_t>(x.run); });
  return found;
}

template <class Char>
std::vector<int> positionsIn(std::basic_string_view<Char> t, std::basic_string_view<Char> f) {
  std::vector<size_t> lo(f.size()), hi(f.size());
  FuzzyMatch m;
  size_t run_at, run_from;
  std::vector<int> out;
  if (f.empty() || !align(t, f, lo.data(), hi.data(), &m, &run_at, &run_from)) return out;
  for (size_t j = 0; j < run_from; ++j) out.push_back(static_cast<int>(lo[j]));
  for (int r = 0; r < m.run; ++r) out.push_back(static_cast<int>(run_at) + r);
  size_t at = run_at + static_cast<size_t>(m.run);
  for (size_t j = run_from + static_cast<size_t>(m.run); j < f.size(); ++j) {
    at = findFrom(t, f[j], at);
    out.push_back(static_cast<int>(at++));
  }
  return out;
}

// f as bytes when all its code points are ASCII.
bool narrowPattern(const std::u32string& f, std::string* out) {
  out->clear();
  for (char32_t c : f) {
    if (c >= 0x80) return false;
    out->push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace

std::u32string FoldForMatch(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  char32_t r;
  for (size_t pos = 0; pos < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++pos;
      continue;
    }
    pos += base::DecodeRune(text.substr(pos), &r);
    out.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))));
  }
  return out;
}

FuzzyIndex::FuzzyIndex(const std::vector<std::string>& targets) {
  starts_.reserve(targets.size() + 1);
  for (const std::string& t : targets) {
    starts_.push_back(folded_.size());
    folded_ += FoldForMatch(t);
  }
  starts_.push_back(folded_.size());
  masks_.reserve(targets.size());
  for (size_t i = 0; i + 1 < starts_.size(); ++i) {
    masks_.push_back(maskOf(std::u32string_view(folded_).substr(starts_[i], starts_[i + 1] - starts_[i])));
  }
  narrow_.reserve(folded_.size());
  for (char32_t c : folded_) narrow_.push_back(c < 0x80 ? static_cast<char>(c) : '\x80');
}

std::vector<FuzzyMatch> FuzzyIndex::Filter(std::string_view pattern) const {
  const std::u32string f = FoldForMatch(pattern);
  if (f.empty()) return {};
  std::string narrow;
  if (narrowPattern(f, &narrow)) {
    return filterAll<char>(narrow_, starts_, masks_, narrow);
  }
  return filterAll<char32_t>(folded_, starts_, masks_, f);
}

std::vector<int> FuzzyIndex::Positions(size_t index, std::string_view pattern) const {
  if (index >= size()) return {};
  const std::u32string f = FoldForMatch(pattern);
  std::u32string_view t = std::u32string_view(folded_).substr(starts_[index], starts_[index + 1] - starts_[index]);
  return positionsIn<char32_t>(t, f);
}

}  // namespace tui::widgets
