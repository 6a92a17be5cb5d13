/*
 * Decides whether a provider's voice id is well formed and which registry profile a reference
 * stands for. The form check first maps the provider to its canonical id and then leaves the rules
 * to the voice library. Resolution reads the tool's voice list afresh on each call and falls back
 * to the bare reference when that list is of no use.
 */
#include "zarnud/internal/routes/voices/voice_ids.h"

#include <map>
#include <vector>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/bindings.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::api {

namespace {

// The providers whose voice ids have a form, by canonical id.
bool hasVoiceIDForm(const std::string& canonical) {
  return canonical == "azure" || canonical == "azure_tts" || canonical == "polly" || canonical == "kittentts";
}

// The three members of a listed profile that resolution reads; the others
// are ignored, and a member of another type makes the list unreadable.
struct listedProfile {
  std::string id;
  std::string druboId;
  std::string name;

  static const jsonx::RecordDesc& JsonFields() {
    // Allocated once and not freed, so the descriptor stays valid even while statics are destroyed
    // at exit.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &listedProfile::id),
        jsonx::Field("druboId", &listedProfile::druboId),
        jsonx::Field("name", &listedProfile::name),
    });
    return *d;
  }
};

}  // namespace

base::Error ValidateProviderVoiceID(const std::string& provider, const std::string& voice_id) {
  if (voice_id.empty()) return base::Error();
  std::string canonical = settings::LoadedCatalog().Canonical(provider);
  if (!hasVoiceIDForm(canonical)) return base::Error();
  return voice::ValidateProviderVoiceID(canonical, voice_id);
}

base::Result<ResolvedVoice> resolveVoiceProfile(const base::Context& ctx, query::Runner* runner,
                                                const std::string& reference) {
  ResolvedVoice unchanged{reference, ""};
  if (runner == nullptr) return unchanged;
  base::Result<std::string> out = runner->VoiceList(ctx);
  if (!out.ok()) return unchanged;
  std::vector<listedProfile> profiles;
  if (jsonx::Unmarshal(*out, &profiles) || profiles.empty()) return unchanged;
  std::map<std::string, ResolvedVoice> by_gateway;
  for (const listedProfile& p : profiles) {
    // A profile id wins at once, even over a druboId match met earlier; those wait in the map
    // until the loop ends.
    if (p.id == reference) return ResolvedVoice{p.id, p.name};
    // Assignment overwrites, so the last profile with a druboId wins.
    if (!p.druboId.empty()) by_gateway[p.druboId] = ResolvedVoice{p.id, p.name};
  }
  if (auto it = by_gateway.find(reference); it != by_gateway.end()) return it->second;
  return base::Errorf(
      "voiceProfileId %q matches no voice profile; use the profile id (the `profileId` field from GET /api/voices, "
      "prefixed \"vp_\") or a Drubo catalog id that maps to one",
      reference);
}

// Rests on the wording of the tool's message, case included; other wording turns a 404 into a 500
// in the profile routes.
bool isProfileNotFound(const base::Error& err) { return err && err.message().find("not found") != std::string::npos; }

}  // namespace zarnud::api
