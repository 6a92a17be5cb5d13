// StoryIndex is the table of contents of a story package (story/story.json,
// kind "story", one per package): the identifiers of every scene, event,
// character, location, object, section and composition of the story. It does
// not say in which order scenes are read; that is a composition's business.
//
// A plain value, owned outright; safe to copy, and safe to read from several
// threads while no one changes it.
//
//   tolq::StoryIndex index;
//   if (base::Error err = jsonx::Unmarshal(bytes, &index)) return err;
//   if (base::Error err = index.Validate()) return err;
//   std::vector<std::string> loose = index.OrphanedEvents(composition);
#ifndef TOLQPROTOCOL_STORY_STORY_INDEX_H_
#define TOLQPROTOCOL_STORY_STORY_INDEX_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

struct Composition;

// Every member is always written, in this order; an absent list decodes as
// an empty one and is written as [].
struct StoryIndex {
  std::string story_id;                   // "storyId": a "story_" identifier
  std::vector<std::string> scenes;        // "scenes": "scene_" identifiers, none twice
  std::vector<std::string> events;        // "events": event identifiers, none twice
  std::vector<std::string> characters;    // "characters": "character_" identifiers, none twice
  std::vector<std::string> locations;     // "locations": "location_" identifiers, none twice
  std::vector<std::string> objects;       // "objects": "object_" identifiers, none twice
  std::vector<std::string> sections;      // "sections": "section_" identifiers, none twice
  std::vector<std::string> compositions;  // "compositions": "composition_" identifiers, none twice

  static const jsonx::RecordDesc& JsonFields();

  // The first failing rule, as an error wrapping ErrNotConform(): the story
  // id, then each list in the order above and each position in it, an
  // identifier not valid for its list before one the list already held.
  // Nothing outside the index is consulted.
  base::Error Validate() const;

  // The index's events that no segment of composition places, in index
  // order.
  std::vector<std::string> OrphanedEvents(const Composition& composition) const;

  // The index's sections that no segment of composition sequences, in index
  // order.
  std::vector<std::string> OrphanedSections(const Composition& composition) const;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_STORY_INDEX_H_
