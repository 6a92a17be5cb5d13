#include "zarnu-tools/code/src/parser/fdx.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/parser/fountain.h"
#include "zarnu-tools/code/src/parser/heading.h"
#include "zarnu-tools/code/src/parser/unicode.h"
#include "zarnu-tools/code/src/parser/xmlinput.h"

namespace tools::parser {
namespace {

// One paragraph to convert, in document order.
struct Paragraph {
  std::string type;          // trimmed
  std::string text;          // the style runs joined, CRLF made LF, trimmed
  bool dual_second = false;  // a later cue of a dual-dialogue group
};

// The runs of a paragraph are pieces of one text (style changes, not line
// breaks): their character data is joined unchanged, so a run that ends in
// a line feed keeps it, which is how a line break inside a paragraph is
// written.
std::string ParagraphText(const pugi::xml_node& p) {
  std::string joined;
  for (pugi::xml_node t = p.child("Text"); t; t = t.next_sibling("Text")) joined += OwnCharacterData(t);
  std::string text;
  text.reserve(joined.size());
  for (size_t i = 0; i < joined.size(); ++i) {
    if (joined[i] == '\r' && i + 1 < joined.size() && joined[i + 1] == '\n') continue;
    text.push_back(joined[i]);
  }
  return std::string(base::TrimWhiteSpace(text));
}

void Collect(const pugi::xml_node& p, std::vector<Paragraph>& out) {
  out.push_back({std::string(base::TrimWhiteSpace(AttributeText(p, "Type"))), ParagraphText(p), false});
  // A dual-dialogue group holds its paragraphs inside the paragraph; the
  // cues after the first speak at the same time as the first.
  for (pugi::xml_node dual = p.child("DualDialogue"); dual; dual = dual.next_sibling("DualDialogue")) {
    int cues = 0;
    for (pugi::xml_node q = dual.child("Paragraph"); q; q = q.next_sibling("Paragraph")) {
      Paragraph para{std::string(base::TrimWhiteSpace(AttributeText(q, "Type"))), ParagraphText(q), false};
      if (para.type == "Character" && !para.text.empty()) para.dual_second = cues++ > 0;
      out.push_back(std::move(para));
    }
  }
}

std::string Wrap(const std::string& text, const char* open, const char* close) {
  std::string out;
  if (!text.starts_with(open)) out += open;
  out += text;
  if (!text.ends_with(close)) out += close;
  return out;
}

std::string Convert(const Paragraph& p) {
  const std::string& t = p.type;
  if (t == "Scene Heading") {
    // A heading the Fountain rules would not recognise ("SNIPER SCOPE POV")
    // is forced, so its scene is kept.
    if (!ParseSceneHeading(p.text)) return "." + p.text;
    return p.text;
  }
  if (t == "Character") {
    std::string name = ToUpper(p.text);
    return p.dual_second ? name + " ^" : name;
  }
  if (t == "Parenthetical") return Wrap(p.text, "(", ")");
  if (t == "Transition") {
    std::string upper = ToUpper(p.text);
    return upper.ends_with(":") ? upper : upper + ":";
  }
  if (t == "Section") return "# " + p.text;
  if (t == "Note") return "[[ " + p.text + " ]]";
  if (t == "Centered Text") return "> " + p.text + " <";
  if (t == "Page Break") return "===";
  return p.text;  // Action, Dialogue and any other type
}

// The line of action with a "!" after its leading blanks: the trimmed line
// becomes the action's text whatever else it would be read as.
std::string ForceActionLine(std::string_view line) {
  size_t lead = line.size() - TrimLeftSpace(line).size();
  return std::string(line.substr(0, lead)) + "!" + std::string(line.substr(lead));
}

// The elements of a reading, by line (from 1): each line's only element, or
// null when the line gave none or several.
struct LineReading {
  std::vector<const SceneElement*> only;
  std::vector<int> count;

  LineReading(const std::vector<SceneElement>& elements, size_t lines) : only(lines + 1), count(lines + 1) {
    for (const SceneElement& e : elements) {
      if (e.line_num < 1 || static_cast<size_t>(e.line_num) > lines) continue;
      size_t l = static_cast<size_t>(e.line_num);
      only[l] = ++count[l] == 1 ? &e : nullptr;
    }
  }

