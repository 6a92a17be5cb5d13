/*
 * Puts a registry check around speech calls that use a provider-side voice and passes other
 * generations straight to the inner adapter. Execute wraps the inner call in a closure and hands
 * it to one of two guards, picked by the "stock_audition" label. Whether the closure ran then
 * decides between a refusal without provider work and the call's own outcome.
 */
#include "zarnud/internal/synthd/authorized.h"

#include <variant>

#include "synth/error.h"
#include "synth/wire.h"
#include "voice/registry.h"
#include "voice/stock.h"

namespace zarnud::synthd {

namespace {

std::string label(const synth::Generation& g, const std::string& name) {
  auto it = g.labels.find(name);
  return it == g.labels.end() ? "" : it->second;
}

// Runs work under the pending-selection guard when the profile's pending
// selection was recorded for exactly this audition request.
base::Error withPendingAudition(const std::string& dir, const synth::Generation& g,
                                const synth::ProviderVoiceRef& voice, const voice::LockedCall& work) {
  std::string id = label(g, "hosted_voice_profile");
  base::Result<voice::Profile> profile = voice::GetProfile(dir, id);
  if (!profile.ok() || !profile->pending_stock_selection) return voice::ErrProviderBindingConflict();
  const voice::PendingStockSelection& selection = *profile->pending_stock_selection;
  // The request is rebuilt from the generation to compute its digest again. The idempotency key
  // stays empty, so the recorded digest must have been computed without one too. A changed task,
  // provider, cost or label is meant to show up as a mismatch.
  synth::Request request;
  request.task = *g.task;
  request.provider = g.provider;
  request.cost = g.cost;
  request.labels = g.labels;
  base::Result<std::string> digest = synth::Digest(request);
  if (!digest.ok() || *digest != selection.intent.request_digest || selection.intent.voice != voice ||
      selection.intent.speech_provider != g.provider) {
    return voice::ErrProviderBindingConflict();
  }
  return voice::WithPendingStockSelection(dir, id, work, selection);
}

}  // namespace

bool HostedVoiceSpeech(const synth::Generation& g) {
  if (!g.task) return false;
  const auto* speech = std::get_if<synth::SpeechSynthesis>(&*g.task);
  return speech != nullptr && speech->voice && speech->voice->provider;
}

base::Result<synth::Output> AuthorizedSpeechAdapter::Execute(const base::Context& ctx, const synth::Generation& g,
                                                             const synth::Inputs& inputs) {
  if (!HostedVoiceSpeech(g)) return inner_->Execute(ctx, g, inputs);
  const synth::ProviderVoiceRef& voice = *std::get<synth::SpeechSynthesis>(*g.task).voice->provider;
  // The guard reports its own refusal and a failure of the work through the same error, so this
  // flag is what tells them apart.
  bool ran = false;
  std::optional<base::Result<synth::Output>> out;
  voice::LockedCall work = [&]() -> base::Error {
    ran = true;
    out.emplace(inner_->Execute(ctx, g, inputs));
    return out->ok() ? base::Error() : out->error();
  };
  base::Error guarded = label(g, "stock_audition").empty()
                            ? voice::WithActiveProviderBinding(dir_, label(g, "hosted_voice_profile"), work, voice)
                            : withPendingAudition(dir_, g, voice, work);
  // Tested before guarded, so a call that never ran is a refusal whatever the guard returned, and
  // out is not read while empty.
  if (!ran) return synth::Fail(synth::kInvalidInput, "", true);
  if (guarded) return guarded;
  return std::move(*out);
}

std::vector<std::string> AuthorizedSpeechAdapter::DirectionOutcomes(const synth::Task& task) {
  synth::DirectionReporter* reporter = inner_->AsDirectionReporter();
  return reporter != nullptr ? reporter->DirectionOutcomes(task) : std::vector<std::string>{};
}

}  // namespace zarnud::synthd
