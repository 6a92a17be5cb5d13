// SceneReader turns a story package back into readable scene text. It
// follows one composition: for a scene it finds the segment that sequences
// it, loads the event documents placed there in their order and renders the
// heading, the action and dialogue paragraphs, the speakers' names and the
// parentheticals as plain text.
//
// A reader holds only what it loaded when it was made (the composition and
// the speakers' display names) and never changes it, so one reader may serve
// several threads at once. It takes no lock and reads the scene and event
// files again on every call, so documents that change meanwhile may be read
// in their old or their new form.
//
//   base::Result<tolq::SceneReader> reader = tolq::NewSceneReader(ctx, root);
//   if (!reader.ok()) return reader.error();
//   base::Result<std::string> text = reader->SceneText(ctx, scene_id);
//   if (!text.ok() && base::Is(text.error(), tolq::ErrNotFound())) { ... no such scene ... }
#ifndef TOLQPROTOCOL_STORY_SCENE_READER_H_
#define TOLQPROTOCOL_STORY_SCENE_READER_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"

namespace tolq {

class SceneReader {
 public:
  // The first segment of the composition that sequences scene_id, or null;
  // valid as long as the reader.
  const Segment* FindSegment(std::string_view scene_id) const;

  // The event documents placed in the scene's segment, in placement order
  // (an event placed twice comes twice). A scene no segment sequences gives
  // "tolq: tolq: document not found: scene <id> is not sequenced by the
  // composition"; the first event that cannot be loaded "tolq: scene <id>
  // event <id>: <load error>". Events are loaded, not validated.
  base::Result<std::vector<Event>> Events(const base::Context& ctx, std::string_view scene_id) const;

  // The scene rendered as text: the scene document's slugline, then for
  // each event two line feeds, for dialogue the speaker's name (the display
  // name, else the character identifier) and a line feed, a non-empty
  // parenthetical in one pair of parentheses (its own, when it begins with
  // "(" and ends with ")", else a pair added) and a line feed, and the
  // event's text as
  // it stands. Nothing is added at the end, nothing else is marked and no
  // letter changes case. A scene document that cannot be loaded gives
  // "tolq: scene <id>: <load error>"; Events' errors come unchanged.
  base::Result<std::string> SceneText(const base::Context& ctx, std::string_view scene_id) const;

  // The composition the reader follows.
  const Composition& composition() const { return *composition_; }

 private:
  friend base::Result<SceneReader> NewSceneReaderFor(const base::Context& ctx, std::string_view root,
                                                     std::string_view composition_id);
  SceneReader(std::string root, std::shared_ptr<const Composition> composition,
              std::map<std::string, std::string, std::less<>> display_names);

  // The name shown for a speaker.
  std::string_view cue(const Event& event) const;

  std::string root_;
  std::shared_ptr<const Composition> composition_;
  // Character identifier -> display name; empty when the character name
  // registry could not be loaded.
  std::map<std::string, std::string, std::less<>> display_name_;
};

// A reader for the package's only composition, found through the story
// index: "tolq: scene reader needs the index to find a composition: <load
// error>" when the index cannot be loaded; an index that lists no
// composition, or more than one, is refused with an error wrapping
// ErrNotConform().
base::Result<SceneReader> NewSceneReader(const base::Context& ctx, std::string_view root);

// A reader for the named composition ("tolq: scene reader needs the
// composition: <load error>" when it cannot be loaded). The speakers'
// display names are the authored forms of the "parsed" entries of the
// character name registry, the first in key order for each character; a
// registry that cannot be loaded leaves every speaker named by identifier.
base::Result<SceneReader> NewSceneReaderFor(const base::Context& ctx, std::string_view root,
                                            std::string_view composition_id);

// The texts of events, in order, with one line feed between neighbours; ""
// for no events. Other subsystems use it as a scene's text for identity
// comparison, word counts and reading time.
std::string IdentityText(const std::vector<Event>& events);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_SCENE_READER_H_
