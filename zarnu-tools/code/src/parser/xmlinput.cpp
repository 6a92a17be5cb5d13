#include "zarnu-tools/code/src/parser/xmlinput.h"

#include <cstdint>

#include "base/format.h"
#include "base/utf8.h"

namespace tools::parser {
namespace {

// The parse leaves references undecoded (no parse_escapes) so that this
// file decides which ones exist; it keeps character data that is only
// white space, since a run of one blank between two styled runs is text;
// and it reads the input as a fragment, so that text and elements beside
// the root are seen (and refused) rather than dropped.
constexpr unsigned kParseFlags =
    (pugi::parse_default & ~pugi::parse_escapes & ~pugi::parse_doctype) | pugi::parse_ws_pcdata | pugi::parse_fragment;

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':';
}

bool AllowedXMLChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes the references of raw into *out; false (with *why) on a reference
// that XML does not define or a bare "&".
bool DecodeReferences(std::string_view raw, std::string* out, std::string* why) {
  out->clear();
  out->reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (c != '&') {
      out->push_back(c);
      ++i;
      continue;
    }
    size_t semi = raw.find(';', i + 1);
    size_t j = i + 1;
    if (j < raw.size() && raw[j] == '#') ++j;
    while (j < raw.size() && IsNameChar(raw[j])) ++j;
    if (semi == std::string_view::npos || semi != j || j == i + 1) {
      *why = "invalid character entity & (no semicolon)";
      return false;
    }
    std::string_view name = raw.substr(i + 1, semi - i - 1);
    if (name == "amp") {
      out->push_back('&');
    } else if (name == "lt") {
      out->push_back('<');
    } else if (name == "gt") {
      out->push_back('>');
    } else if (name == "quot") {
      out->push_back('"');
    } else if (name == "apos") {
      out->push_back('\'');
    } else if (name.size() >= 2 && name[0] == '#') {
      bool hex = name[1] == 'x';
      std::string_view digits = name.substr(hex ? 2 : 1);
      uint32_t value = 0;
      bool ok = !digits.empty() && digits.size() <= 8;
      for (char d : digits) {
        uint32_t v;
        if (d >= '0' && d <= '9') {
          v = static_cast<uint32_t>(d - '0');
        } else if (hex && d >= 'a' && d <= 'f') {
          v = static_cast<uint32_t>(d - 'a' + 10);
        } else if (hex && d >= 'A' && d <= 'F') {
          v = static_cast<uint32_t>(d - 'A' + 10);
        } else {
          ok = false;
          break;
        }
        value = value * (hex ? 16 : 10) + v;
      }
      if (!ok || !AllowedXMLChar(value)) {
        *why = base::Sprintf("invalid character entity &%s;", name);
        return false;
      }
      base::AppendRune(*out, static_cast<char32_t>(value));
    } else {
      *why = base::Sprintf("invalid character entity &%s;", name);
      return false;
    }
    i = semi + 1;
  }
  return true;
}

// Checks every reference under root (text and attribute values). The walk
// is iterative, so no nesting depth can exhaust the call stack.
base::Error CheckReferences(const pugi::xml_node& root) {
  std::string decoded;
  std::string why;
  pugi::xml_node node = root;
  while (node) {
    if (node.type() == pugi::node_pcdata) {
      if (!DecodeReferences(node.value(), &decoded, &why)) return base::Error::New(why);
    } else if (node.type() == pugi::node_element) {
      for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        if (!DecodeReferences(a.value(), &decoded, &why)) return base::Error::New(why);
      }
    }
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && node != root && !node.next_sibling()) node = node.parent();
    if (!node || node == root) break;
    node = node.next_sibling();
  }
  return {};
}

}  // namespace

base::Error TooLargeXML(size_t size) {
  return base::Errorf("input of %d bytes is larger than the %d bytes (32 MiB) accepted", size, kMaxXMLBytes);
}

base::Error ParseUntrustedXML(std::string_view bytes, pugi::xml_document* doc, size_t limit) {
  if (bytes.size() > limit) return TooLargeXML(bytes.size());
  pugi::xml_parse_result result;
  try {
    result = doc->load_buffer(bytes.data(), bytes.size(), kParseFlags, pugi::encoding_utf8);
  } catch (const std::exception& e) {
    return base::Errorf("XML reader failed: %s", e.what());
  }
  if (!result) {
    return base::Errorf("XML syntax error at byte %d: %s", static_cast<int64_t>(result.offset), result.description());
  }
  int roots = 0;
  for (pugi::xml_node child = doc->first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) {
      ++roots;
    } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      std::string_view v = child.value();
      if (v.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        return base::Error::New("XML syntax error: character data outside the root element");
      }
    }
  }
  if (roots > 1) return base::Error::New("XML syntax error: more than one root element");
  if (roots == 1) return CheckReferences(doc->document_element());
  return {};
}

std::string OwnCharacterData(const pugi::xml_node& node) {
  std::string out;
  std::string decoded;
  std::string why;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata) {
      // ParseUntrustedXML has checked every reference already.
      if (DecodeReferences(child.value(), &decoded, &why)) out += decoded;
    } else if (child.type() == pugi::node_cdata) {
      out += child.value();
    }
  }
  return out;
}

std::string AttributeText(const pugi::xml_node& node, const char* name) {
  std::string decoded;
  std::string why;
  if (!DecodeReferences(node.attribute(name).value(), &decoded, &why)) return {};
  return decoded;
}

}  // namespace tools::parser
