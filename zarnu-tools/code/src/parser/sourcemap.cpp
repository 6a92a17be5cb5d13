/*
 * Ties every scene of a parse to the Fountain lines it came from. BuildSceneSourceMap first proves
 * that the text is the one parsed, then takes each scene's line runs from ParsedContentRanges and
 * its identifier from the caller's table, and at last validates the finished map against the text
 * and the story. The first failure ends the build, so a partial map is never returned.
 */
#include "zarnu-tools/code/src/parser/sourcemap.h"

#include <algorithm>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/ids.h"

namespace tools::parser {

base::Result<std::vector<tolq::SceneLineRange>> ParsedContentRanges(const ParsedScene& scene, int64_t* end_line) {
  std::vector<int64_t> lines;
  for (const SceneElement& el : scene.elements) {
    if (el.line_num > 0) lines.push_back(el.line_num);
  }
  std::sort(lines.begin(), lines.end());
  // Several elements may share a line, such as speech with an inline parenthetical; a repeated
  // number would fail the "+ 1" test below and start a second range for the same line.
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  // The heading must be the scene's lowest line. *end_line is left unwritten when this fails.
  if (lines.empty() || lines.front() != scene.heading_line) {
    return base::Errorf("scene source proof lacks parsed heading membership");
  }
  std::vector<tolq::SceneLineRange> ranges;
  for (int64_t n : lines) {
    if (!ranges.empty() && n == ranges.back().end_line + 1) {
      ranges.back().end_line = n;
    } else {
      ranges.push_back({n, n});
    }
  }
  *end_line = lines.back();
  return ranges;
}

base::Result<tolq::SceneSourceMap> BuildSceneSourceMap(const ParsedScreenplay& sp, std::string_view fountain,
                                                       const std::map<std::string, std::string>& scene_ids,
                                                       const tolq::Story& story) {
  // Line numbers mean nothing against other bytes, so the digest is compared before any line is
  // looked up.
  if (!base::ValidUTF8(fountain) || sp.parsed_source_hash.empty() ||
      tolq::SourceDigest(fountain) != sp.parsed_source_hash) {
    return base::Errorf("scene source proof requires the exact Fountain bytes parsed");
  }
  std::vector<std::string_view> lines = tolq::sourceLines(fountain);
  int64_t count = static_cast<int64_t>(lines.size());
  tolq::SceneSourceMap map;
  map.schema_version = "tolq.scene-source.v1";
  map.source_hash = sp.parsed_source_hash;
  map.scenes.emplace();
  for (size_t i = 0; i < sp.scenes.size(); ++i) {
    const ParsedScene& scene = sp.scenes[i];
    const int64_t n = static_cast<int64_t>(i);
    // The index must equal the position because scene_ids is keyed by it, and the line bounds keep
    // the lookup of the heading text below inside lines.
    if (scene.index != n || scene.heading_line < 1 || scene.heading_line > count) {
      return base::Errorf("scene source proof has invalid heading position at scene %d", n);
    }
    auto id = scene_ids.find(std::to_string(i));
    if (id == scene_ids.end() || !tolq::ValidateSceneID(id->second)) {
      return base::Errorf("scene source proof lacks a resolved ID for scene %d", n);
    }
    int64_t end_line = 0;
    base::Result<std::vector<tolq::SceneLineRange>> ranges = ParsedContentRanges(scene, &end_line);
    if (!ranges.ok()) return base::Errorf("scene %d: %w", n, ranges.error());
    tolq::SceneSourceEntry e;
    e.scene_id = id->second;
    e.heading_line = scene.heading_line;
    e.end_line = end_line;
    e.heading_text = std::string(lines[scene.heading_line - 1]);
    e.content_ranges = std::move(*ranges);
    map.scenes->push_back(std::move(e));
  }
  if (base::Error err = map.ValidateAgainst(fountain, &story)) return base::Errorf("scene source proof: %w", err);
  return map;
}

}  // namespace tools::parser
