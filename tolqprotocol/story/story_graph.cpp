/*
 * Reads a story file in the nested layout first and falls back to the flat one when that yields no
 * scenes, characters or locations.
 */
#include "tolqprotocol/story/story_graph.h"

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

bool holdsStoryContent(const Story& s) {
  auto some = [](const auto& list) { return list.has_value() && !list->empty(); };
  return some(s.scenes) || some(s.characters) || some(s.locations);
}

}  // namespace

const jsonx::RecordDesc& StoryGraph::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &StoryGraph::schema_version, jsonx::kOmitEmpty),
      jsonx::Field("story", &StoryGraph::story),
  });
  return *d;
}

base::Result<StoryGraph> ParseStoryJSON(std::string_view bytes) {
  StoryGraph graph;
  if (base::Error err = jsonx::Unmarshal(bytes, &graph, jsonx::Lenient())) {
    return base::Errorf("failed to parse story.json: %w", err);
  }
  if (!holdsStoryContent(graph.story)) {
    Story flat;
    // The flat reading must hold content to win: {"story":{},"title":"Top"} decodes as a flat
    // story titled Top, but has no lists, so the nested story stays.
    if (!jsonx::Unmarshal(bytes, &flat, jsonx::Lenient()) && holdsStoryContent(flat)) graph.story = std::move(flat);
  }
  return graph;
}

}  // namespace tolq
