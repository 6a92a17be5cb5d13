// The audio asset inventory: every committed voice take and scene take of a
// package with whether it is chosen, whether it is stale and its media
// registry entry, sorted by owner and take id. It reads committed story
// data (binary assets by reference) and media.json, and writes nothing.
// Safe from several threads and processes.
//
//   base::Result<tolq::AudioAssetInventory> inv = tolq::ReadAudioAssets(ctx, root);
#ifndef TOLQPROTOCOL_MEDIA_AUDIO_ASSETS_H_
#define TOLQPROTOCOL_MEDIA_AUDIO_ASSETS_H_

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/media/scene_take.h"
#include "tolqprotocol/media/voice_take.h"
#include "tolqprotocol/story/media_registry.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// A voice take's members at the top level, then "chosen", "stale" and
// "media" (the last two omitted when absent).
struct LineTakeAsset {
  VoiceTake take;
  bool chosen = false;
  std::optional<bool> stale;
  std::optional<MediaAsset> media;

  static const jsonx::RecordDesc& JsonFields();
  base::Error Validate() const { return take.Validate(); }
};

// A scene take's members at the top level, then "chosen", "stale" (only
// with a sole composition) and "media".
struct SceneTakeAsset {
  SceneTake take;
  bool chosen = false;
  std::optional<bool> stale;
  std::optional<MediaAsset> media;

  static const jsonx::RecordDesc& JsonFields();
  base::Error Validate() const { return take.Validate(); }
};

struct AudioAssetInventory {
  std::vector<LineTakeAsset> line_takes;    // "lineTakes": by "<event id>/<take id>"
  std::vector<SceneTakeAsset> scene_takes;  // "sceneTakes": by "<scene id>/<scene take id>"

  static const jsonx::RecordDesc& JsonFields();
};

// The inventory of the package at root: the committed read's errors, the
// registry's (a missing media.json is an empty registry), and the first
// take that does not decode or validate.
base::Result<AudioAssetInventory> ReadAudioAssets(const base::Context& ctx, const std::string& root);

// The inventory over committed story files and a loaded registry.
base::Result<AudioAssetInventory> audioAssetsFromState(const std::string& root, const StoryFileMap& files,
                                                       const MediaRegistry& registry);

}  // namespace tolq

#endif  // TOLQPROTOCOL_MEDIA_AUDIO_ASSETS_H_
