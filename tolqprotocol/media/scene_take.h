// Scene takes: one voiced read-through of a whole scene, assembled from the
// voice takes of its lines, kept as a story document
// (story/scene/<scene>/audio/<scene take>.json), its audio asset
// (assets/scenes/<scene>/audio/<scene take>.<format>) and a media entry,
// with a selection naming the scene's chosen scene take. They follow the
// voice takes' rules (take_rules.h); a scene take is stale when the scene's
// spoken events, texts, voices or chosen line takes no longer match it.
// Safe from several threads and processes.
//
//   tolq::SceneTakeRecording r{take, audio, media, line_takes, change};
//   base::Result<tolq::SceneTake> t = tolq::RecordSceneTake(ctx, root, r);
#ifndef TOLQPROTOCOL_MEDIA_SCENE_TAKE_H_
#define TOLQPROTOCOL_MEDIA_SCENE_TAKE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/media/voice_take.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/media_registry.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// One spoken line of a scene take.
struct SceneTakeLine {
  std::string event_id;          // "eventId"
  std::string text;              // "text": copied from the line take
  std::string voice_profile_id;  // "voiceProfileId": copied from the line take
  std::string take_id;           // "takeId": the voice take heard
  bool chosen = false;           // "chosen": the event's chosen take when recorded
  int64_t start_ms = 0;          // "startMs"
  int64_t duration_ms = 0;       // "durationMs"

  static const jsonx::RecordDesc& JsonFields();
};

struct SceneTake {
  std::string id;                    // "id": "scene_take_" and a ULID
  std::string scene_id;              // "sceneId"
  std::string media_asset_id;        // "mediaAssetId"
  std::string content_hash;          // "contentHash"
  std::string created_at;            // "createdAt"
  std::vector<SceneTakeLine> lines;  // "lines": at least one, in scene order

  static const jsonx::RecordDesc& JsonFields();
  // The first failing rule (ids, members, digest, lines, timing), wrapping
  // ErrNotConform().
  base::Error Validate() const;
};

struct SceneTakeSelection {
  std::string scene_id;        // "sceneId"
  std::string chosen_take_id;  // "chosenTakeId"

  static const jsonx::RecordDesc& JsonFields();
  base::Error Validate() const;
};

// What RecordSceneTake records.
struct SceneTakeRecording {
  SceneTake take;                              // texts, voices, chosen flags and contentHash are filled in
  std::string audio;                           // the scene audio
  MediaAsset media;                            // the scene audio's entry
  std::vector<VoiceTakeRecording> line_takes;  // line takes recorded in the same change; may be empty
  LedgerChange change;                         // the template of every attempt
};

// Records the line takes, the scene take, its audio and its media entry in
// one change, or hands back the scene take already recorded with the same
// audio.
base::Result<SceneTake> RecordSceneTake(const base::Context& ctx, const std::string& root,
                                        const SceneTakeRecording& recording);
// As ChooseVoiceTake, for a scene.
base::Error ChooseSceneTake(const base::Context& ctx, const std::string& root, std::string_view scene_id,
                            std::string_view take_id, const LedgerChange& change);
// As DeleteVoiceTake, for a scene.
base::Error DeleteSceneTake(const base::Context& ctx, const std::string& root, std::string_view scene_id,
                            std::string_view take_id, const LedgerChange& change);
// As DeleteVoiceTakes, for a scene.
base::Error DeleteSceneTakes(const base::Context& ctx, const std::string& root, std::string_view scene_id,
                             const std::vector<std::string>& take_ids, const LedgerChange& change);

// Staleness against the package's sole composition; "%w: the package holds
// %d compositions; name one with SceneTakeStaleFor" otherwise.
base::Result<bool> SceneTakeStale(const base::Context& ctx, const std::string& root, std::string_view scene_id,
                                  std::string_view take_id);
// Staleness against the named composition.
base::Result<bool> SceneTakeStaleFor(const base::Context& ctx, const std::string& root, std::string_view composition_id,
                                     std::string_view scene_id, std::string_view take_id);

// The staleness rule over story files (path to bytes): the scene's placed
// dialogue and action events in order (what a read of the scene voices;
// transitions and other unspoken events do not count), each line's event,
// text, current voice and current choice.
base::Result<bool> sceneTakeStale(const std::string& root, const StoryFileMap& files, const Composition& composition,
                                  const SceneTake& take);

// "%w: scene take line %d timing %d+%d ms does not follow the line before
// it (ended at %d ms)" for the first line that overlaps the one before, has
// no duration, or (the first) does not start at 0.
base::Error validateSceneTakeTiming(const std::vector<SceneTakeLine>& lines);

}  // namespace tolq

#endif  // TOLQPROTOCOL_MEDIA_SCENE_TAKE_H_
