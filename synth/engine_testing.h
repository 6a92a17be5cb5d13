// Test support for the engine: a settable clock, sequential ids, a catalogue
// that admits the local provider, a scripted adapter, and a fixture that
// opens an engine over a spool in a temporary directory.
#ifndef SYNTH_ENGINE_TESTING_H_
#define SYNTH_ENGINE_TESTING_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/tempdir_testing.h"
#include "synth/adapter.h"
#include "synth/engine.h"

namespace synth {

// A clock that returns a set instant and moves one millisecond per reading.
class TestClock {
 public:
  explicit TestClock(int64_t unix_seconds = 1767225600);
  Instant Now();
  void Set(const Instant& t);
  std::function<Instant()> Fn();

 private:
  std::mutex mu_;
  Instant t_;
};

// Ids "00..01", "00..02", ... in order.
std::function<base::Result<std::string>()> SequentialIDs();

// Admits every task of provider "local" and of the providers listed.
class TestCatalog : public Catalog {
 public:
  base::Result<bool> SupportsTask(const ProviderRef& provider, const Task& task) override;
  std::function<base::Result<bool>(const ProviderRef&, const Task&)> answer;
};

// An adapter whose Execute and ExecuteVoice run the functions given.
class ScriptedAdapter : public Adapter, public VoiceCreationAdapter, public DirectionReporter {
 public:
  std::function<base::Result<Output>(const base::Context&, const Generation&, const Inputs&)> execute;
  std::function<VoiceOutput(const base::Context&, const Generation&, const Inputs&)> execute_voice;
  std::vector<std::string> directions;
  bool creates_voices = false;
  bool reports_directions = false;
  std::atomic<int> calls{0};

  base::Result<Output> Execute(const base::Context& ctx, const Generation& g, const Inputs& inputs) override;
  base::Error Validate(const Task&) const override { return {}; }
  VoiceCreationAdapter* AsVoiceCreation() override { return creates_voices ? this : nullptr; }
  DirectionReporter* AsDirectionReporter() override { return reports_directions ? this : nullptr; }
  VoiceOutput ExecuteVoice(const base::Context& ctx, const Generation& g, const Inputs& inputs) override;
  std::vector<std::string> DirectionOutcomes(const Task&) override { return directions; }
};

// A PCM 16-bit WAV of the given rate and channels with data_bytes of
// samples (padded when odd and pad is set).
std::string TestWAV(uint32_t rate, uint16_t channels, uint32_t data_bytes, bool pad = true, uint16_t bits = 16);

// A speech request of the local provider with unpriced consent.
Request SpeechRequest(std::string text, std::string key);

}  // namespace synth

#endif  // SYNTH_ENGINE_TESTING_H_
