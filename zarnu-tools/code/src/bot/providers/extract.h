// Answer extraction: models wrap their JSON in reasoning blocks, code fences
// or prose; these functions pull the JSON text out. Pure functions; the
// reasoning-block pattern is compiled once.
//
//   ExtractJSONResponse("<think>hm</think>\n```json\n{\"a\":1}\n```");  // {"a":1}
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_EXTRACT_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_EXTRACT_H_

#include <string>
#include <string_view>

namespace tools::bot::providers {

// The JSON text of a model answer, or the text (reasoning removed) when no
// JSON is found.
std::string ExtractJSONResponse(std::string_view text);
// The text without "<think>...</think>" blocks, trimmed; unchanged when it
// holds no "<think>".
std::string StripThinkTags(std::string_view text);
// The trimmed content of the first code fence, or the text unchanged.
std::string ExtractFromCodeFences(std::string_view text);
// The first balanced JSON object of the text, or empty.
std::string ExtractFirstJSONObject(std::string_view text);

}  // namespace tools::bot::providers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_EXTRACT_H_
