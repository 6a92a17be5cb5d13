// The guard of a hosted speech call: a speech generation whose voice is a
// provider-side voice reaches the provider only while the voice profile
// still holds the accepted binding the generation was admitted with (label
// "hosted_voice_profile"), or, for the one audition of a stock voice (label
// "stock_audition"), while the profile still holds the pending selection
// recorded for exactly that request. The registry lock is held for the
// whole call. A call that may not run fails "invalid_input" with no
// provider work done. Safe from any thread.
#ifndef ZARNUD_INTERNAL_SYNTHD_AUTHORIZED_H_
#define ZARNUD_INTERNAL_SYNTHD_AUTHORIZED_H_

#include <string>
#include <vector>

#include "synth/adapter.h"

namespace zarnud::synthd {

class AuthorizedSpeechAdapter : public synth::Adapter, public synth::DirectionReporter {
 public:
  // inner is borrowed; dir is the voices folder whose registry is consulted.
  AuthorizedSpeechAdapter(synth::Adapter* inner, std::string dir) : inner_(inner), dir_(std::move(dir)) {}

  base::Result<synth::Output> Execute(const base::Context& ctx, const synth::Generation& g,
                                      const synth::Inputs& inputs) override;
  base::Error Validate(const synth::Task& task) const override { return inner_->Validate(task); }
  synth::DirectionReporter* AsDirectionReporter() override {
    return inner_->AsDirectionReporter() != nullptr ? this : nullptr;
  }
  std::vector<std::string> DirectionOutcomes(const synth::Task& task) override;

 private:
  synth::Adapter* inner_;
  std::string dir_;
};

// Whether a generation's task is speech with a provider-side voice.
bool HostedVoiceSpeech(const synth::Generation& g);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_AUTHORIZED_H_
