#include "zarnu-tools/code/src/parser/fdx.h"

#include <cstring>
#include <vector>

#include "base/utf8.h"
#include "base/format.h"
#include "zarnu-tools/code/src/parser/heading.h"
#include "zarnu-tools/code/src/parser/unicode.h"
#include "zarnu-tools/code/src/parser/xmlinput.h"

namespace tools::parser {
namespace {

// One paragraph to convert, in document order.
struct Paragraph {
  std::string type;  // trimmed
  std::string text;  // the style runs joined, CRLF made LF, trimmed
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

// Whether the later paragraph follows the earlier one without a blank line:
// inside one speech.
bool Adjacent(const std::string& earlier, const std::string& later) {
  return (earlier == "Character" && later == "Dialogue") || (earlier == "Character" && later == "Parenthetical") ||
         (earlier == "Dialogue" && later == "Dialogue") || (earlier == "Dialogue" && later == "Parenthetical") ||
         (earlier == "Parenthetical" && later == "Dialogue") ||
         (earlier == "Parenthetical" && later == "Parenthetical");
}

}  // namespace

base::Result<std::string> ConvertFDXToFountain(std::string_view bytes) {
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
  std::string out;
  const Paragraph* previous = nullptr;
  for (const Paragraph& p : paragraphs) {
    if (p.text.empty() && p.type != "Page Break") continue;
    if (previous && !Adjacent(previous->type, p.type)) out.push_back('\n');
    out += Convert(p);
    out.push_back('\n');
    previous = &p;
  }
  return out;
}

}  // namespace tools::parser
