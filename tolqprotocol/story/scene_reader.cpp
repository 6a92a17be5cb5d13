/*
 * Builds a reader from a composition and the character registry, then renders scenes as text.
 * NewSceneReader picks the package's single composition through the index and hands over to
 * NewSceneReaderFor, which loads everything the reader keeps. SceneText loads the scene document,
 * gets the events through Events, which relies on FindSegment for their order, and asks cue for
 * each speaker's name. IdentityText stands apart and joins bare event texts, without headings or
 * names.
 */
#include "tolqprotocol/story/scene_reader.h"

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

SceneReader::SceneReader(std::string root, std::shared_ptr<const Composition> composition,
                         std::map<std::string, std::string, std::less<>> display_names)
    : root_(std::move(root)), composition_(std::move(composition)), display_name_(std::move(display_names)) {}

const Segment* SceneReader::FindSegment(std::string_view scene_id) const {
  for (const Segment& seg : composition_->segments) {
    // A segment may have no scene id. Without the first test, an empty argument would match such a
    // segment.
    if (!seg.scene_id.empty() && seg.scene_id == scene_id) return &seg;
  }
  return nullptr;
}

base::Result<std::vector<Event>> SceneReader::Events(const base::Context& ctx, std::string_view scene_id) const {
  const Segment* seg = FindSegment(scene_id);
  if (seg == nullptr) {
    return base::Errorf("tolq: %w: scene %s is not sequenced by the composition", ErrNotFound(), scene_id);
  }
  std::vector<Event> events;
  events.reserve(seg->events.size());
  for (const PlacedEvent& placed : seg->events) {
    base::Result<Handle<Event>> event = Load<Event>(ctx, root_, placed.id);
    // The first failure ends the call, so a caller gets the complete list or none of it.
    if (!event.ok()) return base::Errorf("tolq: scene %s event %s: %w", scene_id, placed.id, event.error());
    // The handle lives only for this turn of the loop, so its value can be moved out instead of
    // copied.
    events.push_back(std::move(*event->Value()));
  }
  return events;
}

// The result points into the reader's map or into the event, so it must be used while both exist.
std::string_view SceneReader::cue(const Event& event) const {
  auto it = display_name_.find(event.character_id);
  if (it != display_name_.end()) return it->second;
  return event.character_id;
}

base::Result<std::string> SceneReader::SceneText(const base::Context& ctx, std::string_view scene_id) const {
  // Loaded before the events, so a scene with neither a document nor a segment reports the
  // document's error.
  base::Result<Handle<SceneDocument>> scene = Load<SceneDocument>(ctx, root_, scene_id);
  if (!scene.ok()) return base::Errorf("tolq: scene %s: %w", scene_id, scene.error());
  base::Result<std::vector<Event>> events = Events(ctx, scene_id);
  if (!events.ok()) return events.error();
  std::string text = scene->Value()->slugline;
  for (const Event& event : *events) {
    // The blank line goes before each paragraph, never after, so the text has none at its end.
    text += "\n\n";
    if (event.IsDialogue()) {
      text += cue(event);
      text += '\n';
      if (!event.parenthetical.empty()) {
        // The import keeps a parenthetical with its parentheses ("(beat)");
        // one stored without them gets a pair, so each shows one pair.
        const std::string& p = event.parenthetical;
        // Only the first and last characters count: "(beat)" stays as it is, while "beat" becomes
        // "(beat)".
        const bool wrapped = p.size() >= 2 && p.front() == '(' && p.back() == ')';
        if (!wrapped) text += '(';
        text += p;
        if (!wrapped) text += ')';
        text += '\n';
      }
    }
    text += event.text;
  }
  return text;
}

base::Result<SceneReader> NewSceneReader(const base::Context& ctx, std::string_view root) {
  base::Result<Handle<StoryIndex>> index = Load<StoryIndex>(ctx, root, "");
  if (!index.ok()) {
    return base::Errorf("tolq: scene reader needs the index to find a composition: %w", index.error());
  }
  // Refers into the loaded index, which stays alive until the call at the end has returned.
  const std::vector<std::string>& compositions = index->Value()->compositions;
  if (compositions.empty()) {
    return Nonconform("the package holds no composition, so there is no order to read in");
  }
  if (compositions.size() > 1) {
    return Nonconform("the package holds %d compositions; name one with NewSceneReaderFor", compositions.size());
  }
  return NewSceneReaderFor(ctx, root, compositions.front());
}

base::Result<SceneReader> NewSceneReaderFor(const base::Context& ctx, std::string_view root,
                                            std::string_view composition_id) {
  base::Result<Handle<Composition>> composition = Load<Composition>(ctx, root, composition_id);
  if (!composition.ok()) return base::Errorf("tolq: scene reader needs the composition: %w", composition.error());
  std::map<std::string, std::string, std::less<>> display_names;
  // Without the registry every speaker is named by identifier; that is not
  // a failure of the reader.
  base::Result<Handle<CharacterRegistry>> registry = Load<CharacterRegistry>(ctx, root, "");
  if (registry.ok()) {
    for (const auto& [key, entry] : registry->Value()->names) {
      // emplace leaves an existing key alone, so a later parsed name for the same character does
      // not replace the first.
      if (entry.origin == kOriginParsed) display_names.emplace(entry.character_id, entry.authored);
    }
  }
  // The reader takes its own copy of the root, so the caller's text need not outlive it. Copies of
  // a reader share one constant composition.
  return SceneReader(std::string(root), std::make_shared<const Composition>(std::move(*composition->Value())),
                     std::move(display_names));
}

std::string IdentityText(const std::vector<Event>& events) {
  std::string text;
  for (size_t i = 0; i < events.size(); ++i) {
    // The separator goes in by position, not by content: "a", "" and "b" give "a", two line feeds,
    // then "b".
    if (i > 0) text += '\n';
    text += events[i].text;
  }
  return text;
}

}  // namespace tolq
