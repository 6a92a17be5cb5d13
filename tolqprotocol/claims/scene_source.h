// SceneSourceMap ties each scene to its lines of the screenplay text
// (story/scene-source.json, kind "story/scene-source", a derived singleton):
// its heading line, its last line and the line ranges that hold its content.
// The prepared evidence built from a set of story files checks any number of
// claims against the current screenplay bytes.
//
// Files are a map from package-relative path ("/" separators) to bytes: the
// files of a draft or of a committed read. Nothing here reads the disk.
// Plain values; a prepared evidence is used by one caller at a time.
//
//   base::Result<std::shared_ptr<tolq::PreparedSceneSourceEvidence>> ev =
//       tolq::prepareSceneSourceEvidence(files);
//   if (!ev.ok()) return ev.error();
//   if (base::Error err = tolq::checkClaim(ev->get(), scene, hash, spans)) return err;
#ifndef TOLQPROTOCOL_CLAIMS_SCENE_SOURCE_H_
#define TOLQPROTOCOL_CLAIMS_SCENE_SOURCE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/ledger/source_span.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

struct Story;

inline constexpr std::string_view kSceneSourceSchema = "tolq.scene-source.v1";
inline constexpr std::string_view kSceneSourcePath = "story/scene-source.json";
inline constexpr std::string_view kFountainPath = "text.fountain";

// Inclusive line range of a scene's content.
struct SceneLineRange {
  int64_t start_line = 0;  // "startLine"
  int64_t end_line = 0;    // "endLine"

  static const jsonx::RecordDesc& JsonFields();
};

// One scene of the map.
struct SceneSourceEntry {
  std::string scene_id;                        // "sceneId"
  int64_t heading_line = 0;                    // "headingLine"
  int64_t end_line = 0;                        // "endLine": inclusive
  std::string heading_text;                    // "headingText": the heading line as cut
  std::vector<SceneLineRange> content_ranges;  // "contentRanges"

  static const jsonx::RecordDesc& JsonFields();
};

struct SceneSourceMap {
  std::string schema_version;                           // "schemaVersion": "tolq.scene-source.v1"
  std::string source_hash;                              // "sourceHash": digest of text.fountain
  std::optional<std::vector<SceneSourceEntry>> scenes;  // "scenes": present, [] allowed

  static const jsonx::RecordDesc& JsonFields();

  // The map's own rules: schema, digest form and a present scene list, then
  // each entry's identity and ordering, its content bounds and its ranges.
  base::Error Validate() const;

  // Validate, then agreement with the screenplay bytes (digest, headings)
  // and with the projection (scene count, indexes, first text lines).
  base::Error ValidateAgainst(std::string_view source, const Story* projection) const;
};

// Every span's line lies in a content range of the first entry for scene_id.
base::Error checkSceneMembership(const SceneSourceMap& map, std::string_view scene_id,
                                 const std::vector<SourceSpan>& spans);

// Agreement of the map with the story index and the scene documents.
base::Error validateSceneSourcePackageFiles(const StoryFileMap& files, const Story& projection,
                                            const SceneSourceMap& map);

// The validated evidence of one file map.
struct PreparedSceneSourceEvidence {
  std::string source_hash;              // digest of the text.fountain bytes
  std::string source;                   // those bytes (lines point into it)
  std::vector<std::string_view> lines;  // one empty line when source is empty
  SceneSourceMap proof;                 // the decoded, validated map
  // Scene → events placed in it; filled on first use by the grounding check.
  std::optional<std::map<std::string, std::set<std::string>, std::less<>>> scene_events;

  PreparedSceneSourceEvidence() = default;
  PreparedSceneSourceEvidence(const PreparedSceneSourceEvidence&) = delete;
  PreparedSceneSourceEvidence& operator=(const PreparedSceneSourceEvidence&) = delete;
};

// Decodes and checks what a verdict on a claim needs: the map, the
// projection, the package files and the map against the screenplay bytes.
// Counts one scene-source preparation (cost kind 5).
base::Result<std::shared_ptr<PreparedSceneSourceEvidence>> prepareSceneSourceEvidence(const StoryFileMap& files);

// One claim's citation against prepared evidence (null is refused): its
// source hash, its spans and their membership in the scene.
base::Error checkClaim(const PreparedSceneSourceEvidence* evidence, std::string_view scene_id,
                       std::string_view source_hash, const std::vector<SourceSpan>& spans);

// prepareSceneSourceEvidence then checkClaim, without caching.
base::Error validateSceneSourceEvidenceFiles(const StoryFileMap& files, std::string_view scene_id,
                                             std::string_view source_hash, const std::vector<SourceSpan>& spans);

}  // namespace tolq

#endif  // TOLQPROTOCOL_CLAIMS_SCENE_SOURCE_H_
