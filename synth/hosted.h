// The hosted wiring: the certified profiles compiled into the program,
// cross-checked against the embedded provider catalogue, turning a provider
// reference and a task into a hosted speech adapter; the eligible
// operations; and the custody-backed key source that hands the provider's
// API key to one call at a time. Stateless apart from its fields; safe from
// several threads.
#ifndef SYNTH_HOSTED_H_
#define SYNTH_HOSTED_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "synth/gemini.h"

namespace synth {

// The four certified profiles, in order of preference.
std::vector<GeminiProfile> CertifiedGeminiProfiles();

// Whether the embedded catalogue lets provider (by its exact id, with an
// adapter of type "gemini-developer-tts" and a model of that id) perform the
// task's capability.
bool CatalogueSupportsOperation(const ProviderRef& provider, const Task& task);

// What custody offers the key source: runs work with the provider's key for
// account, clearing it afterwards (credentials' WithProviderAPIKey).
using CustodyKeyFunc =
    std::function<base::Error(const base::Context& ctx, const std::string& provider, const std::string& account,
                              const std::function<base::Error(std::string_view key)>& work)>;

// How custody failures are told apart.
struct CustodyFailureKinds {
  std::function<bool(const base::Error&)> missing;      // credential absent, account not defined
  std::function<bool(const base::Error&)> unavailable;  // the store cannot be used
};

// The key source backed by custody, for one scope.
class CustodyGeminiCredentials : public GeminiCredentials {
 public:
  CustodyGeminiCredentials(std::string provider, VoiceScope scope, CustodyKeyFunc custody, CustodyFailureKinds kinds)
      : provider_(std::move(provider)),
        scope_(std::move(scope)),
        custody_(std::move(custody)),
        kinds_(std::move(kinds)) {}
  base::Error WithAPIKey(const base::Context& ctx, const VoiceScope& scope,
                         const std::function<base::Error(std::string_view)>& work) override;

 private:
  std::string provider_;
  VoiceScope scope_;
  CustodyKeyFunc custody_;
  CustodyFailureKinds kinds_;
};

// One operation a profile may serve.
struct HostedProfileChoice {
  ProviderRef provider;
  VoiceScope scope;
  std::string operation;  // "speech", "voice.design", "voice.clone"
};

struct Hosted {
  std::vector<GeminiProfile> profiles;
  std::shared_ptr<GeminiCredentials> credentials;  // null: custody-backed per scope
  std::shared_ptr<Transport> transport;            // handed to every adapter
  CustodyKeyFunc custody;                          // for the custody-backed key source
  CustodyFailureKinds custody_kinds;
  std::string base_url = kGeminiBaseURL;
  std::function<Instant()> now;  // empty: the wall clock

  // A new adapter over profile p whose key source serves provider and scope.
  std::unique_ptr<GeminiTTS> build(const GeminiProfile& p, const std::string& provider, const VoiceScope& scope) const;

  // The adapter for a generation's reference and task, or null.
  std::unique_ptr<GeminiTTS> AdapterFor(const ProviderRef& provider, const Task& task) const;
  // The operations each profile serves now.
  std::vector<HostedProfileChoice> EligibleProfiles() const;
  // A management adapter that may manage voice (delete it), or null.
  std::unique_ptr<GeminiTTS> VoiceManager(const ProviderVoiceRef& voice) const;
  // The management adapter that lists voices for exactly provider and
  // scope, or null.
  std::unique_ptr<GeminiTTS> VoiceDiscovery(const ProviderRef& provider, const VoiceScope& scope) const;
  // One page of hosted voices through VoiceDiscovery: "invalid_input" when
  // none serves, "generation: list hosted voices: %w" when listing fails.
  base::Result<ProviderVoicePage> ListHostedVoices(const base::Context& ctx, const std::string& token, int64_t size,
                                                   const ProviderRef& provider, const VoiceScope& scope) const;
  // The {provider, scope} pairs for which VoiceDiscovery serves.
  std::vector<std::pair<ProviderRef, VoiceScope>> EligibleVoiceDiscovery() const;
};

}  // namespace synth

#endif  // SYNTH_HOSTED_H_
