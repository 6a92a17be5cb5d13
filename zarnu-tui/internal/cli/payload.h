// Reading the JSON that zarnu-tools prints: cutting the log text in front of
// a JSON object, decoding the object strictly into tolq::JsonObject (the
// library's generic value), and the path readers with which the analysis
// parsers (analysis_parse.h) walk it. A path is a list of member names; a
// reader that misses on its way (a missing member, a value that is not an
// object where the path goes on, a final value of another kind) gives its
// empty result, never an error. Strings are trimmed of White_Space and
// dropped when empty. Pure functions; safe from several threads.
//
//   base::Result<tolq::JsonObject> doc = cli::decodePayload(output);
//   std::string stakes = cli::nestedString(*doc, {"analysis", "narrative", "stakes"});
#ifndef ZARNU_TUI_INTERNAL_CLI_PAYLOAD_H_
#define ZARNU_TUI_INTERNAL_CLI_PAYLOAD_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/story/json_value.h"

namespace tui::cli {

// A list of member names, outermost first.
using JsonPath = std::vector<std::string_view>;

// The bytes trimmed of white space, and from the first "{" on when they do
// not begin with one; the input unchanged when only white space; trimmed
// when there is no "{". Text after the object stays.
std::string_view extractJSONPayload(std::string_view bytes);

// extractJSONPayload, then one JSON object decoded strictly (one value,
// nothing after it, no repeated member, valid UTF-8); the JSON reader's
// error otherwise.
base::Result<tolq::JsonObject> decodePayload(std::string_view bytes);

// The string at the end of path, trimmed; numbers, booleans, null, objects
// and lists give "".
std::string nestedString(const tolq::JsonObject& root, const JsonPath& path);
// The strings of the list at path, trimmed, empty ones dropped; other
// elements skipped.
std::vector<std::string> nestedStringList(const tolq::JsonObject& root, const JsonPath& path);
// The "name" strings of the objects of the list at path.
std::vector<std::string> nestedNameList(const tolq::JsonObject& root, const JsonPath& path);
// The objects of the list at path, in order; they point into root.
std::vector<const tolq::JsonObject*> nestedObjectList(const tolq::JsonObject& root, const JsonPath& path);
// The string member of each object of the list at path.
std::vector<std::string> nestedObjectFieldList(const tolq::JsonObject& root, const JsonPath& path,
                                               std::string_view member);
// For each object of the list at path: first + separator + second when both
// string members are there, the one that is there alone, nothing when
// neither is.
std::vector<std::string> nestedObjectPairList(const tolq::JsonObject& root, const JsonPath& path,
                                              std::string_view first, std::string_view second,
                                              std::string_view separator);
// The items of a text separated by ";" or "," (a run of separators counts
// as one), each trimmed, empty ones dropped.
std::vector<std::string> splitDelimitedString(std::string_view text);

}  // namespace tui::cli

#endif  // ZARNU_TUI_INTERNAL_CLI_PAYLOAD_H_
