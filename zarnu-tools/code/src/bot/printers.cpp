/*
 * Lays out finished scene, character and location analyses as text for a terminal. Each Write
 * function runs top to bottom on one stream: a banner, then a table or titled sections, then a
 * footer with the creation time. Strings from the record pass through TerminalSafe before they are
 * measured, cut or wrapped, so widths are computed on the text that is printed. Table rows share
 * one pair of column widths, and the Print functions only bind the same layouts to std::cout.
 */
#include "zarnu-tools/code/src/bot/printers.h"

#include <iostream>

#include "base/timefmt.h"
#include "base/utf8.h"

namespace tools::bot {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

// Built on first use and never freed, so the reference stays valid even while other statics are
// destroyed at exit. The length is 63 glyphs, not bytes: each takes three bytes in UTF-8.
const std::string& heavyRule() {
  static const auto* rule = new std::string(repeat("\u2550", 63) + "\n");
  return *rule;
}

const std::string& lightRule() {
  static const auto* rule = new std::string(repeat("\u2500", 63) + "\n");
  return *rule;
}

const std::vector<int>& columnWidths() {
  static const auto* widths = new std::vector<int>{20, 50};
  return *widths;
}

// Pads by characters, not bytes: "é" is two bytes but one character, so at width 50 it gets 49
// spaces. A cell already at or over the width gets no padding, only the two-space gap.
std::string padded(const std::string& cell, int width) {
  std::string out = cell;
  int runes = static_cast<int>(base::CountRunes(cell));
  if (runes < width) out.append(static_cast<size_t>(width - runes), ' ');
  return out + "  ";
}

// 2024-03-09 07:05:00 in the time stamp's own offset.
std::string stamp(const Timestamp& t) {
  std::string text = base::FormatRFC3339(t.time);
  // RFC 3339 text starts with a 19-byte date and time, with the "T" at index 10. Shorter text is
  // returned as it is, which also keeps the write to index 10 in bounds.
  if (text.size() < 19) return text;
  text[10] = ' ';
  return text.substr(0, 19);
}

void numbered(std::ostream& out, const std::vector<std::string>& items) {
  for (size_t i = 0; i < items.size(); ++i) out << "  " << i + 1 << ". " << TerminalSafe(items[i]) << "\n";
}

// Only name is sanitised here; title goes out unchanged, so callers pass fixed literals for it.
void banner(std::ostream& out, std::string_view title, const std::string& name) {
  out << "\n" << heavyRule() << title << TerminalSafe(name) << "\n" << heavyRule() << "\n";
}

void footer(std::ostream& out, const Timestamp& created) {
  out << "Analysis timestamp: " << stamp(created) << "\n" << heavyRule() << "\n";
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(items[i]);
  }
  return out;
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t r;
    size_t n = base::DecodeRune(text.substr(i), &r);
    bool control = r < 0x20 || (r >= 0x80 && r <= 0x9f);
    // A result of U+FFFD with length 1 marks a byte that did not decode. A genuine U+FFFD takes
    // three bytes and is copied by the other branch. The C1 range is tested on the decoded
    // character, since bytes 0x80 to 0x9F also occur inside ordinary multi-byte characters.
    if ((control && r != '\n' && r != '\t') || (r == 0xFFFD && n == 1)) {
      out.append("\uFFFD");
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

// Stops at the shorter of titles and widths. Widths must not be negative, because the cast to
// size_t would turn -1 into an enormous hyphen count.
void printTableHeader(std::ostream& out, const std::vector<std::string>& titles, const std::vector<int>& widths) {
  for (size_t i = 0; i < titles.size() && i < widths.size(); ++i) out << padded(titles[i], widths[i]);
  out << "\n";
  for (size_t i = 0; i < titles.size() && i < widths.size(); ++i) {
    out << std::string(static_cast<size_t>(widths[i]), '-') << "  ";
  }
  out << "\n";
}

void printTableRow(std::ostream& out, const std::vector<std::string>& cells, const std::vector<int>& widths) {
  for (size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
    std::string cell = cells[i];
    size_t width = static_cast<size_t>(widths[i]);
    if (cell.size() > width) {
      // With width 50, a 51-byte cell keeps at most 47 bytes, and the three dots bring it back to
      // 50. Below width 3 nothing of the cell is kept.
      size_t cut = width >= 3 ? width - 3 : 0;
      // Back off to the start of a character so a multi-byte one is never split.
      while (cut > 0 && (static_cast<unsigned char>(cell[cut]) & 0xC0) == 0x80) --cut;
      cell = cell.substr(0, cut) + "...";
    }
    out << padded(cell, widths[i]);
  }
  out << "\n";
}

// Greedy fill: each word goes on the current line if it fits, otherwise on a new one. Every run of
// white space, line feeds included, becomes one space or one line break, so paragraphs in the
// input are merged.
std::string wordWrap(std::string_view text, int width) {
  std::string out;
  size_t line = 0;
  bool first = true;
  size_t i = 0;
  while (i < text.size()) {
    char32_t r;
    size_t n = base::DecodeRune(text.substr(i), &r);
    if (base::IsWhiteSpace(r)) {
      i += n;
      continue;
    }
    size_t start = i;
    while (i < text.size()) {
      n = base::DecodeRune(text.substr(i), &r);
      if (base::IsWhiteSpace(r)) break;
      i += n;
    }
    std::string_view word = text.substr(start, i - start);
    if (!first) {
      // The 1 is the joining space. At width 70, six ten-byte words use 65 bytes; a seventh would
      // need 65 + 1 + 10 = 76, so it starts a new line.
      if (line + 1 + word.size() > static_cast<size_t>(width)) {
        out.push_back('\n');
        line = 0;
      } else {
        out.push_back(' ');
        line += 1;
      }
    }
    first = false;
    out.append(word);
    line += word.size();
  }
  return out;
}

void WriteSceneAnalysis(std::ostream& out, const SceneAnalysis& a) {
  banner(out, "SCENE ANALYSIS: ", a.scene_id);
  printTableHeader(out, {"Attribute", "Value"}, columnWidths());
  printTableRow(out, {"Mood", TerminalSafe(a.mood)}, columnWidths());
  printTableRow(out, {"Pacing", TerminalSafe(a.pacing)}, columnWidths());
  printTableRow(out, {"Theme", TerminalSafe(a.theme)}, columnWidths());
  printTableRow(out, {"Turning Point", a.turning_point ? "Yes" : "No"}, columnWidths());
  out << "\n";
  // The summary is not wrapped here, so its own line feeds survive; the character and location
  // layouts run theirs through wordWrap, which folds them.
  out << "SUMMARY:\n" << lightRule() << TerminalSafe(a.summary) << "\n\n";
  if (!a.key_moments.empty()) {
    out << "KEY MOMENTS:\n" << lightRule();
    numbered(out, a.key_moments);
    out << "\n";
  }
  footer(out, a.created_at);
}

void WriteCharacterAnalysis(std::ostream& out, const CharacterAnalysis& a) {
  banner(out, "CHARACTER ANALYSIS: ", a.name);
  if (!a.traits.empty()) out << "TRAITS:\n" << lightRule() << TerminalSafe(joined(a.traits, ", ")) << "\n\n";
  // Sanitising comes before wrapping because a replaced control byte grows to three bytes, which
  // wordWrap must count. Arc and summary keep their headings even when empty, unlike the list
  // sections.
  out << "CHARACTER ARC:\n" << lightRule() << wordWrap(TerminalSafe(a.arc), 70) << "\n\n";
  if (!a.goals.empty()) {
    out << "GOALS:\n" << lightRule();
    numbered(out, a.goals);
    out << "\n";
  }
  if (!a.conflicts.empty()) {
    out << "CONFLICTS:\n" << lightRule();
    numbered(out, a.conflicts);
    out << "\n";
  }
  if (!a.relationships.empty()) {
    out << "RELATIONSHIPS:\n" << lightRule();
    for (const AnalyzedRelationship& r : a.relationships) {
      out << "  \u2022 " << TerminalSafe(r.character_name) << ": " << TerminalSafe(r.relationship_type) << "\n";
      if (!r.evolution.empty()) out << "      evolution: " << TerminalSafe(r.evolution) << "\n";
      if (!r.impact_on_character.empty()) out << "      impact:    " << TerminalSafe(r.impact_on_character) << "\n";
    }
    out << "\n";
  }
  out << "SUMMARY:\n" << lightRule() << wordWrap(TerminalSafe(a.summary), 70) << "\n\n";
  footer(out, a.created_at);
}

void WriteLocationAnalysis(std::ostream& out, const LocationAnalysis& a) {
  banner(out, "LOCATION ANALYSIS: ", a.name);
  printTableHeader(out, {"Attribute", "Description"}, columnWidths());
  printTableRow(out, {"Role", TerminalSafe(a.significance)}, columnWidths());
  printTableRow(out, {"Atmosphere", TerminalSafe(a.mood)}, columnWidths());
  out << "\n";
  if (!a.changes.empty()) {
    out << "CHANGES THROUGHOUT STORY:\n" << lightRule();
    numbered(out, a.changes);
    out << "\n";
  }
  out << "SUMMARY:\n" << lightRule() << wordWrap(TerminalSafe(a.summary), 70) << "\n\n";
  footer(out, a.created_at);
}

void PrintSceneAnalysis(const SceneAnalysis& analysis) { WriteSceneAnalysis(std::cout, analysis); }
void PrintCharacterAnalysis(const CharacterAnalysis& analysis) { WriteCharacterAnalysis(std::cout, analysis); }
void PrintLocationAnalysis(const LocationAnalysis& analysis) { WriteLocationAnalysis(std::cout, analysis); }

}  // namespace tools::bot
