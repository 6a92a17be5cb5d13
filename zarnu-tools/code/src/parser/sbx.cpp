/*
 * Converts SBX markup into Fountain text, which the caller can hand to the Fountain parser. The
 * input is size-checked, its bare ampersands are escaped, and it is wrapped in a root element
 * before the XML parse. Each top-level div is then written out in document order, with the digit
 * in its class choosing the letter case, punctuation and spacing.
 */
#include "zarnu-tools/code/src/parser/sbx.h"

#include <cstring>

#include "base/format.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/parser/unicode.h"
#include "zarnu-tools/code/src/parser/xmlinput.h"

namespace tools::parser {
namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether text[i] ("&") begins a reference.
bool BeginsReference(std::string_view text, size_t i) {
  size_t j = i + 1;
  if (j < text.size() && text[j] == '#') ++j;
  while (j < text.size() && IsAlnum(text[j])) ++j;
  // Checks form only, not whether the entity exists. "&amp;" passes, while in "R&D notes" the scan
  // stops at the space and the ampersand gets escaped.
  return j < text.size() && text[j] == ';' && j > i + 1;
}

// Each end is tested separately, so "(beat" gains only the closing mark.
std::string Wrap(std::string_view text, const char* open, const char* close) {
  std::string out;
  if (!text.starts_with(open)) out += open;
  out += text;
  if (!text.ends_with(close)) out += close;
  return out;
}

}  // namespace

std::string SBXSanitizeAmpersands(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && !BeginsReference(text, i)) {
      out += "&amp;";
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Joins the non-empty trimmed lines with single spaces, since a Fountain heading must fit on one
// line: "INT. BARN", a blank line and "- DAY" give "INT. BARN - DAY".
std::string SBXCollapseHeading(std::string_view text) {
  if (text.find_first_of("\r\n") == std::string_view::npos) return std::string(text);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t end = text.find('\n', pos);
    std::string_view piece = base::TrimWhiteSpace(text.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (!piece.empty()) {
      if (!out.empty()) out.push_back(' ');
      out.append(piece);
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return out;
}

base::Result<std::string> ConvertSBXToFountain(std::string_view bytes) {
  if (bytes.size() > kMaxXMLBytes) return base::Errorf("failed to parse SBX XML: %w", TooLargeXML(bytes.size()));
  // The cap applies to the source; escaping and the wrapper only add to it.
  std::string wrapped = "<root>" + SBXSanitizeAmpersands(bytes) + "</root>";
  pugi::xml_document doc;
  if (base::Error err = ParseUntrustedXML(wrapped, &doc, wrapped.size())) {
    return base::Errorf("failed to parse SBX XML: %w", err);
  }
  std::string out;
  for (pugi::xml_node div = doc.document_element().child("div"); div; div = div.next_sibling("div")) {
    std::string cls = AttributeText(div, "class");
    std::string_view c = cls;
    // The size test guards c[7], the character after the seven letters of "divtype". Other classes
    // are skipped.
    if (!c.starts_with("divtype") || c.size() == 7 || c[7] < '0' || c[7] > '6') continue;
    std::string data = OwnCharacterData(div);
    std::string_view text = base::TrimWhiteSpace(data);
    if (text.empty()) continue;
    switch (c[7]) {
      case '0':
        out += ToUpper(SBXCollapseHeading(text)) + "\n\n";
        break;
      case '1':
        break;
      case '2':
        out += std::string(text) + "\n\n";
        break;
      case '3':
        // A single newline keeps the next element attached, as a blank line would end the cue in
        // Fountain.
        out += ToUpper(text) + "\n";
        break;
      case '4':
        out += Wrap(text, "(", ")") + "\n";
        break;
      case '5':
        out += std::string(text) + "\n\n";
        break;
      case '6': {
        std::string upper = ToUpper(text);
        // "Cut to" and "Cut to:" both become "CUT TO:".
        out += upper.ends_with(":") ? upper + "\n\n" : upper + ":\n\n";
        break;
      }
    }
  }
  return out;
}

}  // namespace tools::parser
