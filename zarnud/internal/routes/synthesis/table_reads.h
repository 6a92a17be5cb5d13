// The table read route: one scene cast line by line and submitted as one
// dialogue generation. Its project path is judged first
// (api::JudgeProjectPath): a NUL byte is invalid input, and a folder that
// is no story package is refused as a story that cannot be read, the cause
// logged once. Safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_SYNTHESIS_TABLE_READS_H_
#define ZARNUD_INTERNAL_ROUTES_SYNTHESIS_TABLE_READS_H_

#include <memory>

#include "synth/engine.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/synthd/cast.h"
#include "zarnud/internal/synthd/voices.h"

namespace zarnud::synthd {

// "/api/synth/table-reads": POST {"project", "sceneId", "pause_seconds"}.
api::Endpoint TableReadsHandler(std::shared_ptr<synth::Engine> engine, std::shared_ptr<SceneStory> story,
                                std::shared_ptr<VoiceResolver> resolver);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_ROUTES_SYNTHESIS_TABLE_READS_H_
