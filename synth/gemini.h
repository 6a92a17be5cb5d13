// The hosted speech adapter: speech synthesis through the hosted provider's
// developer API, under certified profiles. Every check that runs before a
// request leaves the machine (profile readiness, the task rules, consent,
// pre-flight) refuses with no_provider_work set. Every request takes the one
// guarded call path: the API key exists only inside one WithAPIKey callback,
// is set as a header for one send and wiped right after, a call never sends
// twice, redirects are not followed, replies are bounded before memory is
// spent, and a reply that echoes the key is refused and cleaned. Nothing here
// logs. Profiles and adapters are immutable values, safe from several
// threads; so is the default transport.
#ifndef SYNTH_GEMINI_H_
#define SYNTH_GEMINI_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "synth/adapter.h"
#include "synth/engine.h"
#include "synth/local.h"
#include "synth/record.h"
#include "synth/wav.h"

namespace synth {

// The provider's base address; a build setting (HTTPS, ending "v1beta/").
#ifndef ZARNU_GEMINI_BASE_URL
#define ZARNU_GEMINI_BASE_URL "https://generativelanguage.googleapis.com/v1beta/"
#endif
inline constexpr const char* kGeminiBaseURL = ZARNU_GEMINI_BASE_URL;

// One certified way of using the hosted provider.
struct GeminiProfile {
  ProviderRef provider;
  VoiceScope scope;
  Instant reviewed_at;
  Instant certified_at;
  int64_t max_response_bytes = 0;
  int64_t max_audio_bytes = 0;
  bool speech = false, design = false, clone = false, manage = false;
  std::vector<std::string> voice_profiles;
  bool stock_voices_only = false;

  // Whether the profile may be used at now.
  bool Ready(const Instant& now) const;
  // Ready, serving exactly provider, and serving the task's kind.
  bool SupportsOperation(const ProviderRef& provider, const Task& task, const Instant& now) const;
};

// Whether the consent record holds at now.
bool ConsentValid(const VoiceConsent& c, const Instant& now);

// The key source: runs work at most once, with the key for scope.
class GeminiCredentials {
 public:
  virtual ~GeminiCredentials() = default;
  virtual base::Error WithAPIKey(const base::Context& ctx, const VoiceScope& scope,
                                 const std::function<base::Error(std::string_view key)>& work) = 0;
};

// One outgoing request and its reply.
struct HTTPRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
struct HTTPReply {
  int status = 0;
  std::string body;  // at most the limit for its status
};

// Sends requests; no reply at all is an error.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends req; keeps at most ok_limit bytes of a 2xx body, error_limit of others.
  virtual base::Result<HTTPReply> RoundTrip(const base::Context& ctx, const HTTPRequest& req, size_t ok_limit,
                                            size_t error_limit) = 0;
};

// libcurl: no proxy, no redirects, no verbose output, a 90-second limit.
// With secure_dial, the host is resolved through resolve, refused when any
// address is private, and pinned (CURLOPT_RESOLVE) to what was checked.
class CurlTransport : public Transport {
 public:
  explicit CurlTransport(bool secure_dial = true, ResolveFunc resolve = nullptr)
      : secure_dial_(secure_dial), resolve_(std::move(resolve)) {}
  base::Result<HTTPReply> RoundTrip(const base::Context& ctx, const HTTPRequest& req, size_t ok_limit,
                                    size_t error_limit) override;

 private:
  bool secure_dial_;
  ResolveFunc resolve_;
};

// One page of provider voices.
struct ProviderVoicePage {
  std::vector<ProviderVoiceRef> voices;
  std::string next_page_token;  // empty on the last page
};

// A voice read back from the provider: its reference and its sample (empty
// when the record carries none); err may stand beside the reference when only
// the sample is unusable.
struct FetchedVoice {
  ProviderVoiceRef voice;
  std::string bytes;
  std::string media_type;
  base::Error err;
};

// The members of a provider voice record that name it.
struct VoiceRecordView {
  std::string id, key, type, expire_time;
};

