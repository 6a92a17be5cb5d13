/*
 * Builds one report from up to four local servers. The speech server is asked first and must
 * answer, since its reply is the base of the result; the Kitten, Pilot and image servers are
 * optional, and a failure there only leaves their entries out. All requests run under a single
 * deadline, and members other than voices, image and options pass through as raw JSON.
 */
#include "synth/capabilities.h"

#include <sstream>

#include "base/format.h"
#include "synth/local.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace synth {

namespace {

// The size limit, 1 MiB, given to GetLocal for each reply.
constexpr size_t kMaxReport = 1 << 20;
// Covers all requests together: if the speech server takes 2 s, the other three share the
// remaining 1 s.
constexpr std::chrono::seconds kDeadline{3};

struct EngineReport {
  std::map<std::string, jsonx::RawValue> voices;
  jsonx::RawValue image;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("voices", &EngineReport::voices),
        jsonx::Field("image", &EngineReport::image),
    });
    return *d;
  }
};

// The first JSON value of body, decoded leniently.
template <class T>
bool firstValue(const std::string& body, T* out) {
  std::istringstream in(body);
  jsonx::Decoder d(in, jsonx::Lenient());
  // Decode returns an error, so true here means that a value was read.
  return !d.Decode(out);
}

}  // namespace

const base::Error& ErrCapabilitiesDeadline() {
  static const base::Error e = base::Errorf("the speech server did not answer /capabilities within %s", kDeadline);
  return e;
}

const base::Error& ErrSpeechNotRunning() {
  static const base::Error e = base::Error::New("the speech server is not running");
  return e;
}

const base::Error& ErrNoCapabilities() {
  static const base::Error e = base::Error::New("the speech server does not report its capabilities");
  return e;
}

const std::map<std::string, std::vector<std::string>>& AcceptedControls() {
  // Allocated once and never destroyed, so the returned reference stays usable even while static
  // objects are torn down at exit.
  static const auto* t = new std::map<std::string, std::vector<std::string>>{
      {"gemini", {"direction"}},
      {"qwen_preset", {"direction", "temperature", "top_k", "top_p", "repetition_penalty", "seed"}},
      {"qwen_design", {"direction", "temperature", "top_k", "top_p", "repetition_penalty", "seed"}},
      {"qwen_clone", {"temperature", "top_k", "top_p", "repetition_penalty", "clone_model", "seed"}},
      {"kitten", {"speed"}},
      {"pilot", {"temperature", "top_k", "top_p"}},
  };
  return *t;
}

base::Result<std::map<std::string, jsonx::RawValue>> Capabilities(const base::Context& ctx, const Services& services) {
  // Named, not bound: the lambda below may not capture a structured binding.
  std::pair<base::Context, base::CancelFunc> timed = base::WithTimeout(ctx, kDeadline);
  const base::Context& probe = timed.first;
  // Calls the cancel function on every return path, so the timeout does not outlive the call.
  struct Release {
    base::CancelFunc c;
    ~Release() { c(); }
  } release{timed.second};
  // Chooses the cause of a failed request. The caller's context is tested before the 3 s limit,
  // because ending ctx ends probe too and would otherwise be reported as a timeout.
  auto failure = [&](const base::Error& err) -> base::Error {
    if (probe.Done()) {
      base::Error cause = ctx.Done() ? ctx.Err() : ErrCapabilitiesDeadline();
      return base::Errorf("generation: %w: %w", cause, err);
    }
    return base::Errorf("generation: %w: %w", ErrSpeechNotRunning(), err);
  };
  base::Result<LocalReply> reply = GetLocal(probe, services.speech + "/capabilities", kMaxReport);
  if (!reply.ok()) {
    return failure(base::Errorf("get %s/capabilities: %w", services.speech, reply.error()));
  }
  // Optional, so that a reply with no object in it can be told from an empty object, which is a
  // valid report.
  std::optional<std::map<std::string, jsonx::RawValue>> report;
  if (reply->status != 200 || !firstValue(reply->body, &report) || !report) {
    return base::Errorf("generation: %w (status %d)", ErrNoCapabilities(), reply->status);
  }
  std::map<std::string, jsonx::RawValue> voices;
  auto v = report->find("voices");
  if (v != report->end()) {
    std::map<std::string, jsonx::RawValue> speech_voices;
    // Decoded into a separate map, so voices that are malformed count as none instead of leaving a
    // half-filled list.
    if (!jsonx::Unmarshal(v->second.text, &speech_voices, jsonx::Lenient())) voices = speech_voices;
  }
  for (const std::string* base : {&services.kitten, &services.pilot, &services.image}) {
    if (base->empty()) continue;
    base::Result<LocalReply> r = GetLocal(probe, *base + "/capabilities", kMaxReport);
    if (!r.ok() || r->status != 200) continue;
    EngineReport e;
    if (!firstValue(r->body, &e)) continue;
    // The later server wins for a name in use: a voice reported by both the speech and the Pilot
    // server ends up with Pilot's value.
    for (auto& [name, value] : e.voices) voices[name] = value;
    // An absent or null image keeps what the report already had, including an image member sent by
    // the speech server.
    if (!e.image.text.empty() && e.image.text != "null") (*report)["image"] = e.image;
  }
  // Both members are written even when voices is empty, replacing whatever the speech server sent
  // under these names.
  base::Result<std::string> vtext = jsonx::Marshal(voices);
  base::Result<std::string> otext = jsonx::Marshal(AcceptedControls());
  if (!vtext.ok() || !otext.ok()) return base::Error::New("generation: encode capabilities");
  (*report)["voices"] = jsonx::RawValue{*vtext};
  (*report)["options"] = jsonx::RawValue{*otext};
  return *report;
}

}  // namespace synth
