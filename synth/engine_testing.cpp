/*
 * Gives tests control over time, ids, admission and provider results. The clock and id functions
 * are handed to the engine and may be called from several threads, hence the mutex and the atomic
 * counter. The catalogue and adapter run a function set by the test, or else give a fixed answer.
 */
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

// The function holds a bare pointer, so the clock must outlive any engine that was given it.
std::function<Instant()> TestClock::Fn() {
  return [this] { return Now(); };
}

std::function<base::Result<std::string>()> SequentialIDs() {
  auto n = std::make_shared<std::atomic<int>>(0);
  return [n]() -> base::Result<std::string> {
    char buf[33];
    // Counting starts at 1, and 33 bytes hold 32 hex digits and the terminator. Zero padding makes
    // text order match issue order, which the tie-break test relies on.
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

std::string TestWAV(uint32_t rate, uint16_t channels, uint32_t data_bytes, bool pad, uint16_t bits) {
  auto le32 = [](uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  auto le16 = [](uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
  uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  std::string body = "WAVEfmt " + le32(16) + le16(1) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) +
                     le16(bits) + "data" + le32(data_bytes) + std::string(data_bytes, '\1');
  // The pad byte counts in the RIFF size but not in the data length: 3 data bytes give a data
  // length of 3 and a RIFF size of 40.
  if (data_bytes % 2 && pad) body += '\0';
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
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
