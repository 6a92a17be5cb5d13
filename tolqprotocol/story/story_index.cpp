/*
 * Checks the story's index of identifiers and compares it with a composition. Validate runs the
 * same two tests, form and uniqueness, over a table of lists, while the orphan queries collect the
 * ids a composition uses and return the indexed ones left over. Those queries do not call
 * Validate.
 */
#include "tolqprotocol/story/story_index.h"

#include <set>
#include <string_view>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/composition.h"

namespace tolq {

namespace {

// One list of the index: its key, its identifiers and their check.
struct IndexList {
  std::string_view key;
  // Borrowed from the StoryIndex being validated, not owned.
  const std::vector<std::string>* ids;
  bool (*valid)(std::string_view id);
};

bool ValidStoryID(std::string_view id) { return ValidateEntityID(id, "story_"); }

// Keeps the order of listed, and any repeats in it: listed {a, b, c} with present {b} gives {a,
// c}.
std::vector<std::string> Missing(const std::vector<std::string>& listed, const std::set<std::string_view>& present) {
  std::vector<std::string> out;
  for (const std::string& id : listed) {
    if (present.count(id) == 0) out.push_back(id);
  }
  return out;
}

}  // namespace

const jsonx::RecordDesc& StoryIndex::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("storyId", &StoryIndex::story_id),
      jsonx::Field("scenes", &StoryIndex::scenes),
      jsonx::Field("events", &StoryIndex::events),
      jsonx::Field("characters", &StoryIndex::characters),
      jsonx::Field("locations", &StoryIndex::locations),
      jsonx::Field("objects", &StoryIndex::objects),
      jsonx::Field("sections", &StoryIndex::sections),
      jsonx::Field("compositions", &StoryIndex::compositions),
  });
  return *d;
}

base::Error StoryIndex::Validate() const {
  if (!ValidStoryID(story_id)) return Nonconform("index storyId %q is not a %s ULID", story_id, "story_");
  // The table order decides which fault is reported when several lists have one.
  const IndexList lists[] = {
      {"scenes", &scenes, &ValidateSceneID},
      {"events", &events, &ValidateEventID},
      {"characters", &characters, &ValidateCharacterID},
      {"locations", &locations, &ValidateLocationID},
      {"objects", &objects, &ValidateObjectID},
      {"sections", &sections, &ValidateSectionID},
      {"compositions", &compositions, &ValidateCompositionID},
  };
  for (const IndexList& list : lists) {
    // Starts empty for each list, so uniqueness is per list. The views point into the index's own
    // strings, which do not change during the loop.
    std::set<std::string_view> seen;
    for (size_t i = 0; i < list.ids->size(); ++i) {
      const std::string& id = (*list.ids)[i];
      // Form is tested before uniqueness, so a malformed id that is repeated is reported as
      // invalid at its first position.
      if (!list.valid(id)) return Nonconform("index %s[%d] %q is not a valid ID for that list", list.key, i, id);
      // insert returns false in second when the id is already there: for {A, B, A} the third
      // insert fails and A is reported.
      if (!seen.insert(id).second) return Nonconform("index %s lists %s twice", list.key, id);
    }
  }
  return base::Error();
}

std::vector<std::string> StoryIndex::OrphanedEvents(const Composition& composition) const {
  // Events count as placed whatever kind of segment holds them; the section query below filters by
  // kind.
  std::set<std::string_view> placed;
  for (const Segment& seg : composition.segments) {
    for (const PlacedEvent& ev : seg.events) placed.insert(ev.id);
  }
  return Missing(events, placed);
}

std::vector<std::string> StoryIndex::OrphanedSections(const Composition& composition) const {
  std::set<std::string_view> sequenced;
  for (const Segment& seg : composition.segments) {
    if (seg.IsSection()) sequenced.insert(seg.section_id);
  }
  return Missing(sections, sequenced);
}

}  // namespace tolq
