/*
 * Turns styled terminal text into data that a test can query. ReadCells walks the bytes once,
 * carrying a Pen that applySgr updates and that new cells copy; StripStyles finds sequences with
 * the same skipEscape but drops them. Find and RowText work on the resulting cells. HelpRows and
 * ShowsWrapped split the screen into rows themselves and look for no escapes, so styled text has
 * to go through StripStyles first.
 */
#include "zarnu-tui/internal/look/cells_testing.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>

#include "base/utf8.h"

namespace tui::look {
namespace {

// The attributes in effect at the current point of the text. Colours are kept as SGR parameter
// strings, with "" for the terminal's default, so a fresh Pen is the reset state.
struct Pen {
  std::string fg, bg;
  bool bold = false, italic = false, underline = false, reverse = false;
};

// Empty fields are kept, because SGR gives them a meaning: "1;;4" yields "1", "" and "4", and
// empty input yields one empty string.
std::vector<std::string> splitParams(std::string_view params) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t end = params.find(';', start);
    out.emplace_back(params.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

void applySgr(std::string_view params, Pen& pen) {
  std::vector<std::string> p = splitParams(params);
  for (size_t i = 0; i < p.size(); ++i) {
    // An omitted parameter counts as 0, so ";1" resets the pen and then sets bold.
    int n = p[i].empty() ? 0 : std::atoi(p[i].c_str());
    if (n == 0) {
      pen = Pen{};
    } else if (n == 1) {
      pen.bold = true;
    } else if (n == 22) {
      pen.bold = false;
    } else if (n == 3 || n == 23) {
      pen.italic = n == 3;
    } else if (n == 4 || n == 24) {
      pen.underline = n == 4;
    } else if (n == 7 || n == 27) {
      pen.reverse = n == 7;
    } else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) {
      // Stored as written rather than normalised, so tests can compare it with the parameters a
      // Color produces, such as "94".
      pen.fg = p[i];
    } else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) {
      pen.bg = p[i];
    } else if (n == 39) {
      pen.fg.clear();
    } else if (n == 49) {
      pen.bg.clear();
    } else if ((n == 38 || n == 48) && i + 1 < p.size()) {
      // How many parameters follow the 38 or 48: "5;n" takes two, "2;r;g;b" takes four.
      size_t count = p[i + 1] == "5" ? 2 : p[i + 1] == "2" ? 4 : 0;
      // With an unknown or cut-off colour form there is no telling where the next attribute
      // starts, so the rest is dropped; what was applied before it stays.
      if (count == 0 || i + count >= p.size()) return;
      std::string colour = p[i];
      for (size_t k = 1; k <= count; ++k) colour += ";" + p[i + k];
      (n == 38 ? pen.fg : pen.bg) = colour;
      // Steps over the colour's own parameters. Without this, the last 1 of "38;5;1" would be read
      // as bold.
      i += count;
    }
  }
}

// The end of the escape sequence that starts at s[pos] (an ESC), and
// whether it is SGR with its parameters.
size_t skipEscape(std::string_view s, size_t pos, std::string_view* sgr_params) {
  *sgr_params = {};
  if (pos + 1 >= s.size()) return pos + 1;
  char kind = s[pos + 1];
  if (kind == '[') {
    size_t end = pos + 2;
    // Bytes from 0x40 to 0x7e end a CSI sequence; parameter bytes lie below that range.
    while (end < s.size() && (static_cast<unsigned char>(s[end]) < 0x40 || static_cast<unsigned char>(s[end]) > 0x7e))
      ++end;
    if (end < s.size() && s[end] == 'm') *sgr_params = s.substr(pos + 2, end - pos - 2);
    // "ESC[m" means reset. It is reported as "0" because ReadCells takes empty parameters to mean
    // that the sequence was not SGR.
    if (end < s.size() && s[end] == 'm' && sgr_params->empty()) *sgr_params = "0";
    // An unterminated sequence gives s.size() + 1, which is past the end but stops the callers'
    // pos < s.size() loops.
    return end + 1;
  }
  if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {  // strings end at BEL or ST
    for (size_t end = pos + 2; end < s.size(); ++end) {
      if (s[end] == '\a') return end + 1;
      if (s[end] == 0x1b && end + 1 < s.size() && s[end + 1] == '\\') return end + 2;
    }
    return s.size();
  }
  return pos + 2;
}

// row without the spaces and box sides at its two ends.
std::string_view rowText(std::string_view row) {
  constexpr std::string_view kEnds[] = {" ", "\u2502"};
  // Repeats until a pass removes nothing, since sides and spaces alternate: "│ one │" loses its
  // sides in the first pass and the spaces inside them in the second. Sides in the middle of a row
  // stay.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view end : kEnds) {
      if (row.starts_with(end)) {
        row.remove_prefix(end.size());
        trimmed = true;
      }
      if (row.ends_with(end)) {
        row.remove_suffix(end.size());
        trimmed = true;
      }
    }
  }
  return row;
}

