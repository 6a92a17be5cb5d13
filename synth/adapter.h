// The interfaces of task performers, and the progress function a run puts
// into the context it hands them. Every adapter is an Adapter (Execute and
// Validate); one that creates provider voices also answers AsVoiceCreation,
// and one that knows what became of acting directions answers
// AsDirectionReporter. Implementations are safe from several threads.
#ifndef SYNTH_ADAPTER_H_
#define SYNTH_ADAPTER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "synth/record.h"

namespace synth {

// Named run inputs: "lora:<id>", "lora-base:<id>", "image", "source",
// "consent".
using Inputs = std::map<std::string, std::string>;

// What an adapter produced.
struct Output {
  std::string bytes;
  std::string media_type;
};

// What a voice-creating adapter produced; err may stand beside a voice.
struct VoiceOutput {
  VoiceCreationResult voice;
  std::string bytes;
  std::string media_type;
  base::Error err;
};

class VoiceCreationAdapter {
 public:
  virtual ~VoiceCreationAdapter() = default;
  virtual VoiceOutput ExecuteVoice(const base::Context& ctx, const Generation& g, const Inputs& inputs) = 0;
};

class DirectionReporter {
 public:
  virtual ~DirectionReporter() = default;
  // What became of the task's acting directions.
  virtual std::vector<std::string> DirectionOutcomes(const Task& task) = 0;
};

class Adapter {
 public:
  virtual ~Adapter() = default;
  // The output for the generation's task.
  virtual base::Result<Output> Execute(const base::Context& ctx, const Generation& g, const Inputs& inputs) = 0;
  // Nothing when this performer can carry out the task as given.
  virtual base::Error Validate(const Task& task) const = 0;
  // This adapter as a voice creator, or null.
  virtual VoiceCreationAdapter* AsVoiceCreation() { return nullptr; }
  // This adapter as a direction reporter, or null.
  virtual DirectionReporter* AsDirectionReporter() { return nullptr; }
};

// Progress of a run: a dotted stage name, work done and total work.
using ProgressFunc = std::function<void(const std::string& stage, int64_t done, int64_t total)>;

// A child of ctx carrying fn as the run's progress function.
base::Context WithProgress(const base::Context& ctx, ProgressFunc fn);
// The progress function ctx carries, or null.
const ProgressFunc* ProgressFrom(const base::Context& ctx);

}  // namespace synth

#endif  // SYNTH_ADAPTER_H_
