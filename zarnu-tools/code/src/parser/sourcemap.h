// The scene source map of an import: for every scene its identifier, the
// line and text of its heading and the ranges of lines the parser assigned
// to it, built from the parsed screenplay and the exact Fountain bytes that
// were parsed, and held against both and the projection before it is
// returned. Stateless; safe from several threads.
#ifndef TOOLS_PARSER_SOURCEMAP_H_
#define TOOLS_PARSER_SOURCEMAP_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/story/screenplay_view.h"
#include "zarnu-tools/code/src/parser/screenplay.h"

namespace tools::parser {

// The map of the screenplay parsed from fountain; scene_ids maps each scene
// index (decimal) to its identifier. Errors: "scene source proof requires
// the exact Fountain bytes parsed", "scene source proof has invalid heading
// position at scene %d", "scene source proof lacks a resolved ID for scene
// %d", "scene %d: scene source proof lacks parsed heading membership",
// "scene source proof: %w".
base::Result<tolq::SceneSourceMap> BuildSceneSourceMap(const ParsedScreenplay& screenplay, std::string_view fountain,
                                                       const std::map<std::string, std::string>& scene_ids,
                                                       const tolq::Story& story);

// The ascending runs of the scene's element lines and its last line.
base::Result<std::vector<tolq::SceneLineRange>> ParsedContentRanges(const ParsedScene& scene, int64_t* end_line);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_SOURCEMAP_H_
