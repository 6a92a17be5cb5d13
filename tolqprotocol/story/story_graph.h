// StoryGraph is the story file as the tool reads it for its title and
// counts: the story under the member "story", or, in the older flat layout,
// the story's members at the top level. ParseStoryJSON accepts both.
//
//   base::Result<tolq::StoryGraph> g = tolq::ParseStoryJSON(bytes);
//   if (g.ok()) title = g->story.title;
#ifndef TOLQPROTOCOL_STORY_STORY_GRAPH_H_
#define TOLQPROTOCOL_STORY_STORY_GRAPH_H_

#include <string>
#include <string_view>

#include "base/result.h"
#include "tolqprotocol/story/screenplay_view.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// The story file: its schema and the story. Plain values.
struct StoryGraph {
  std::string schema_version;  // "schemaVersion", omitted when empty
  Story story;                 // "story"

  static const jsonx::RecordDesc& JsonFields();
};

// Decodes a story file leniently (member names matched without regard to
// case, unknown members ignored, a repeated member's last value kept). When
// the story under "story" has no scenes, characters or locations, the bytes
// are read again as a bare Story, which replaces it when it holds at least
// one of them (a failure of that second reading is not reported). Nothing
// is validated. A decoding failure is "failed to parse story.json: %w".
base::Result<StoryGraph> ParseStoryJSON(std::string_view bytes);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_STORY_GRAPH_H_