  // Whether line reads as exactly one element of this type and text.
  bool Is(size_t line, ElementType type, std::string_view text) const {
    return only[line] != nullptr && only[line]->type == type && only[line]->text == text;
  }

  // Whether line would add structure before the first scene, where every
  // other line is dropped: a heading, or nothing at all (a section, a
  // synopsis).
  bool MakesStructure(size_t line) const {
    return count[line] == 0 || (only[line] != nullptr && only[line]->type == ElementType::kSceneHeading);
  }
};

// Whether the one line of text reads as one element of this type and text.
bool ReadsAs(const FountainParser& parser, const std::string& text, ElementType type, std::string_view want) {
  SceneReading reading = parser.ReadInScene(text);
  return LineReading(reading.elements, 1).Is(1, type, want);
}

std::vector<std::string> SplitAtLineFeeds(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t end = text.find('\n', pos);
    out.emplace_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (end == std::string_view::npos) return out;
    pos = end + 1;
  }
}

// Action that reads back as action: inside a scene, a line the Fountain
// rules would take for a cue, heading, transition, centered text, lyric,
// section, synopsis, page break or forced action gets a "!"; before the
// first scene only a line that would add structure does. Action that
// already reads as action is returned unchanged.
std::string AsAction(const FountainParser& parser, const std::string& text, bool in_scene) {
  std::vector<std::string> lines = SplitAtLineFeeds(text);
  size_t n = lines.size();
  std::vector<std::string> want;
  for (const std::string& l : lines) want.emplace_back(base::TrimWhiteSpace(l));
  SceneReading reading = parser.ReadInScene(text);
  LineReading whole(reading.elements, n);
  bool all_read = true;
  for (size_t i = 0; i < n; ++i) {
    if (want[i].empty()) continue;
    if (!in_scene && whole.MakesStructure(i + 1)) lines[i] = ForceActionLine(lines[i]);
    all_read = all_read && whole.Is(i + 1, ElementType::kAction, want[i]);
  }
  if (!in_scene || all_read) return base::Join(lines, "\n");
  // Inside a scene, line by line. While every earlier line reads as action,
  // a line is read with no speaker, after a blank line or not, and only a
  // cue looks at the line under it. So each line is tried with its
  // neighbour alone, and forcing a line can change only the reading of the
  // line above it (a cue over it), which is then tried again; the work stays
  // linear in the paragraph's lines.
  auto misread = [&](size_t i) {
    bool after_blank = i == 0 || want[i - 1].empty();
    std::string window = after_blank ? "" : "!.\n";
    window += lines[i];
    if (i + 1 < n) window += "\n" + lines[i + 1];
    size_t at = after_blank ? 1 : 2;
    SceneReading read = parser.ReadInScene(window);
    return !LineReading(read.elements, at).Is(at, ElementType::kAction, want[i]);
  };
  std::vector<bool> forced(n, false);
  for (size_t i = 0; i < n; ++i) {
    if (want[i].empty() || !misread(i)) continue;
    lines[i] = ForceActionLine(lines[i]);
    forced[i] = true;
    if (i > 0 && !forced[i - 1] && !want[i - 1].empty() && misread(i - 1)) {
      lines[i - 1] = ForceActionLine(lines[i - 1]);
      forced[i - 1] = true;
    }
  }
  return base::Join(lines, "\n");
}

// A cue that reads back as a cue over the line under it: as written when
// the cue rules take it, else forced with "@" when that is taken; one that
// neither form makes a cue (no speech under it, a scene ending) stays as
// written.
std::string AsCue(const FountainParser& parser, const std::string& cue, const std::string* next_line) {
  if (next_line == nullptr || cue.find('\n') != std::string::npos) return cue;
  auto reads = [&](const std::string& line) {
    std::vector<SceneElement> elements = parser.ReadInScene(line + "\n" + *next_line + "\n").elements;
    return !elements.empty() && elements[0].line_num == 1 && elements[0].type == ElementType::kCharacter;
  };
  if (reads(cue)) return cue;
  std::string forced = "@" + cue;
  return reads(forced) ? forced : cue;
}

// A transition that reads back as one: today's form ("CUT TO:") when the
// transition rules take it, else "> " and the upper-cased text as written,
// with no ":" added ("> FADE OUT."), when that is taken.
std::string AsTransition(const FountainParser& parser, const std::string& written, const std::string& upper) {
  if (written.find('\n') != std::string::npos) return written;
  if (ReadsAs(parser, written, ElementType::kTransition, written)) return written;
  std::string forced = "> " + upper;
  return ReadsAs(parser, forced, ElementType::kTransition, upper) ? forced : written;
}

// Whether the later paragraph follows the earlier one without a blank line:
// inside one speech.
bool Adjacent(const std::string& earlier, const std::string& later) {
  return (earlier == "Character" && later == "Dialogue") || (earlier == "Character" && later == "Parenthetical") ||
         (earlier == "Dialogue" && later == "Dialogue") || (earlier == "Dialogue" && later == "Parenthetical") ||
         (earlier == "Parenthetical" && later == "Dialogue") ||
         (earlier == "Parenthetical" && later == "Parenthetical");
}

// The type a paragraph states for the reader, kUnknown for those whose
// Fountain form reads back as their type on its own.
ElementType statedType(const std::string& type) {
  if (type == "Character") return ElementType::kCharacter;
  if (type == "Dialogue") return ElementType::kDialogue;
  if (type == "Parenthetical") return ElementType::kParenthetical;
  return ElementType::kUnknown;
}

}  // namespace

