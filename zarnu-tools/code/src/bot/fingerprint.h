// Input fingerprints: one digest over everything an analysis read, stored in
// the document's "_provenance" so that later runs can tell, without a model,
// whether the analysis is still current. A scene's fingerprint covers its
// composed text, its prompt, the fingerprints of the earlier analyses it
// consumed and its stage-one story data; an entity's covers its whole user
// prompt, its prompt and the fingerprints of the scenes it is present in.
// None of these fails; all are safe from several threads.
//
//   InputFingerprint in = BuildInputFingerprint(root, text, prior_ids, id, version, hash);
//   in.story_data = record.story_data;
//   std::optional<JSONMap> doc = MergeProvenanceInto(answer, in.scene_text_sha256, ...,
//                                                    in.Compute(), MadeByProvider(provider));
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_FINGERPRINT_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_FINGERPRINT_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolqprotocol/jsonx/raw.h"
#include "zarnu-tools/code/src/bot/provenance.h"

namespace tools::bot {

// A JSON object member by member, each member kept as its JSON text; the
// encoder writes the members in key order.
using JSONMap = std::map<std::string, jsonx::RawValue>;

// "sha256:" and the 64 lowercase hex digits of SHA-256 over text's bytes.
std::string HashText(std::string_view text);

// The scene's input: HashText of scene_text, the prompt, and one reference
// per prior scene id (in order) that the package records an analysis of,
// with the fingerprint of its envelope (none without one). Story data is
// left absent for the caller.
InputFingerprint BuildInputFingerprint(const std::string& root, std::string_view scene_text,
                                       const std::vector<std::string>& prior_scene_ids, const std::string& prompt_id,
                                       const std::string& prompt_version, const std::string& prompt_hash);

// The answer object with "_provenance" set (replacing one it had) to a scene
// envelope of the given values; none when the answer is empty, not a JSON
// object, or null. The fingerprint is taken as given.
std::optional<JSONMap> MergeProvenanceInto(std::string_view answer, const std::string& scene_text_sha256,
                                           const std::string& prompt_id, const std::string& prompt_version,
                                           const std::string& prompt_hash,
                                           const std::vector<PriorSceneRef>& prior_scenes,
                                           const std::optional<tolq::AnalysisStoryData>& story_data,
                                           const std::string& fingerprint, const std::optional<MadeBy>& made_by);

// The same with a character or location envelope.
std::optional<JSONMap> MergeEntityProvenanceInto(std::string_view answer, const std::string& context_sha256,
                                                 const std::string& prompt_id, const std::string& prompt_version,
                                                 const std::string& prompt_hash,
                                                 const std::vector<EvidenceScene>& evidence_scenes,
                                                 const std::string& fingerprint, int64_t system_bytes,
                                                 int64_t user_bytes, int64_t schema_bytes,
                                                 const std::optional<MadeBy>& made_by);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_FINGERPRINT_H_
