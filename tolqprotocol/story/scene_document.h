// SceneDocument holds one scene's heading (story/scene/<id>/scene.json, kind
// "story/scene", key prefix "scene_"). Which events the scene holds, and in
// which order, is recorded by a composition, not here.
//
// A plain value; safe to copy, and safe to read from several threads while
// no one changes it.
#ifndef TOLQPROTOCOL_STORY_SCENE_DOCUMENT_H_
#define TOLQPROTOCOL_STORY_SCENE_DOCUMENT_H_

#include <string>

#include "base/error.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

struct SceneDocument {
  std::string id;            // "id": a "scene_" identifier
  std::string slugline;      // "slugline": the scene heading as written; not empty
  std::string type;          // "type", omitted when empty: the interior or exterior marker
  std::string time_of_day;   // "timeOfDay", omitted when empty
  std::string scene_number;  // "sceneNumber", omitted when empty: the number as written
  std::string location_id;   // "locationId", omitted when empty: a "location_" identifier

  static const jsonx::RecordDesc& JsonFields();

  // The first failing rule, as an error wrapping ErrNotConform(): the id,
  // an empty slugline, then a location id that is set but not valid. Type,
  // time of day and scene number are not checked.
  base::Error Validate() const;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_SCENE_DOCUMENT_H_
