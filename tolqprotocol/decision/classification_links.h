// The typed links of a non-person refusal: an entity appearance extracted
// as a character that is no person is refused together with the object or
// location appearances that cover the same text. A link is source-backed
// when the linked record is a valid object appearance (or, when there is no
// object appearance of that ID, a valid location appearance) of the same
// scene and screenplay text, not itself refused, on the same line with an
// overlapping byte range, whose spans pass the scene-source evidence check.
// The entity verdict refuses a link that is not; the pending-extraction
// reader offers only the links that are.
//
// Pure over the files it is given; a check made by
// preparedSceneEvidenceCheck prepares the evidence once and belongs to one
// caller at a time.
//
//   tolq::SceneEvidenceCheck check = tolq::preparedSceneEvidenceCheck(files);
//   for (const std::string& id : candidates)
//     if (tolq::validEntityClassificationLinkEvidence(files, entity, id, check)) offers.push_back(id);
#ifndef TOLQPROTOCOL_DECISION_CLASSIFICATION_LINKS_H_
#define TOLQPROTOCOL_DECISION_CLASSIFICATION_LINKS_H_

#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/ledger/source_span.h"

namespace tolq {

// The scene-source evidence check of spans cited in a scene: (scene ID,
// source hash, spans) -> error.
using SceneEvidenceCheck = std::function<base::Error(std::string_view scene_id, std::string_view source_hash,
                                                     const std::vector<SourceSpan>& spans)>;

// validateSceneSourceEvidenceFiles over files, the evidence prepared once
// on the first call and reused (a failed preparation is the answer of every
// call). files must outlive the check and stay unchanged.
SceneEvidenceCheck preparedSceneEvidenceCheck(const StoryFileMap& files);

// Whether linked_id names a source-backed classification of entity among
// files (the rule above), its spans checked by check.
bool validEntityClassificationLinkEvidence(const StoryFileMap& files, const EntityAppearance& entity,
                                           std::string_view linked_id, const SceneEvidenceCheck& check);

// The same with validateSceneSourceEvidenceFiles, prepared on each call.
bool validEntityClassificationLinkEvidence(const StoryFileMap& files, const EntityAppearance& entity,
                                           std::string_view linked_id);

}  // namespace tolq

#endif  // TOLQPROTOCOL_DECISION_CLASSIFICATION_LINKS_H_