class GeminiTTS : public Adapter, public VoiceCreationAdapter, public DirectionReporter, public VoiceDeleter {
 public:
  GeminiProfile profile;
  std::shared_ptr<GeminiCredentials> credentials;
  std::shared_ptr<Transport> transport;  // null: a secure CurlTransport
  std::string base_url = kGeminiBaseURL;
  std::function<Instant()> now;  // empty: the wall clock
  std::function<void(const std::string&)> observe_rejection;
  std::function<void(std::string_view body)> observe_usage;  // every successful reply body

  base::Error Validate(const Task& task) const override;
  base::Result<Output> Execute(const base::Context& ctx, const Generation& g, const Inputs& inputs) override;
  DirectionReporter* AsDirectionReporter() override { return this; }
  VoiceCreationAdapter* AsVoiceCreation() override { return this; }
  // Pre-flight, then CreateVoice without a creation callback.
  VoiceOutput ExecuteVoice(const base::Context& ctx, const Generation& g, const Inputs& inputs) override;
  // Creates a designed or cloned voice; on_created (optional) is told the
  // voice as soon as its id is known.
  VoiceOutput CreateVoice(const base::Context& ctx, const Inputs& inputs,
                          const std::function<base::Error(const ProviderVoiceRef&)>& on_created, const Generation& g);
  std::vector<std::string> DirectionOutcomes(const Task& task) override;

  // A ready management profile with credentials.
  base::Error ManagementReady() const;
  // Whether this adapter may manage voice: a custom voice of its provider,
  // scope and voice profiles.
  base::Error ValidateVoiceManagement(const ProviderVoiceRef& voice) const;
  // Deletes a custom voice at the provider (the engine's VoiceDeleter).
  base::Error DeleteVoice(const base::Context& ctx, const ProviderVoiceRef& voice) override;

  // One page of the provider's voices (prebuilt ones as "stock").
  base::Result<ProviderVoicePage> ListVoices(const base::Context& ctx, const std::string& token, int64_t size);
  // Reads a custom voice of this profile back with its sample.
  FetchedVoice GetVoice(const base::Context& ctx, const ProviderVoiceRef& voice);

  // GetVoice, ListVoices and DeleteVoice without the management checks, for
  // the commission steps, which run under a speech or design profile.
  FetchedVoice getVoice(const base::Context& ctx, const ProviderVoiceRef& voice);
  base::Result<ProviderVoicePage> listVoices(const base::Context& ctx, const std::string& token, int64_t size);
  base::Error deleteVoice(const base::Context& ctx, const ProviderVoiceRef& voice);

  // The check before any call.
  base::Error Preflight(const Generation& g) const;
  // The speech interaction, without pre-flight.
  base::Result<Output> Speech(const base::Context& ctx, const Generation& g);
  // The one call path. On a cleaned key echo, *cleaned gets the cleaned body.
  base::Result<std::string> Call(const base::Context& ctx, const std::string& method, const std::string& path,
                                 const std::string* body, std::string* cleaned = nullptr);

 private:
  Instant clock() const;
  base::Result<ProviderVoiceRef> voiceRef(const VoiceRecordView& rec) const;
};

// "provider_status_<status>[_<NAME>]".
std::string ProviderStatusDetail(int status, std::string_view body);
// The provider's message, white space collapsed, the key and voice ids
// masked, cut to 400 bytes.
std::string ProviderRejectionMessage(std::string_view body, std::string_view key);
// The body with every text that carries the key nulled; found tells whether
// any did.
std::pair<std::string, bool> SanitizeProviderResponse(std::string_view body, std::string_view key, int64_t audio_limit);
// Whether a clone source is a valid WAV of 10 to 30 seconds.
bool ValidCloneSourceDuration(std::string_view wav);

// A media type made safe for an error detail.
std::string SafeMediaType(std::string_view media_type);

}  // namespace synth

#endif  // SYNTH_GEMINI_H_
