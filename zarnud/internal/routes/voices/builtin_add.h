// Adding built-in voices: POST "/api/voices/builtin" names stock voices of
// the hosted provider; each becomes a voice profile bound to that voice
// once it has spoken one audition line through the synthesis engine, whose
// audio becomes the profile's first sample. One background job
// ("builtin-voices") adds them one after the other, spacing the paid
// auditions 20 seconds apart; only one such job runs at a time. The
// registry is changed in process under its file lock. Safe from any
// thread: the adding flag is taken by the handler and given back by the
// job's thread.
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_BUILTIN_ADD_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_BUILTIN_ADD_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "synth/engine.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/jobs/executor.h"
#include "zarnud/internal/routes/voices/builtin_source.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::voicesd {

// The job's time: now, and a wait of d that ends early (true) when ctx ends.
struct BuiltinClock {
  std::function<base::Time()> now;                                                  // empty: the system clock
  std::function<bool(const base::Context& ctx, std::chrono::nanoseconds d)> sleep;  // empty: ctx.WaitFor
};

// Stores a WAV as a profile sample: its id and the profile's sample count.
using SampleSaver = std::function<base::Result<std::pair<std::string, int64_t>>(
    const std::string& voices_dir, const std::string& profile_id, const std::string& wav)>;

// The saver of the daemon: api::SaveProfileSample, which writes the WAV
// whole under "<voices_dir>/samples/<profile_id>/" and counts the
// profile's samples.
SampleSaver ProfileSampleSaver();

// The state of an audition that ended without a voice ("audition ended %s").
struct AuditionEnded {
  std::string state;
};

// One voice the request names, matched to what the engine offers.
struct NamedBuiltin {
  synth::ProviderVoiceRef voice;
  std::string name;
};

// The adding record, one per daemon.
struct BuiltinAdd {
  BuiltinVoiceSource source;
  std::shared_ptr<synth::Engine> engine;  // null: no synthesis
  std::string voices_dir;
  jobs::Executor* executor = nullptr;
  SampleSaver save_sample;  // null: samples are not kept
  BuiltinClock clock;
  std::binary_semaphore adding{1};  // held for the life of a job
};

// The handler of "/api/voices/builtin".
api::Endpoint BuiltinAddHandler(std::shared_ptr<BuiltinAdd> add);

// The job body: adds the voices in order, stopping at the first failure.
void RunBuiltinAdd(BuiltinAdd& add, const base::Context& ctx, const jobs::Job& job,
                   const std::vector<NamedBuiltin>& voices, const synth::CostPolicy& cost);

}  // namespace zarnud::voicesd

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_BUILTIN_ADD_H_
