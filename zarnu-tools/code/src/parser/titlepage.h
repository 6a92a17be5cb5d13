// The title and the title page at the head of a Fountain text: "Key: value"
// lines up to the first blank line, a value continuing on lines indented by
// a tab or three spaces. Both functions take the text after boneyards and
// notes are blanked. Stateless and safe from several threads.
//
//   ExtractTitle("Title: *My* _Story_\n\nINT. X\n");    // "My Story"
//   ExtractTitlePage("Title: X\nContact info: 555\n");  // {"contactInfo": "555"}
#ifndef TOOLS_PARSER_TITLEPAGE_H_
#define TOOLS_PARSER_TITLEPAGE_H_

#include <map>
#include <string>
#include <string_view>

namespace tools::parser {

// The title from the "Title:" line (or the indented lines under it), with
// emphasis markers stripped; "Untitled" when there is none before the first
// blank line.
std::string ExtractTitle(std::string_view text);

// Every other title-page entry under its camelKey; empty when there are
// none. The title is never part of it. A line without ":" or a scene
// heading ends the page.
std::map<std::string, std::string> ExtractTitlePage(std::string_view text);

// The key of a title-page label: words lower-cased, every word after the
// first with its first character upper-cased, joined ("Contact info" gives
// "contactInfo").
std::string CamelKey(std::string_view label);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_TITLEPAGE_H_