base::Result<std::string> ConvertFDXToFountain(std::string_view bytes, StatedLineTypes* stated) {
  pugi::xml_document doc;
  if (base::Error err = ParseUntrustedXML(bytes, &doc)) return base::Errorf("failed to parse FDX XML: %w", err);
  pugi::xml_node root = doc.document_element();
  if (!root) return base::Error::New("invalid FDX: missing <FinalDraft> root element");
  if (std::strcmp(root.name(), "FinalDraft") != 0) {
    return base::Errorf("failed to parse FDX XML: %w",
                        base::Errorf("expected element type <FinalDraft> but have <%s>", root.name()));
  }
  std::vector<Paragraph> paragraphs;
  for (pugi::xml_node content = root.child("Content"); content; content = content.next_sibling("Content")) {
    for (pugi::xml_node p = content.child("Paragraph"); p; p = p.next_sibling("Paragraph")) Collect(p, paragraphs);
  }
  std::vector<const Paragraph*> kept;
  std::vector<std::string> fountain;
  for (const Paragraph& p : paragraphs) {
    if (p.text.empty() && p.type != "Page Break") continue;
    kept.push_back(&p);
    fountain.push_back(Convert(p));
  }
  // The Fountain rules read a line by its look and its neighbours, not by
  // the type the file states: action, cues and transitions that would read
  // as something else get Fountain's forcing marks. Before the first
  // heading lines are dropped whatever they look like, so there only action
  // that would add structure is forced. Speech and parentheticals are never
  // changed, so a cue can be tried against the line under it.
  FountainParser parser;
  bool in_scene = false;
  for (size_t i = 0; i < kept.size(); ++i) {
    const std::string& type = kept[i]->type;
    if (type == "Scene Heading") in_scene = true;
    if (type == "Action") {
      fountain[i] = AsAction(parser, fountain[i], in_scene);
    } else if (!in_scene) {
      continue;
    } else if (type == "Character") {
      std::string next;
      bool speech = i + 1 < kept.size() && Adjacent(type, kept[i + 1]->type);
      if (speech) next = SplitAtLineFeeds(fountain[i + 1])[0];
      fountain[i] = AsCue(parser, fountain[i], speech ? &next : nullptr);
    } else if (type == "Transition") {
      fountain[i] = AsTransition(parser, fountain[i], ToUpper(kept[i]->text));
    }
  }
  std::string out;
  if (stated) stated->assign(1, ElementType::kUnknown);
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0 && !Adjacent(kept[i - 1]->type, kept[i]->type)) {
      out.push_back('\n');
      if (stated) stated->push_back(ElementType::kUnknown);
    }
    out += fountain[i];
    out.push_back('\n');
    if (stated) {
      size_t lines = 1 + static_cast<size_t>(std::count(fountain[i].begin(), fountain[i].end(), '\n'));
      stated->insert(stated->end(), lines, statedType(kept[i]->type));
    }
  }
  return out;
}

}  // namespace tools::parser
