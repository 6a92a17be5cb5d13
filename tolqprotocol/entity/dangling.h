// FindDangling finds the identifiers that the registries, the scene
// documents or a composition name but the story index does not list: the
// leftovers of an edit that removed an identity and missed a reference to
// it. Each identifier is reported once, under the first list it was found
// for. Pure; safe from several threads.
//
//   tolq::DanglingReferences d = tolq::FindDangling(index, &comp, &chars, &places, &objects, scenes);
//   if (d.Any()) ...
#ifndef TOLQPROTOCOL_ENTITY_DANGLING_H_
#define TOLQPROTOCOL_ENTITY_DANGLING_H_

#include <string>
#include <vector>

#include "tolqprotocol/entity/object_registry.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/story_index.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// The identifiers found, in the order they were met; registries are
// visited in key order.
struct DanglingReferences {
  std::vector<std::string> characters;  // "characters"
  std::vector<std::string> locations;   // "locations"
  std::vector<std::string> objects;     // "objects"
  std::vector<std::string> events;      // "events"
  std::vector<std::string> scenes;      // "scenes"

  static const jsonx::RecordDesc& JsonFields();

  // Whether any of the five lists holds an identifier.
  bool Any() const;
};

// The references that index lacks, from (each when given) the character
// registry, the location registry, the object registry, the scene
// documents' locations in order, and the composition's segments in order
// (a segment's scene id when set, then its placed events, an empty event id
// included). A null argument is not consulted.
DanglingReferences FindDangling(const StoryIndex& index, const Composition* composition,
                                const CharacterRegistry* characters, const LocationRegistry* locations,
                                const ObjectRegistry* objects, const std::vector<SceneDocument>& scenes);

}  // namespace tolq

#endif  // TOLQPROTOCOL_ENTITY_DANGLING_H_
