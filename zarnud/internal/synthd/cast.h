// Casting a scene for a read: the story source (the scene's elements, the
// cast and the narrator voice of a package), the lines and skipped elements
// a scene becomes, and the rule that a designed voice is locked to a kept
// take before a read uses it. Every refusal is a Rejection. The table read,
// the voice takes and the scene reads cast with these pieces. Safe from any
// thread as far as the story source and resolver are.
#ifndef ZARNUD_INTERNAL_SYNTHD_CAST_H_
#define ZARNUD_INTERNAL_SYNTHD_CAST_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnud/internal/synthd/voices.h"

namespace zarnud::synthd {

// One element of a scene as the story source gives it.
struct SceneElement {
  std::string id;    // an event id
  std::string kind;  // "dialogue", "action", "transition", ...
  int64_t order = 0;
  std::string text;
  std::string character_id;
  std::string parenthetical;
  std::string scene_slugline;
};

// The story a read is cast from.
class SceneStory {
 public:
  virtual ~SceneStory() = default;
  // Character id -> voice profile id (an empty one included).
  virtual base::Result<std::map<std::string, std::string>> CastVoices(const base::Context& ctx,
                                                                      const std::string& project) = 0;
  // The project's narrator voice, possibly empty.
  virtual base::Result<std::string> NarratorVoice(const base::Context& ctx, const std::string& project) = 0;
  // The scene's elements; none when the package has no such scene.
  virtual base::Result<std::vector<SceneElement>> SceneElements(const base::Context& ctx, const std::string& project,
                                                                const std::string& scene_id) = 0;
};

// The story source over a story package: the read model, the castings and
// the info document.
class PackageStory : public SceneStory {
 public:
  base::Result<std::map<std::string, std::string>> CastVoices(const base::Context& ctx,
                                                              const std::string& project) override;
  base::Result<std::string> NarratorVoice(const base::Context& ctx, const std::string& project) override;
  base::Result<std::vector<SceneElement>> SceneElements(const base::Context& ctx, const std::string& project,
                                                        const std::string& scene_id) override;
};

// One voiced line ("element", "kind", "characterId" left out when empty,
// "voiceProfileId", "text").
struct TableReadLine {
  std::string element;
  std::string kind;  // "dialogue" or "action"
  std::string character_id;
  std::string voice_profile_id;
  std::string text;
  bool operator==(const TableReadLine&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// An element that is not voiced ("element", "kind", "text").
struct SkippedSceneElement {
  std::string element;  // the scene id for the slugline
  std::string kind;     // "slugline", "parenthetical" or the element's kind
  std::string text;
  bool operator==(const SkippedSceneElement&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The elements sorted by order (stable): STORY_READ_FAILED "could not read
// elements of <scene>", SCENE_NOT_FOUND for a scene without elements.
base::Result<std::vector<SceneElement>> ReadSceneElements(const base::Context& ctx, SceneStory& story,
                                                          const std::string& project, const std::string& scene_id);
// STORY_READ_FAILED "could not read castings".
base::Result<std::map<std::string, std::string>> ReadCastVoices(const base::Context& ctx, SceneStory& story,
                                                                const std::string& project);
// STORY_READ_FAILED "could not read project info".
base::Result<std::string> ReadNarratorVoice(const base::Context& ctx, SceneStory& story, const std::string& project);
// Logs "synth: story read failed (<what>)", with ": <cause>" when a cause is
// given, and refuses "could not read <what>".
base::Error StoryReadFailed(const std::string& what, const base::Error& cause = {});

// The dialogue line of an element: UNATTRIBUTED_DIALOGUE, UNCAST_CHARACTER.
base::Result<TableReadLine> DialogueLineFor(const std::map<std::string, std::string>& cast, const SceneElement& e);

// What a scene becomes.
struct CastScene {
  std::vector<TableReadLine> lines;
  std::vector<SkippedSceneElement> skipped;
};

// Lines for dialogue and action (NO_NARRATOR_VOICE without a narrator),
// everything else skipped, the slugline first; a scene with nothing to
// voice is refused.
base::Result<CastScene> CastSceneLines(const std::string& scene_id, const std::vector<SceneElement>& elements,
                                       const std::map<std::string, std::string>& cast, const std::string& narrator);

// VOICE_NOT_LOCKED, listing every designed voice among the lines (each
// profile read once).
base::Error RequireLockedVoices(const base::Context& ctx, VoiceResolver& resolver,
                                const std::vector<TableReadLine>& lines);

// The kind word of an event id's prefix ("action", "dialogue",
// "transition", "lyric", "synopsis"), "" when it has none.
std::string EventKindOf(const std::string& id);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_CAST_H_
