// Four small surfaces over the synthesis engine and the local engines:
// voice-clone inputs (two recordings kept for seven days), LoRA weights for
// image generation, the local engines' capabilities, and the two hosted
// commissions with the clips they capture. Without an engine every route
// but capabilities answers 503 "SYNTH_UNAVAILABLE". Safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_SYNTHESIS_ENGINE_ROUTES_H_
#define ZARNUD_INTERNAL_ROUTES_SYNTHESIS_ENGINE_ROUTES_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "synth/adapters.h"
#include "synth/commission_runners.h"
#include "synth/engine.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::synthd {

// The largest bodies read.
inline constexpr size_t kMaxVoiceInputBody = 90 << 20;
inline constexpr uint64_t kMaxLoRABody = uint64_t{2} << 30;
inline constexpr size_t kMaxCommissionBody = 4096;

// "/api/synth/voice-inputs" and ".../": POST upload, DELETE <generation id>.
api::Endpoint VoiceInputsHandler(std::shared_ptr<synth::Engine> engine);

// "/api/synth/loras": GET list, POST a multipart upload.
api::Endpoint LoRAsHandler(std::shared_ptr<synth::Engine> engine);
// "/api/synth/loras/": DELETE <id>.
api::Endpoint LoRAHandler(std::shared_ptr<synth::Engine> engine);

// "/api/synth/capabilities": the music bounds (kind=music) or the local
// engines' report over services() as they stand at the request.
api::Endpoint CapabilitiesHandler(std::function<synth::Services()> services);

// A commission run: (status, error); started when the status names one.
using CommissionRun = std::function<synth::CommissionOutcome(const base::Context& ctx, synth::Engine& engine,
                                                             const synth::GeminiCommissionApproval& approval)>;

// One hosted commission route.
struct GeminiCommission {
  std::string path;  // "/api/synth/commissions/gemini-design"
  std::string name;  // "gemini design commission", for the log
  std::string pays;  // shown with a refusal
  std::vector<std::string> clips;
  CommissionRun run;

  // POST {"approval", "key"} on path.
  api::Endpoint Handler(std::shared_ptr<synth::Engine> engine) const;
  // GET path/<id>/audio?clip=<clip>.
  api::Endpoint AudioHandler(std::shared_ptr<synth::Engine> engine) const;
};

// The two commissions with the daemon's runs: custody's key of
// "gemini-tts" in the scope gemini/developer-api, the default transport.
GeminiCommission DesignCommission();
GeminiCommission StockCommission();

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_ROUTES_SYNTHESIS_ENGINE_ROUTES_H_
