// The text rules every screenplay reader here shares, beside base's white
// space (base::IsWhiteSpace, base::TrimWhiteSpace: the White_Space set,
// U+0085 and U+00A0 included): trimming on the left, simple upper- and
// lower-case mapping, letter classes from the Unicode categories, words
// (maximal runs of non-white-space characters) and the repair of ill-formed
// UTF-8. Stateless and safe from several threads.
//
//   base::TrimWhiteSpace("\u00a0 JOHN \r");        // "JOHN"
//   tools::parser::TrimLeftSpace("\u00a0 JOHN ");  // "JOHN "
//   tools::parser::ToUpper("McClane");             // "MCCLANE"
//   tools::parser::CountWords("two  words");       // 2
#ifndef TOOLS_PARSER_UNICODE_H_
#define TOOLS_PARSER_UNICODE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tools::parser {

// Whether c is a letter (any L category).
bool IsLetter(char32_t c);
// Whether c is an upper-case letter (category Lu).
bool IsUpper(char32_t c);
// Whether c is a lower-case letter (category Ll).
bool IsLower(char32_t c);
// Whether c is a decimal digit (category Nd).
bool IsDigit(char32_t c);

// Whether c is white space to the patterns' \s: tab, line feed, form feed,
// carriage return or space (not vertical tab). The hand-written matchers
// that stand in for patterns use it.
inline bool IsPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// base::TrimWhiteSpace(s), answered at once for the common text that
// begins and ends with an ASCII byte other than white space.
std::string_view Trim(std::string_view s);

// s without leading white space (base::IsWhiteSpace).
std::string_view TrimLeftSpace(std::string_view s);

// s with every character mapped to its simple upper case; bytes that are not
// well-formed UTF-8 are copied unchanged.
std::string ToUpper(std::string_view s);
// As ToUpper, to the simple lower case.
std::string ToLower(std::string_view s);
// Whether s equals ToUpper(s).
bool IsUpperInvariant(std::string_view s);

// The words of s: the pieces between runs of white space.
std::vector<std::string_view> Fields(std::string_view s);
// The number of words of s.
size_t CountWords(std::string_view s);
// The number of code points of s (each ill-formed byte counts as one).
size_t CountCodePoints(std::string_view s);

// s with every maximal run of bytes that are not well-formed UTF-8 replaced
// by one U+FFFD.
std::string ToValidUTF8(std::string_view s);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_UNICODE_H_
