/*
 * Turns two line lists into unified diff text. Matcher indexes the second list, finds the longest
 * common run, repeats the search on both sides of it, and turns the sorted runs into opcodes that
 * cover both lists without gaps. The opcodes are then cut into hunks with limited context, and
 * UnifiedDiff prints them. Lines are handled as views throughout, so the texts behind them must
 * outlive the call.
 */
#include "zarnu-tools/code/src/bot/unified.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace tools::bot {
namespace {

struct Match {
  size_t a, b, size;
};

struct Opcode {
  char tag;  // 'e'qual, 'r'eplace, 'd'elete, 'i'nsert
  size_t i1, i2, j1, j2;
};

class Matcher {
 public:
  // Keeps references to both lists and views of their lines, so neither may change or go away
  // while the matcher is in use. Positions are added in ascending order, which Longest relies on
  // to stop early.
  Matcher(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) : a_(a), b_(b) {
    for (size_t j = 0; j < b.size(); ++j) b2j_[b[j]].push_back(j);
    size_t n = b.size();
    if (n >= 200) {
      // With 200 lines the limit is 3, so a line occurring four times or more leaves the index. It
      // can then no longer start a match, only extend one.
      size_t ntest = n / 100 + 1;
      for (auto it = b2j_.begin(); it != b2j_.end();) {
        if (it->second.size() > ntest) {
          it = b2j_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  // Finds the longest common run within the two half-open ranges. j2len holds, for the previous
  // line of a, the length of the run ending at each j. For a = x y and b = y x y, the x at j = 1
  // gives 1, then the y at j = 2 gives 2, so the result is {0, 1, 2}. The strict comparison keeps
  // the earliest run among equals.
  Match Longest(size_t alo, size_t ahi, size_t blo, size_t bhi) const {
    size_t besti = alo, bestj = blo, bestsize = 0;
    std::unordered_map<size_t, size_t> j2len, next;
    for (size_t i = alo; i < ahi; ++i) {
      next.clear();
      auto found = b2j_.find(a_[i]);
      if (found != b2j_.end()) {
        for (size_t j : found->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          size_t prev = 0;
          if (j > 0) {
            auto p = j2len.find(j - 1);
            if (p != j2len.end()) prev = p->second;
          }
          size_t k = next[j] = prev + 1;
          if (k > bestsize) {
            besti = i + 1 - k;
            bestj = j + 1 - k;
            bestsize = k;
          }
        }
      }
      // Done even when the line was not found: the empty row breaks the runs, so none can jump
      // over an unmatched line.
      std::swap(j2len, next);
    }
    // No element is junk, so matching neighbours always extend the block
    // (popular elements left out of the index included).
    while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi && a_[besti + bestsize] == b_[bestj + bestsize]) {
      ++bestsize;
    }
    return {besti, bestj, bestsize};
  }

  // Uses an explicit stack instead of recursion, so long inputs cannot exhaust the call stack. The
  // order of the work does not matter because the blocks are sorted afterwards.
  std::vector<Match> Blocks() const {
    std::vector<Match> blocks;
    std::vector<std::tuple<size_t, size_t, size_t, size_t>> queue = {{0, a_.size(), 0, b_.size()}};
    while (!queue.empty()) {
      auto [alo, ahi, blo, bhi] = queue.back();
      queue.pop_back();
      Match m = Longest(alo, ahi, blo, bhi);
      if (m.size == 0) continue;
      blocks.push_back(m);
      if (alo < m.a && blo < m.b) queue.emplace_back(alo, m.a, blo, m.b);
      if (m.a + m.size < ahi && m.b + m.size < bhi) queue.emplace_back(m.a + m.size, ahi, m.b + m.size, bhi);
    }
    std::sort(blocks.begin(), blocks.end(),
              [](const Match& x, const Match& y) { return std::tie(x.a, x.b, x.size) < std::tie(y.a, y.b, y.size); });
    std::vector<Match> merged;
    for (const Match& m : blocks) {
      if (!merged.empty() && merged.back().a + merged.back().size == m.a &&
          merged.back().b + merged.back().size == m.b) {
        merged.back().size += m.size;
      } else {
        merged.push_back(m);
      }
    }
    // The empty block at both ends makes Opcodes emit whatever follows the last real match.
    merged.push_back({a_.size(), b_.size(), 0});
    return merged;
  }

  // For a = x y and b = x z the blocks are {0, 0, 1} and {2, 2, 0}, giving 'e' for the first line
  // and 'r' for the second.
  std::vector<Opcode> Opcodes() const {
    std::vector<Opcode> out;
    size_t i = 0, j = 0;
    for (const Match& m : Blocks()) {
      char tag = 0;
      if (i < m.a && j < m.b) {
        tag = 'r';
      } else if (i < m.a) {
        tag = 'd';
      } else if (j < m.b) {
        tag = 'i';
      }
      if (tag) out.push_back({tag, i, m.a, j, m.b});
      i = m.a + m.size;
      j = m.b + m.size;
      if (m.size) out.push_back({'e', m.a, i, m.b, j});
    }
    return out;
  }

 private:
  const std::vector<std::string_view>& a_;
  const std::vector<std::string_view>& b_;
  std::unordered_map<std::string_view, std::vector<size_t>> b2j_;
};

std::vector<std::vector<Opcode>> grouped(std::vector<Opcode> codes, size_t n) {
  if (codes.empty()) codes.push_back({'e', 0, 1, 0, 1});
  if (codes.front().tag == 'e') {
    Opcode& c = codes.front();
    // The test before subtracting keeps the unsigned value from wrapping when the run ends within
    // the first n lines.
    c.i1 = std::max(c.i1, c.i2 >= n ? c.i2 - n : 0);
    c.j1 = std::max(c.j1, c.j2 >= n ? c.j2 - n : 0);
  }
  if (codes.back().tag == 'e') {
    Opcode& c = codes.back();
    c.i2 = std::min(c.i2, c.i1 + n);
    c.j2 = std::min(c.j2, c.j1 + n);
  }
  std::vector<std::vector<Opcode>> groups;
  std::vector<Opcode> group;
  for (Opcode c : codes) {
    // An equal run longer than two contexts separates hunks. With n = 3, the run 10 to 20 closes
    // one group with 10 to 13 and opens the next with 17 to 20; a run of six stays whole.
    if (c.tag == 'e' && c.i2 - c.i1 > 2 * n) {
      group.push_back({'e', c.i1, std::min(c.i2, c.i1 + n), c.j1, std::min(c.j2, c.j1 + n)});
      groups.push_back(std::move(group));
      group.clear();
      c.i1 = std::max(c.i1, c.i2 - n);
      c.j1 = std::max(c.j1, c.j2 - n);
    }
    group.push_back(c);
  }
  // A lone equal group means nothing changed, so equal or empty lists give no hunks.
  if (!group.empty() && !(group.size() == 1 && group[0].tag == 'e')) groups.push_back(std::move(group));
  return groups;
}

// Turns a zero-based half-open range into hunk header form: 4 to 7 gives "5,3", 4 to 5 gives "5",
// and the empty range 4 to 4 gives "4,0", naming the line before it.
std::string range(size_t start, size_t stop) {
  size_t beginning = start + 1;
  size_t length = stop - start;
  if (length == 1) return std::to_string(beginning);
  if (length == 0) --beginning;
  return std::to_string(beginning) + "," + std::to_string(length);
}

}  // namespace

std::vector<std::string_view> SplitDiffLines(std::string_view text, std::string* last_line) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (true) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) break;
    lines.push_back(text.substr(pos, nl + 1 - pos));
    pos = nl + 1;
  }
  *last_line = std::string(text.substr(pos)) + "\n";
  lines.push_back(*last_line);
  return lines;
}

std::string UnifiedDiff(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                        std::string_view from_name, std::string_view to_name, int context) {
  Matcher m(a, b);
  std::string out;
  bool started = false;
  for (const std::vector<Opcode>& group : grouped(m.Opcodes(), static_cast<size_t>(context))) {
    if (!started) {
      started = true;
      out.append("--- ").append(from_name).append("\n");
      out.append("+++ ").append(to_name).append("\n");
    }
    const Opcode& first = group.front();
    const Opcode& last = group.back();
    out += "@@ -" + range(first.i1, last.i2) + " +" + range(first.j1, last.j2) + " @@\n";
    for (const Opcode& c : group) {
      if (c.tag == 'e') {
        for (size_t i = c.i1; i < c.i2; ++i) out.append(" ").append(a[i]);
        continue;
      }
      if (c.tag == 'r' || c.tag == 'd') {
        for (size_t i = c.i1; i < c.i2; ++i) out.append("-").append(a[i]);
      }
      if (c.tag == 'r' || c.tag == 'i') {
        for (size_t j = c.j1; j < c.j2; ++j) out.append("+").append(b[j]);
      }
    }
  }
  return out;
}

}  // namespace tools::bot
