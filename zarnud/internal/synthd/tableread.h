// The table read of one scene (served at "/api/synth/table-reads" by
// routes/synthesis): the scene cast line by line and submitted as one
// dialogue generation; and what the scene reads share with it: waiting for a render and taking its output, and
// reading a scene take of the package with its lines as served. Safe from
// any thread.
#ifndef ZARNUD_INTERNAL_SYNTHD_TABLEREAD_H_
#define ZARNUD_INTERNAL_SYNTHD_TABLEREAD_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "synth/engine.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/media/scene_take.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/synthd/cast.h"
#include "zarnud/internal/synthd/voices.h"

namespace zarnud::synthd {

// The largest take or table-read body read.
inline constexpr size_t kMaxReadBody = 1 << 20;

// The lines and skipped elements of a scene, cast and checked for locks.
base::Result<CastScene> AssembleTableRead(const base::Context& ctx, SceneStory& story, VoiceResolver& resolver,
                                          const std::string& project, const std::string& scene_id);

// One dialogue generation of the lines; a refusal that names a line gains
// that line's element and character.
base::Result<synth::Generation> SubmitTableRead(const base::Context& ctx, synth::Engine& engine,
                                                VoiceResolver& resolver, const std::vector<TableReadLine>& lines,
                                                double pause_seconds);

// How long a render is waited for and how often it is looked at.
struct RenderWait {
  std::chrono::nanoseconds deadline = std::chrono::seconds(600);
  std::chrono::nanoseconds poll = std::chrono::milliseconds(250);
};

// What AwaitRender saw.
struct Rendered {
  std::string bytes;
  synth::Generation generation;  // the last seen
  base::Error err;  // "render <state>", "render did not finish: %w", "generation has no output", the engine's
};

// Polls the generation until it ends, then takes its output.
Rendered AwaitRender(const base::Context& ctx, synth::Engine& engine, const std::string& id,
                     const RenderWait& wait = {});

// The bytes of the generation's first output artifact: "generation has no
// output", or the engine's error.
base::Result<std::string> OutputArtifact(const base::Context& ctx, synth::Engine& engine, const synth::Generation& g);

// Loads a scene-take document by its key (scene id + "/" + take id).
using SceneTakeLoader = std::function<base::Result<tolq::SceneTake>(
    const base::Context& ctx, const std::string& project, const std::string& key)>;
// Replaces the loader (tests); an empty one puts the document store's back.
void SetSceneTakeLoader(SceneTakeLoader loader);
// The loaded take, validated ("scene take %s: %w").
base::Result<tolq::SceneTake> LoadSceneTake(const base::Context& ctx, const std::string& project,
                                            const std::string& key);

// A scene-take line as served ("eventId", "elementType", "text",
// "voiceProfileId", "takeId", "chosen", "startMs", "durationMs").
struct ServedSceneTakeLine {
  std::string event_id;
  std::string element_type;
  std::string text;
  std::string voice_profile_id;
  std::string take_id;
  bool chosen = false;
  int64_t start_ms = 0;
  int64_t duration_ms = 0;
  static const jsonx::RecordDesc& JsonFields();
};
std::vector<ServedSceneTakeLine> ServeSceneTakeLines(const std::vector<tolq::SceneTakeLine>& lines);

// A refusal named after its line: "element <e>[, character <c>]: <message>"
// with the element and character fields set.
base::Error AtElement(const base::Error& err, const std::string& element, const std::string& character);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_TABLEREAD_H_