// Whether rest, the text after a break, runs on from the start of rows[r]:
// the spaces at each break dropped, each full row a piece of it, the last
// piece at the start of its row.
bool runsOn(const std::vector<std::string_view>& rows, size_t r, std::string_view rest) {
  for (;; ++r) {
    // The rows arrive trimmed, so spaces at a break can't be matched and are dropped here. The min
    // covers a rest made of spaces only, where the search returns npos.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    if (rest.empty()) return true;
    // An empty row is a prefix of any text, so without this check the loop would step over blank
    // rows and join separate paragraphs.
    if (r >= rows.size() || rows[r].empty()) return false;
    // Tested before the full-row case because the last piece may be shorter than its row: ".e"
    // matches the row ".e x".
    if (rows[r].starts_with(rest)) return true;
    if (!rest.starts_with(rows[r])) return false;
    rest.remove_prefix(rows[r].size());
  }
}

}  // namespace

Cells ReadCells(std::string_view s) {
  // Starting with one row keeps rows.back() valid, and makes empty input one empty row. The pen is
  // not reset at a newline, so styles run on into the next row.
  Cells rows(1);
  Pen pen;
  for (size_t pos = 0; pos < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c == 0x1b) {
      std::string_view params;
      pos = skipEscape(s, pos, &params);
      if (!params.empty()) applySgr(params, pen);
      continue;
    }
    if (c == '\n') {
      rows.emplace_back();
      ++pos;
      continue;
    }
    char32_t rune;
    size_t n = base::DecodeRune(s.substr(pos), &rune);
    std::string text(s.substr(pos, n));
    pos += n;
    if (rune < 0x20 || rune == 0x7f) continue;
    int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(rune));
    // A combining mark joins the cell before it and takes no column. At the start of a row there
    // is no such cell, so it gets its own.
    if (width == 0 && !rows.back().empty()) {
      rows.back().back().text += text;
      continue;
    }
    Cell cell{text, pen.fg, pen.bg, pen.bold, pen.italic, pen.underline, pen.reverse};
    rows.back().push_back(cell);
    // The empty second cell keeps a cell's index equal to its screen column.
    if (width == 2) {
      cell.text.clear();
      rows.back().push_back(cell);
    }
  }
  return rows;
}

std::string RowText(const std::vector<Cell>& row) {
  std::string out;
  for (const Cell& cell : row) out += cell.text;
  return out;
}

// Joins cells from each column until there are enough bytes to compare. A match must start at a
// cell's start and lie within one row.
std::pair<int, int> Find(const Cells& cells, std::string_view text) {
  for (size_t r = 0; r < cells.size(); ++r) {
    const std::vector<Cell>& row = cells[r];
    for (size_t c = 0; c < row.size(); ++c) {
      std::string joined;
      for (size_t k = c; k < row.size() && joined.size() < text.size(); ++k) joined += row[k].text;
      // Skipping cells without text keeps a match off the second half of a wide character: an "a"
      // after one in columns 0 and 1 is found at 2, not 1.
      if (joined.compare(0, text.size(), text) == 0 && joined.size() >= text.size() && !row[c].text.empty())
        return {static_cast<int>(r), static_cast<int>(c)};
    }
  }
  return {-1, -1};
}

std::string StripStyles(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    if (s[pos] == 0x1b) {
      std::string_view params;
      pos = skipEscape(s, pos, &params);
    } else {
      out.push_back(s[pos++]);
    }
  }
  return out;
}

std::vector<std::string> HelpRows(std::string_view screen) {
  std::vector<std::string_view> rows;
  // The <= lets a final newline, or an empty screen, still yield an empty last row.
  for (size_t start = 0; start <= screen.size();) {
    size_t end = screen.find('\n', start);
    if (end == std::string_view::npos) end = screen.size();
    rows.push_back(screen.substr(start, end - start));
    start = end + 1;
  }
  auto trimmed = [](std::string_view row) {
    const size_t first = row.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::string_view();
    return row.substr(first, row.find_last_not_of(' ') - first + 1);
  };
  // Two scans upwards: end passes the blank rows at the bottom, then begin climbs to the next
  // blank row. For "body", "", "a", "b", "" they stop at 4 and 2, giving "a" and "b". A blank
  // screen gives no rows.
  size_t end = rows.size();
  while (end > 0 && trimmed(rows[end - 1]).empty()) --end;
  size_t begin = end;
  while (begin > 0 && !trimmed(rows[begin - 1]).empty()) --begin;
  std::vector<std::string> out;
  for (size_t i = begin; i < end; ++i) out.emplace_back(trimmed(rows[i]));
  return out;
}

bool ShowsWrapped(std::string_view screen, std::string_view text) {
  std::vector<std::string_view> rows;
  for (size_t start = 0; start <= screen.size();) {
    size_t end = screen.find('\n', start);
    if (end == std::string_view::npos) end = screen.size();
    rows.push_back(rowText(screen.substr(start, end - start)));
    start = end + 1;
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].find(text) != std::string_view::npos) return true;
    // Each head of the text that ends the row, cut between characters.
    for (size_t k = 1; k < text.size(); ++k) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so a cut before one would split it.
      if ((static_cast<unsigned char>(text[k]) & 0xc0) == 0x80) continue;
      // Every cut is tried, as a short head can match by chance while only a longer one runs on.
      // For "Import to" above "/deep" the cut at 9 matches, and runsOn drops the space that starts
      // the rest.
      if (rows[r].ends_with(text.substr(0, k)) && runsOn(rows, r + 1, text.substr(k))) return true;
    }
  }
  return false;
}

}  // namespace tui::look
