/*
 * Hashes the inputs of an analysis into a fingerprint and writes that fingerprint, with the inputs
 * behind it, into the answer's JSON. Both Compute methods feed SHA-256 one labelled line per
 * input, so changing a label, a separator or the order changes the digest of unchanged inputs.
 * BuildInputFingerprint gathers a scene's inputs with the help of the analysis store, and the two
 * merge functions fill an envelope and pass it to the shared mergeInto. The merges do not call
 * Compute.
 */
#include "zarnu-tools/code/src/bot/fingerprint.h"

#include "base/encoding.h"
#include "base/format.h"
#include "base/sha256.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"

namespace tools::bot {

std::string HashText(std::string_view text) { return base::DigestText(text); }

std::string InputFingerprint::Compute() const {
  base::Sha256 h;
  h.Update("scene_text:" + scene_text_sha256 + "\n");
  h.Update("prompt:" + prompt.id + "/" + prompt.version + "/" + prompt.hash + "\n");
  // Prior scenes are hashed in list order, so swapping two of them gives another digest.
  for (const PriorSceneRef& p : prior_scenes) h.Update("prior:" + p.scene_id + "=" + p.fingerprint + "\n");
  // A story_data that is present but empty still adds the line "story_data:=", so it hashes
  // differently from an absent one.
  if (story_data) h.Update("story_data:" + story_data->change_id + "=" + story_data->sha256 + "\n");
  base::Sha256Digest d = h.Final();
  return "sha256:" + base::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string EntityInputFingerprint::Compute() const {
  base::Sha256 h;
  h.Update("context:" + context_sha256 + "\n");
  h.Update("prompt:" + prompt.id + "/" + prompt.version + "/" + prompt.hash + "\n");
  for (const EvidenceScene& e : evidence_scenes) h.Update("evidence:" + e.scene_id + "=" + e.fingerprint + "\n");
  base::Sha256Digest d = h.Final();
  return "sha256:" + base::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

InputFingerprint BuildInputFingerprint(const std::string& root, std::string_view scene_text,
                                       const std::vector<std::string>& prior_scene_ids, const std::string& prompt_id,
                                       const std::string& prompt_version, const std::string& prompt_hash) {
  InputFingerprint in;
  in.scene_text_sha256 = HashText(scene_text);
  in.prompt = {prompt_id, prompt_version, prompt_hash};
  // The results are parallel to prior_scene_ids, and the loop below pairs the two by index.
  const std::vector<std::shared_ptr<const StoredAnalysis>> read =
      ReadStoredAnalysesShared(root, "scene", prior_scene_ids);
  for (size_t i = 0; i < prior_scene_ids.size(); ++i) {
    const std::string& id = prior_scene_ids[i];
    const std::shared_ptr<const StoredAnalysis>& stored = read[i];
    // A scene with no recorded analysis is left out, while one recorded without an envelope stays
    // in with an empty fingerprint. Recording an analysis later therefore changes the digest of
    // the scenes that follow it.
    if (!stored->recorded) continue;
    PriorSceneRef ref{id, ""};
    std::shared_ptr<const std::optional<AnalysisProvenance>> envelope = stored->SharedSceneEnvelope();
    if (*envelope) ref.fingerprint = (*envelope)->fingerprint;
    in.prior_scenes.push_back(std::move(ref));
  }
  return in;
}

namespace {

template <class Provenance>
std::optional<JSONMap> mergeInto(std::string_view answer, const Provenance& provenance) {
  if (answer.empty()) return std::nullopt;
  std::optional<JSONMap> doc;
  // A true value from Unmarshal means failure; the second test catches an answer that parses but
  // leaves no object, such as null.
  if (jsonx::Unmarshal(answer, &doc) || !doc) return std::nullopt;
  base::Result<std::string> envelope = jsonx::Marshal(provenance);
  if (!envelope.ok()) return std::nullopt;
  (*doc)["_provenance"] = jsonx::RawValue{std::move(*envelope)};
  return doc;
}

}  // namespace

std::optional<JSONMap> MergeProvenanceInto(std::string_view answer, const std::string& scene_text_sha256,
                                           const std::string& prompt_id, const std::string& prompt_version,
                                           const std::string& prompt_hash,
                                           const std::vector<PriorSceneRef>& prior_scenes,
                                           const std::optional<tolq::AnalysisStoryData>& story_data,
                                           const std::string& fingerprint, const std::optional<MadeBy>& made_by) {
  AnalysisProvenance p;
  p.input.scene_text_sha256 = scene_text_sha256;
  p.input.prompt = {prompt_id, prompt_version, prompt_hash};
  p.input.prior_scenes = prior_scenes;
  p.input.story_data = story_data;
  p.fingerprint = fingerprint;
  p.made_by = made_by;
  return mergeInto(answer, p);
}

std::optional<JSONMap> MergeEntityProvenanceInto(std::string_view answer, const std::string& context_sha256,
                                                 const std::string& prompt_id, const std::string& prompt_version,
                                                 const std::string& prompt_hash,
                                                 const std::vector<EvidenceScene>& evidence_scenes,
                                                 const std::string& fingerprint, int64_t system_bytes,
                                                 int64_t user_bytes, int64_t schema_bytes,
                                                 const std::optional<MadeBy>& made_by) {
  EntityProvenance p;
  p.input.context_sha256 = context_sha256;
  p.input.prompt = {prompt_id, prompt_version, prompt_hash};
  p.input.evidence_scenes = evidence_scenes;
  p.fingerprint = fingerprint;
  // The sizes are recorded only: EntityInputFingerprint::Compute does not hash them, so they
  // cannot change the fingerprint by themselves.
  p.prompt_bytes = {system_bytes, user_bytes, schema_bytes};
  p.made_by = made_by;
  return mergeInto(answer, p);
}

}  // namespace tools::bot
