/*
 * Decides whether an entity appearance and the object or location appearance it links to rest on
 * the same stretch of source. The linked record is found by its path, decoded and validated, cut
 * down to the fields needed, compared with the entity, and last put to a scene evidence check. The
 * caller can pass a check that prepares the evidence once for many links, or use the shorter
 * overload, which goes to the files on each call.
 */
#include "tolqprotocol/decision/classification_links.h"

#include <memory>
#include <optional>
#include <string>

#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/entity/object_appearance.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

// What a linked record contributes to the test.
struct LinkedClaim {
  std::string scene_id, source_hash, status;
  int64_t line_number = 0, start_byte = 0, end_byte = 0;
  std::vector<SourceSpan> spans;
};

// T must offer these fields, Validate() and Spans(). Validate runs only on a record that parsed; a
// failure of either gives nullopt, which the caller treats as no valid link.
template <class T>
std::optional<LinkedClaim> decodeLinked(const StoryBytes& bytes) {
  T rec;
  if (jsonx::Unmarshal(bytes.str(), &rec) || rec.Validate()) return std::nullopt;
  return LinkedClaim{rec.scene_id,   rec.source_hash, rec.status, rec.line_number,
                     rec.start_byte, rec.end_byte,    rec.Spans()};
}

}  // namespace

// The check keeps a reference to files, so the map must outlive it. Evidence is prepared on the
// first call and later changes to files are not picked up. Copies of the check share one state,
// which is filled without a lock, so first calls must not run at the same time.
SceneEvidenceCheck preparedSceneEvidenceCheck(const StoryFileMap& files) {
  struct Prepared {
    // Empty until the first call, then a success or a failure; a failed preparation is kept as
    // well and its error returned each time.
    std::optional<base::Result<std::shared_ptr<PreparedSceneSourceEvidence>>> evidence;
  };
  auto state = std::make_shared<Prepared>();
  return [state, &files](std::string_view scene_id, std::string_view source_hash,
                         const std::vector<SourceSpan>& spans) -> base::Error {
    if (!state->evidence.has_value()) state->evidence = prepareSceneSourceEvidence(files);
    if (!state->evidence->ok()) return state->evidence->error();
    return checkClaim(state->evidence->value().get(), scene_id, source_hash, spans);
  };
}

bool validEntityClassificationLinkEvidence(const StoryFileMap& files, const EntityAppearance& entity,
                                           std::string_view linked_id, const SceneEvidenceCheck& check) {
  const std::string id(linked_id);
  std::optional<LinkedClaim> linked;
  // An object file with this id settles the choice: if it does not decode, the location file is
  // not tried.
  if (auto object = files.find("story/object/appearance/" + id + ".json"); object != files.end()) {
    linked = decodeLinked<ObjectAppearance>(object->second);
  } else if (auto place = files.find("story/location/appearance/" + id + ".json"); place != files.end()) {
    linked = decodeLinked<LocationAppearance>(place->second);
  }
  if (!linked.has_value()) return false;
  if (linked->scene_id != entity.scene_id || linked->source_hash != entity.source_hash) return false;
  if (linked->status == "refused" || linked->line_number != entity.line_number) return false;
  // Two half-open ranges overlap when each starts before the other ends. 4 to 10 and 8 to 12 share
  // bytes 8 and 9; 0 to 4 and 4 to 10 only touch and are refused.
  if (!(linked->start_byte < entity.end_byte && entity.start_byte < linked->end_byte)) return false;
  // The check returns an error, hence the negation. It gets all spans of the linked record, not
  // those of the entity.
  return !check(linked->scene_id, linked->source_hash, linked->spans);
}

bool validEntityClassificationLinkEvidence(const StoryFileMap& files, const EntityAppearance& entity,
                                           std::string_view linked_id) {
  // The lambda borrows files only for the length of this call.
  return validEntityClassificationLinkEvidence(
      files, entity, linked_id,
      [&files](std::string_view scene_id, std::string_view source_hash, const std::vector<SourceSpan>& spans) {
        return validateSceneSourceEvidenceFiles(files, scene_id, source_hash, spans);
      });
}

}  // namespace tolq
