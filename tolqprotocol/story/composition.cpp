/*
 * Maps compositions to JSON, checks them against the document rules and answers two outline
 * questions from the flat segment list. The nesting of sections is not stored: both queries
 * rebuild it from segment order plus the caller's levels, one scanning forward from a section, the
 * other backward from a scene. Neither query calls Validate(), so they also run on lists that
 * break its rules.
 */
#include "tolqprotocol/story/composition.h"

#include <set>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

const jsonx::RecordDesc& PlacedEvent::JsonFields() {
  // Built on the first call and never deleted, so the returned reference stays valid until the
  // program ends; C++ makes the initialisation of a local static thread-safe.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &PlacedEvent::id),
      jsonx::Field("startMs", &PlacedEvent::start_ms),
      jsonx::Field("durationMs", &PlacedEvent::duration_ms),
  });
  return *d;
}

const jsonx::RecordDesc& Segment::JsonFields() {
  // A segment without events still writes an empty list, while the unused one of the two
  // identifiers is left out.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("sceneId", &Segment::scene_id, jsonx::kOmitEmpty),
      jsonx::Field("sectionId", &Segment::section_id, jsonx::kOmitEmpty),
      jsonx::Field("events", &Segment::events),
  });
  return *d;
}

const jsonx::RecordDesc& Composition::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &Composition::id),
      jsonx::Field("storyId", &Composition::story_id),
      jsonx::Field("name", &Composition::name),
      jsonx::Field("segments", &Composition::segments),
  });
  return *d;
}

base::Error Composition::Validate() const {
  if (!ValidateCompositionID(id)) return Nonconform("composition id %q is not a %s ULID", id, "composition_");
  if (name.empty()) {
    return Nonconform("composition %s carries no name; a cut is something a person made and named", id);
  }
  if (!ValidateEntityID(story_id, "story_")) {
    return Nonconform("composition storyId %q is not a %s ULID", story_id, "story_");
  }
  // Holds views into the segments' own strings, which stay in place because this const method does
  // not change them. Scenes and sections share the one set.
  std::set<std::string_view> sequenced;
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& seg = segments[i];
    std::string_view element;
    if (!seg.scene_id.empty() && !seg.section_id.empty()) {
      return Nonconform("composition segments[%d] names both a scene and a section; a segment sequences one element",
                        i);
    } else if (!seg.scene_id.empty()) {
      if (!ValidateSceneID(seg.scene_id)) {
        return Nonconform("composition segments[%d] sceneId %q is not a %s ULID", i, seg.scene_id, "scene_");
      }
      element = seg.scene_id;
    } else if (!seg.section_id.empty()) {
      if (!ValidateSectionID(seg.section_id)) {
        return Nonconform("composition segments[%d] sectionId %q is not a %s ULID", i, seg.section_id, "section_");
      }
      element = seg.section_id;
    } else {
      return Nonconform("composition segments[%d] names neither a scene nor a section", i);
    }
    // Runs before the events are looked at, so a repeated element hides any fault in its events.
    if (!sequenced.insert(element).second) {
      return Nonconform("composition sequences %s twice; an element has one place in the order", element);
    }
    for (size_t j = 0; j < seg.events.size(); ++j) {
      const PlacedEvent& ev = seg.events[j];
      if (!ValidateEventID(ev.id)) {
        return Nonconform("composition segments[%d].events[%d] %q carries none of the five event prefixes", i, j,
                          ev.id);
      }
      if (ev.start_ms < 0) {
        return Nonconform("composition segments[%d].events[%d] startMs %d is negative", i, j, ev.start_ms);
      }
      if (ev.duration_ms < 0) {
        return Nonconform("composition segments[%d].events[%d] durationMs %d is negative", i, j, ev.duration_ms);
      }
    }
  }
  return base::Error();
}

std::vector<std::string> Composition::ScenesUnder(std::string_view section_id, const SectionLevels& levels) const {
  std::vector<std::string> scenes;
  size_t start = 0;
  // The IsSection() test keeps an empty section_id argument from matching a scene segment, whose
  // section_id is also empty.
  while (start < segments.size() && !(segments[start].IsSection() && segments[start].section_id == section_id)) {
    ++start;
  }
  auto level = levels.find(section_id);
  if (start == segments.size() || level == levels.end()) return scenes;
  for (size_t i = start + 1; i < segments.size(); ++i) {
    const Segment& seg = segments[i];
    if (!seg.IsSection()) {
      if (!seg.scene_id.empty()) scenes.push_back(seg.scene_id);
      continue;
    }
    auto v = levels.find(seg.section_id);
    // With S1 at level 1 and S2 and S3 at level 2, a query for S2 stops at S3 since 2 <= 2, while
    // a query for S1 runs on past both.
    if (v != levels.end() && v->second <= level->second) break;
  }
  return scenes;
}

std::vector<std::string> Composition::SectionsContaining(std::string_view scene_id, const SectionLevels& levels) const {
  std::vector<std::string> taken;
  size_t at = 0;
  while (at < segments.size() && !(!segments[at].IsSection() && segments[at].scene_id == scene_id)) ++at;
  if (at == segments.size()) return taken;
  int64_t last = 0;  // the level taken last; 0 while none is
  // Counts from at - 1 down to 0. The test reads the index before the decrement, so the body never
  // sees a wrapped unsigned value, and a scene at position 0 gives no pass.
  for (size_t i = at; i-- > 0;) {
    const Segment& seg = segments[i];
    if (!seg.IsSection()) continue;
    auto v = levels.find(seg.section_id);
    if (v == levels.end()) continue;
    // For S1 (1), S2 (2), S3 (2) before the scene, S3 is taken and sets last to 2, S2 fails 2 < 2,
    // and S1 is taken and ends the walk. The result is then reversed to S1, S3.
    if (last == 0 || v->second < last) {
      taken.push_back(seg.section_id);
      if (v->second == 1) break;
      last = v->second;
    }
  }
  return std::vector<std::string>(taken.rbegin(), taken.rend());
}

}  // namespace tolq
