// Reading untrusted XML for the screenplay converters: a size cap, no DTD
// processing and no entities beyond the five XML defines and character
// references (an undefined one such as "&nbsp;" is malformed XML), exactly
// one root element. Character data comes back decoded. Stateless and safe
// from several threads.
#ifndef TOOLS_PARSER_XMLINPUT_H_
#define TOOLS_PARSER_XMLINPUT_H_

#include <cstddef>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tools::parser {

// The largest XML source accepted: 32 MiB.
inline constexpr size_t kMaxXMLBytes = 32u << 20;

// Parses bytes into *doc; refuses input over limit bytes, malformed XML and
// anything but a single root element. Messages read "XML syntax error at
// byte 12: ..." and the like; the caller adds its own context.
base::Error ParseUntrustedXML(std::string_view bytes, pugi::xml_document* doc, size_t limit = kMaxXMLBytes);

// The refusal of an input of size bytes over kMaxXMLBytes.
base::Error TooLargeXML(size_t size);

// The node's own character data (its text and CDATA children, not the text
// of nested elements), with references decoded.
std::string OwnCharacterData(const pugi::xml_node& node);

// The value of the node's attribute name with references decoded; empty
// when it has none.
std::string AttributeText(const pugi::xml_node& node, const char* name);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_XMLINPUT_H_
