/*
 * Chooses a hosted profile for a request and builds a speech adapter around it. A profile counts
 * only when its own checks and the embedded catalogue both agree, and the first match in list
 * order wins; a null adapter means that none fits. The adapter gets its key from the shared
 * credentials or from a custody-backed source bound to one scope, which passes the key to a
 * callback and sorts failures by whether that callback was reached.
 */
#include "synth/hosted.h"

#include <algorithm>

#include "base/format.h"
#include "providercatalog/embedded.h"
#include "synth/error.h"

namespace synth {

namespace {

Instant utc(int64_t unix_seconds) { return Instant(base::Time{unix_seconds, 0, 0}); }

}  // namespace

std::vector<GeminiProfile> CertifiedGeminiProfiles() {
  struct Row {
    const char* profile;
    char op;  // 'd'esign, 's'peech, 'm'anage
    int64_t reviewed, certified;
    const char* voice_profile;
    bool stock_only;
  };
  // 2026-10-12T00:00:00Z, 2026-10-12T12:49:23Z, 2026-10-13T00:00:00Z, 2026-10-13T17:21:27Z.
  const int64_t kOct12 = 1791763200, kOct12Cert = kOct12 + 12 * 3600 + 49 * 60 + 23;
  const int64_t kOct13 = kOct12 + 86400, kOct13Cert = kOct13 + 17 * 3600 + 21 * 60 + 27;
  // The op letter sets exactly one of design, speech and manage. A row's voice_profile names
  // another row's profile; the design row has none, so its voice_profiles stays empty.
  const Row rows[] = {
      {"gemini-flash-tts-design-2026-10-12", 'd', kOct12, kOct12Cert, nullptr, false},
      {"gemini-flash-tts-speech-2026-10-12", 's', kOct12, kOct12Cert, "gemini-flash-tts-design-2026-10-12", false},
      {"gemini-flash-tts-manage-2026-10-12", 'm', kOct12, kOct12Cert, "gemini-flash-tts-design-2026-10-12", false},
      {"gemini-flash-tts-stock-speech-2026-10-13", 's', kOct13, kOct13Cert, "gemini-flash-tts-manage-2026-10-12", true},
  };
  std::vector<GeminiProfile> out;
  for (const Row& r : rows) {
    GeminiProfile p;
    p.provider = {"gemini-tts", "gemini-3.8-flash-tts", r.profile};
    p.scope = {"gemini", "developer-api"};
    p.reviewed_at = utc(r.reviewed);
    p.certified_at = utc(r.certified);
    // 32 MiB for the response against 16 MiB of audio leaves room for base64: 16777216 bytes
    // encode to about 22.4 million characters, plus the JSON around them.
    p.max_response_bytes = 33554432;
    p.max_audio_bytes = 16777216;
    p.design = r.op == 'd';
    p.speech = r.op == 's';
    p.manage = r.op == 'm';
    if (r.voice_profile != nullptr) p.voice_profiles = {r.voice_profile};
    p.stock_voices_only = r.stock_only;
    out.push_back(p);
  }
  return out;
}

bool CatalogueSupportsOperation(const ProviderRef& provider, const Task& task) {
  // A catalogue that fails to load counts as supporting nothing, so callers get a refusal, not an
  // error.
  base::Result<providercatalog::Catalog> catalog = providercatalog::Load();
  if (!catalog.ok()) return false;
  std::optional<providercatalog::Provider> entry = catalog->Get(provider.provider);
  // The id is compared again so that only the exact id passes, however Get matches its argument.
  if (!entry || entry->id != provider.provider || entry->adapter_type != "gemini-developer-tts") return false;
  std::string capability;
  if (std::holds_alternative<SpeechSynthesis>(task)) capability = "media.voice";
  if (std::holds_alternative<VoiceDesign>(task)) capability = "media.voice.design";
  if (std::holds_alternative<VoiceClone>(task)) capability = "media.voice.clone";
  // A task of another kind leaves capability empty and is refused here, before the lists are
  // searched.
  if (capability.empty()) return false;
  auto has = [&](const std::vector<std::string>& caps) {
    return std::find(caps.begin(), caps.end(), capability) != caps.end();
  };
  // The provider and the model must both list the capability. A provider with media.voice.design
  // whose model lists only media.voice is refused for VoiceDesign.
  if (!has(entry->capabilities)) return false;
  for (const providercatalog::Model& m : entry->models) {
    if (m.id == provider.model && has(m.capabilities)) return true;
  }
  return false;
}

base::Error CustodyGeminiCredentials::WithAPIKey(const base::Context& ctx, const VoiceScope& scope,
                                                 const std::function<base::Error(std::string_view)>& work) {
  // A source serves just the scope it was built for; a mismatch is refused before custody is asked
  // for a key.
  if (!(scope == scope_)) return Fail(kInvalidInput, "", true);
  if (!custody_) return Fail(kCustodyUnavailable, "", true);
  // Tells a failure before the key was handed over from one after it. Once work has started, the
  // error is wrapped with its cause kept. Before that, it is replaced by a custody code, with
  // missing tested ahead of unavailable and anything else reported as kCustodyInvalid.
  bool reached = false;
  base::Error err = custody_(ctx, provider_, scope_.account, [&](std::string_view key) {
    reached = true;
    return work(key);
  });
  if (!err) return {};
  if (reached) return base::Errorf("generation: outbound provider call: %w", err);
  if (kinds_.missing && kinds_.missing(err)) return Fail(kCustodyMissing, "", true);
  if (kinds_.unavailable && kinds_.unavailable(err)) return Fail(kCustodyUnavailable, "", true);
  return Fail(kCustodyInvalid, "", true);
}

std::unique_ptr<GeminiTTS> Hosted::build(const GeminiProfile& p, const std::string& provider,
                                         const VoiceScope& scope) const {
  auto a = std::make_unique<GeminiTTS>();
  a->profile = p;
  a->now = now;
  a->transport = transport;
  a->base_url = base_url;
  // Shared credentials take precedence and custody is then not used. Otherwise each adapter gets
  // its own source, which rejects calls for a scope other than the one passed here.
  a->credentials =
      credentials ? credentials : std::make_shared<CustodyGeminiCredentials>(provider, scope, custody, custody_kinds);
  return a;
}

std::unique_ptr<GeminiTTS> Hosted::VoiceManager(const ProviderVoiceRef& voice) const {
  base::Result<providercatalog::Catalog> catalog = providercatalog::Load();
  if (!catalog.ok()) return nullptr;
  std::optional<providercatalog::Provider> entry = catalog->Get(voice.provider);
  if (!entry || entry->adapter_type != "gemini-developer-tts") return nullptr;
  for (const GeminiProfile& p : profiles) {
    if (!p.manage || p.provider.provider != voice.provider || !(p.scope == voice.scope)) continue;
    // Management is gated on the design capability, media.voice.design, whereas VoiceDiscovery
    // asks for media.voice.
    if (!CatalogueSupportsOperation(p.provider, VoiceDesign{})) continue;
    std::unique_ptr<GeminiTTS> a = build(p, voice.provider, p.scope);
    // Validation returns an error, so a false result means the voice is accepted. On an error the
    // adapter is dropped and the next profile is tried.
    if (!a->ValidateVoiceManagement(voice)) return a;
  }
  return nullptr;
}

std::unique_ptr<GeminiTTS> Hosted::VoiceDiscovery(const ProviderRef& provider, const VoiceScope& scope) const {
  if (!CatalogueSupportsOperation(provider, SpeechSynthesis{})) return nullptr;
  Instant t = now ? now() : Instant(base::Now());
  for (const GeminiProfile& p : profiles) {
    if (!(p.provider == provider) || !(p.scope == scope)) continue;
    // A ready profile with exactly the Manage flag set.
    if (!p.manage || !p.Ready(t)) continue;
    return build(p, provider.provider, scope);
  }
  return nullptr;
}

base::Result<ProviderVoicePage> Hosted::ListHostedVoices(const base::Context& ctx, const std::string& token,
                                                         int64_t size, const ProviderRef& provider,
                                                         const VoiceScope& scope) const {
  std::unique_ptr<GeminiTTS> a = VoiceDiscovery(provider, scope);
  if (!a) return Fail(kInvalidInput, "", true);
  base::Result<ProviderVoicePage> page = a->ListVoices(ctx, token, size);
  if (!page.ok()) return base::Errorf("generation: list hosted voices: %w", page.error());
  return page;
}

std::vector<std::pair<ProviderRef, VoiceScope>> Hosted::EligibleVoiceDiscovery() const {
  std::vector<std::pair<ProviderRef, VoiceScope>> out;
  for (const GeminiProfile& p : profiles) {
    // The adapter is built just to test for null and then discarded. Each lookup searches the
    // whole list, so two profiles with equal provider and scope would yield the pair twice.
    if (VoiceDiscovery(p.provider, p.scope)) out.emplace_back(p.provider, p.scope);
  }
  return out;
}

std::unique_ptr<GeminiTTS> Hosted::AdapterFor(const ProviderRef& provider, const Task& task) const {
  if (!CatalogueSupportsOperation(provider, task)) return nullptr;
  Instant t = now ? now() : Instant(base::Now());
  for (const GeminiProfile& p : profiles) {
    // Two stages: the profile must support this kind of task at time t, then the built adapter
    // must accept the actual task. A refusal at either stage moves on, so a later profile can
    // still serve what an earlier one rejects.
    if (!p.SupportsOperation(provider, task, t)) continue;
    std::unique_ptr<GeminiTTS> a = build(p, provider.provider, p.scope);
    if (a->Validate(task)) continue;
    return a;
  }
  return nullptr;
}

std::vector<HostedProfileChoice> Hosted::EligibleProfiles() const {
  // Read once, so that all profiles are judged at the same instant.
  Instant t = now ? now() : Instant(base::Now());
  std::vector<HostedProfileChoice> out;
  // These tasks are default-constructed and stand only for their kind. AdapterFor also validates
  // the real task, so it may return null for an operation listed here.
  const std::pair<const char*, Task> ops[] = {
      {"speech", SpeechSynthesis{}}, {"voice.design", VoiceDesign{}}, {"voice.clone", VoiceClone{}}};
  for (const GeminiProfile& p : profiles) {
    for (const auto& [name, task] : ops) {
      if (p.SupportsOperation(p.provider, task, t) && CatalogueSupportsOperation(p.provider, task)) {
        out.push_back(HostedProfileChoice{p.provider, p.scope, name});
      }
    }
  }
  return out;
}

}  // namespace synth
