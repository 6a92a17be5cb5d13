// The task builders: each kind of generation request becomes a task of the
// synthesis engine, the provider reference that routes it, and an
// idempotency key made from the request (its parts joined by zero bytes),
// so the same request made twice binds to the same generation. Also the
// cost policy of a request and the take labels that go with it. Refusals
// are Rejections (reason INVALID_INPUT, step "build_task" unless said
// otherwise). Builders keep no state; safe from any thread.
#ifndef ZARNUD_INTERNAL_SYNTHD_BUILDERS_H_
#define ZARNUD_INTERNAL_SYNTHD_BUILDERS_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "synth/hosted.h"
#include "synth/record.h"
#include "zarnud/internal/synthd/request.h"
#include "zarnud/internal/synthd/voices.h"

namespace zarnud::synthd {

// What a builder makes.
struct BuiltTask {
  std::shared_ptr<const synth::Hosted> hosted;  // replaces the services' hosted wiring while validating; may be null
  synth::Task task;
  synth::ProviderRef provider;
  std::string key;  // may hold zero bytes
};

using TaskBuilder =
    std::function<base::Result<BuiltTask>(const base::Context&, VoiceResolver&, const GenerationRequest&)>;

// The builder of a request kind, or null ("" and "image" are images).
const TaskBuilder* TaskBuilderFor(const std::string& kind);

// The routes of images, sound effects and music.
synth::ProviderRef LocalImageProvider();  // {local, mlx, local-mlx}
synth::ProviderRef LocalSFXProvider();    // {local, openmoss-sfx, local-openmoss-sfx}
synth::ProviderRef LocalMusicProvider();  // {local, minimax-music3, local-minimax-music3}

base::Result<BuiltTask> BuildImageTask(const base::Context& ctx, VoiceResolver& r, const GenerationRequest& req);
base::Result<BuiltTask> BuildSFXTask(const base::Context& ctx, VoiceResolver& r, const GenerationRequest& req);
base::Result<BuiltTask> BuildMusicTask(const base::Context& ctx, VoiceResolver& r, const GenerationRequest& req);
base::Result<BuiltTask> BuildSpeechTask(const base::Context& ctx, VoiceResolver& r, const GenerationRequest& req);
base::Result<BuiltTask> BuildDialogueTask(const base::Context& ctx, VoiceResolver& r, const GenerationRequest& req);
// Speech with the given hosted wiring (the scene-read plans use it).
base::Result<BuiltTask> BuildSpeechTaskForHosted(const base::Context& ctx, VoiceResolver& r,
                                                 std::shared_ptr<const synth::Hosted> hosted,
                                                 const GenerationRequest& req);
base::Result<synth::DialogueLine> BuildDialogueLine(const base::Context& ctx, VoiceResolver& r, const DialogueRow& row);

// The lyrics of a music request ("[instrumental]" for an instrumental).
base::Result<std::string> MusicLyrics(const GenerationRequest& req);

// A given seed; else, for a clone voice on the default local engine, the
// 64-bit FNV-1a of the profile id shifted right by 11; else none.
std::optional<int64_t> SpeechSeed(std::optional<int64_t> seed, const std::string& profile_id,
                                  const VoiceSelection& selection);

// The hex SHA-256 of the compact JSON array of the values' JSON texts.
std::string ResolvedVoiceDigest(const std::vector<std::string>& json_values);

std::string SpeechKey(const GenerationRequest& req, const synth::SpeechSynthesis& task);
base::Result<std::string> DialogueKey(const std::vector<synth::DialogueLine>& lines, const GenerationRequest& req);

// No "cost": unpriced consent for a local route, refused for a hosted one;
// with "cost": the policy, which must be valid.
base::Result<synth::CostPolicy> RequestCost(const synth::ProviderRef& provider, const GenerationRequest& req);

// The take labels of a request with both "project" and "eventId"; none
// otherwise.
std::map<std::string, std::string> TakeLabels(const GenerationRequest& req);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_BUILDERS_H_
