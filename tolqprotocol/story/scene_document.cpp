/*
 * Lists the JSON members of a scene heading and checks its identifiers and slugline. Encoding does
 * not depend on Validate, so a document that breaks a rule can still be marshalled.
 */
#include "tolqprotocol/story/scene_document.h"

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

const jsonx::RecordDesc& SceneDocument::JsonFields() {
  // The id and slugline carry no omit flag and are written even when empty; the other four
  // disappear when empty.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &SceneDocument::id),
      jsonx::Field("slugline", &SceneDocument::slugline),
      jsonx::Field("type", &SceneDocument::type, jsonx::kOmitEmpty),
      jsonx::Field("timeOfDay", &SceneDocument::time_of_day, jsonx::kOmitEmpty),
      jsonx::Field("sceneNumber", &SceneDocument::scene_number, jsonx::kOmitEmpty),
      jsonx::Field("locationId", &SceneDocument::location_id, jsonx::kOmitEmpty),
  });
  return *d;
}

base::Error SceneDocument::Validate() const {
  if (!ValidateSceneID(id)) return Nonconform("scene document id %q is not a %s ULID", id, "scene_");
  if (slugline.empty()) return Nonconform("scene document slugline is required");
  // The location is optional: empty passes, while any other text must be a valid location
  // identifier.
  if (!location_id.empty() && !ValidateLocationID(location_id)) {
    return Nonconform("scene document locationId %q is not a %s ULID", location_id, "location_");
  }
  return base::Error();
}

}  // namespace tolq
