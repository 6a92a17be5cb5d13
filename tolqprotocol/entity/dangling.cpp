/*
 * Compares the ids used by registries, scenes and a composition with the ids the story index
 * lists. FindDangling turns each index list into a set, then passes every reference through one
 * danglingScan, which appends the unknown ones to the matching output list. Because that scan is
 * shared, the order of the walks decides which list an id lands in.
 */
#include "tolqprotocol/entity/dangling.h"

#include <set>

#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

// Reports ids missing from known, each id once across all lists.
struct danglingScan {
  std::set<std::string> reported;

  void check(const std::set<std::string>& known, const std::string& id, std::vector<std::string>* out) {
    // The order of the two tests matters: a known id short-circuits, so only missing ids enter
    // reported. If two names point to the same missing object, the first call inserts and lists it
    // and the second finds it there and returns.
    if (known.count(id) != 0 || !reported.insert(id).second) return;
    out->push_back(id);
  }
};

std::set<std::string> setOf(const std::vector<std::string>& ids) { return {ids.begin(), ids.end()}; }

}  // namespace

const jsonx::RecordDesc& DanglingReferences::JsonFields() {
  using D = DanglingReferences;
  // Built on the first call and deliberately never freed, so the returned reference stays valid
  // until the process ends.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("characters", &D::characters),
      jsonx::Field("locations", &D::locations),
      jsonx::Field("objects", &D::objects),
      jsonx::Field("events", &D::events),
      jsonx::Field("scenes", &D::scenes),
  });
  return *d;
}

bool DanglingReferences::Any() const {
  return !characters.empty() || !locations.empty() || !objects.empty() || !events.empty() || !scenes.empty();
}

DanglingReferences FindDangling(const StoryIndex& index, const Composition* composition,
                                const CharacterRegistry* characters, const LocationRegistry* locations,
                                const ObjectRegistry* objects, const std::vector<SceneDocument>& scenes) {
  const std::set<std::string> known_characters = setOf(index.characters);
  const std::set<std::string> known_locations = setOf(index.locations);
  const std::set<std::string> known_objects = setOf(index.objects);
  const std::set<std::string> known_events = setOf(index.events);
  const std::set<std::string> known_scenes = setOf(index.scenes);
  DanglingReferences out;
  danglingScan scan;
  if (characters != nullptr) {
    for (const auto& [key, entry] : characters->names)
      scan.check(known_characters, entry.character_id, &out.characters);
  }
  if (locations != nullptr) {
    for (const auto& [key, entry] : locations->names) scan.check(known_locations, entry.location_id, &out.locations);
  }
  if (objects != nullptr) {
    for (const auto& [key, claims] : objects->names) {
      // One object name can carry several claims, unlike the character and location names above,
      // so each claim's id is checked.
      for (const ObjectNameEntry& c : claims) scan.check(known_objects, c.object_id, &out.objects);
    }
  }
  for (const SceneDocument& scene : scenes) {
    if (!scene.location_id.empty()) scan.check(known_locations, scene.location_id, &out.locations);
  }
  if (composition != nullptr) {
    for (const Segment& segment : composition->segments) {
      // An empty scene id means no reference and is skipped, but event ids get no such test. Two
      // placed events with empty ids give one empty entry, unless the index lists an empty id.
      if (!segment.scene_id.empty()) scan.check(known_scenes, segment.scene_id, &out.scenes);
      for (const PlacedEvent& e : segment.events) scan.check(known_events, e.id, &out.events);
    }
  }
  return out;
}

}  // namespace tolq
