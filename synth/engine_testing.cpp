#include "synth/engine_testing.h"

#include <cstdio>

namespace synth {

TestClock::TestClock(int64_t unix_seconds) : t_(base::Time{unix_seconds, 0, 0}) {}

Instant TestClock::Now() {
  std::lock_guard<std::mutex> l(mu_);
  Instant now = t_;
  t_ = Add(t_, std::chrono::milliseconds(1));
  return now;
}

void TestClock::Set(const Instant& t) {
  std::lock_guard<std::mutex> l(mu_);
  t_ = t;
}

std::function<Instant()> TestClock::Fn() {
  return [this] { return Now(); };
}

std::function<base::Result<std::string>()> SequentialIDs() {
  auto n = std::make_shared<std::atomic<int>>(0);
  return [n]() -> base::Result<std::string> {
    char buf[33];
    snprintf(buf, sizeof buf, "%032x", ++*n);
    return std::string(buf);
  };
}

base::Result<bool> TestCatalog::SupportsTask(const ProviderRef& provider, const Task& task) {
  if (answer) return answer(provider, task);
  return provider.provider == "local";
}

base::Result<Output> ScriptedAdapter::Execute(const base::Context& ctx, const Generation& g, const Inputs& inputs) {
  ++calls;
  if (execute) return execute(ctx, g, inputs);
  return Output{"RIFF-audio", "audio/wav"};
}

VoiceOutput ScriptedAdapter::ExecuteVoice(const base::Context& ctx, const Generation& g, const Inputs& inputs) {
  ++calls;
  if (execute_voice) return execute_voice(ctx, g, inputs);
  return VoiceOutput{};
}

Request SpeechRequest(std::string text, std::string key) {
  Request r;
  r.task = SpeechSynthesis{.text = std::move(text)};
  r.provider = ProviderRef{"local", "qwen", ""};
  r.cost = CostPolicy{std::nullopt, true};
  r.idempotency_key = std::move(key);
  return r;
}

}  // namespace synth
