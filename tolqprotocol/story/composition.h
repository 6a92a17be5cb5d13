// Composition is one named ordering of a story (story/composition/<id>.json,
// kind "composition", key prefix "composition_"): a list of segments, each
// sequencing exactly one scene or one section heading and carrying the events
// placed in it with their timing. Readers learn from it the order of scenes
// and sections and which events belong to which scene.
//
// Section levels are not stored here; the queries that need them take a map
// from section identifier to level (the number of "#" marks of the heading,
// 1 for the outermost) that the caller builds from the section documents.
//
// A plain value, owned outright; safe to copy, and safe to read from several
// threads while no one changes it.
//
//   tolq::SectionLevels levels = {{act_one, 1}, {sequence_two, 2}};
//   std::vector<std::string> outline = comp.SectionsContaining(scene_id, levels);  // outermost first
#ifndef TOLQPROTOCOL_STORY_COMPOSITION_H_
#define TOLQPROTOCOL_STORY_COMPOSITION_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// Section identifier -> heading level.
using SectionLevels = std::map<std::string, int64_t, std::less<>>;

// One event placed on the composition's timeline. The same event may be
// placed more than once, in one segment or in several; nothing orders the
// start times or forbids overlaps.
struct PlacedEvent {
  std::string id;           // "id": an event identifier
  int64_t start_ms = 0;     // "startMs": the start on the timeline, in milliseconds; 0 or more
  int64_t duration_ms = 0;  // "durationMs": the length in milliseconds; 0 or more

  static const jsonx::RecordDesc& JsonFields();
};

// One place in the reading order: exactly one of scene_id and section_id is
// set (the segment's element).
struct Segment {
  std::string scene_id;             // "sceneId", omitted when empty
  std::string section_id;           // "sectionId", omitted when empty
  std::vector<PlacedEvent> events;  // "events", always written: the events placed here, in reading order

  static const jsonx::RecordDesc& JsonFields();

  // Whether the segment sequences a section (section_id is not empty).
  bool IsSection() const { return !section_id.empty(); }
};

struct Composition {
  std::string id;                 // "id": a "composition_" identifier
  std::string story_id;           // "storyId": a "story_" identifier
  std::string name;               // "name": not empty; a cut is something a person made and named
  std::vector<Segment> segments;  // "segments": the reading order; each element at most once

  static const jsonx::RecordDesc& JsonFields();

  // The first failing rule, as an error wrapping ErrNotConform(): the id,
  // the name, the story id, then each segment in order (its element, an
  // element sequenced twice, then each placed event's id, startMs and
  // durationMs). Nothing outside the document is consulted. An absent
  // "events" list decodes as an empty one, which is what the document store
  // writes back.
  base::Error Validate() const;

  // The scenes below section_id: the scene segments after its first segment
  // up to the next section whose level is known and is the section's level
  // or less; deeper sections and sections without a level are passed over.
  // Empty when no segment sequences the section or its level is unknown.
  std::vector<std::string> ScenesUnder(std::string_view section_id, const SectionLevels& levels) const;

  // The sections that enclose scene_id, outermost first: walking back from
  // the scene's first segment, each section with a known level shallower
  // than the last one taken (a level-1 section ends the walk). Empty when no
  // segment sequences the scene.
  std::vector<std::string> SectionsContaining(std::string_view scene_id, const SectionLevels& levels) const;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_COMPOSITION_H_
