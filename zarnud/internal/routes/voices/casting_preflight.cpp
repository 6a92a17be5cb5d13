/*
 * Reports whether the cast characters of a project can be voiced now, judging by configuration
 * without rendering anything. The handler binds the tool runner, the provider settings and the
 * edge-tts lookup to the callables of PreflightSources, and buildCastingPreflight calls them:
 * castings first, then character names, then one row for each casting. The rows share a
 * preflightRun, which holds one view of availability and caches fetched profiles. They are then
 * sorted, their warnings are folded into a summary, and ready is worked out. A failed lookup
 * becomes a warning in the answer, not an HTTP error.
 */
#include "zarnud/internal/routes/voices/casting_preflight.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/providerlink/edge_tts.h"
#include "zarnud/internal/routes/voices/auto_cast.h"
#include "zarnud/internal/routes/voices/voice_providers.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

using jsonx::Field;

const jsonx::RecordDesc& PreflightWarning::JsonFields() {
  // Built once on first use and never deleted, so the returned reference stays valid until the
  // process ends. The other descriptors here do the same.
  static const auto* d = new jsonx::RecordDesc({
      Field("code", &PreflightWarning::code),
      Field("message", &PreflightWarning::message),
      Field("characterId", &PreflightWarning::characterId, jsonx::kOmitEmpty),
      Field("provider", &PreflightWarning::provider, jsonx::kOmitEmpty),
  });
  return *d;
}

// An unset fallback is written as null, while an empty warnings list is left out; in the response
// below, empty lists are written.
const jsonx::RecordDesc& PreflightCharacter::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("characterId", &PreflightCharacter::characterId),
      Field("name", &PreflightCharacter::name),
      Field("provider", &PreflightCharacter::provider),
      Field("available", &PreflightCharacter::available),
      Field("fallback", &PreflightCharacter::fallback),
      Field("warnings", &PreflightCharacter::warnings, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& PreflightResponse::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("ready", &PreflightResponse::ready),
      Field("checkLevel", &PreflightResponse::checkLevel),
      Field("characters", &PreflightResponse::characters),
      Field("warnings", &PreflightResponse::warnings),
      Field("availableProviders", &PreflightResponse::availableProviders),
  });
  return *d;
}

namespace {

constexpr char kEdgeTTS[] = "edge-tts";

// The one member of a voice profile the check reads.
struct minProfile {
  std::string provider;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("provider", &minProfile::provider)});
    return *d;
  }
};

PreflightWarning characterWarning(std::string code, std::string message, const std::string& character,
                                  const std::string& provider = "") {
  return {std::move(code), std::move(message), character, provider};
}

// Why an unavailable provider cannot be used, in the words that tell the
// user what to do about it.
std::string buildProviderUnavailableWarning(const std::string& provider, const settings::Provider& p) {
  // Both choices are existing strings, so the reference binds to one of them without a copy and is
  // good as long as the arguments are.
  const std::string& title = p.Title.empty() ? provider : p.Title;
  // Tested before the connection type, so edge-tts gets its install command however its settings
  // describe it.
  if (provider == kEdgeTTS) {
    return "edge-tts not found \u2014 install with: pip install edge-tts (or pipx install edge-tts for CLI-only use)";
  }
  if (p.ConnectionType == "local_cli") return title + " CLI not found \u2014 install or configure the local CLI tool";
  if (p.ConnectionType == "local_server") return title + " not running \u2014 start the local server";
  // For example, title "LMNT" with variable LMNT_API_KEY gives "LMNT API credential appears
  // unavailable — check LMNT_API_KEY".
  if (!p.EnvVar.empty()) return title + " API credential appears unavailable \u2014 check " + p.EnvVar;
  return title + " is not available";
}

// What the whole check shares while it walks the castings.
struct preflightRun {
  const PreflightSources& sources;
  const std::map<std::string, bool>& availability;
  const std::vector<std::string>& available_providers;
  const std::map<std::string, std::string>& names;
  const std::string& edge_tts;
  std::map<std::string, base::Result<std::string>> profiles;  // each distinct profile fetched once

  // Failures are cached too, so a missing profile shared by ten castings is asked for once. Later
  // insertions do not move entries of a std::map, so references handed out earlier stay valid.
  const base::Result<std::string>& profileResult(const std::string& id) {
    auto it = profiles.find(id);
    if (it == profiles.end()) it = profiles.emplace(id, sources.fetchProfile(id)).first;
    return it->second;
  }

  // A provider that is absent from the map counts as unavailable.
  bool markedAvailable(const std::string& provider) const {
    auto it = availability.find(provider);
    return it != availability.end() && it->second;
  }
};

// One casting's report; *unavailable is set when its provider is known but
// cannot be used now.
PreflightCharacter processCastingEntry(preflightRun& run, const CastingDecision& casting, bool* unavailable) {
  PreflightCharacter c;
  c.characterId = casting.characterId;
  if (auto it = run.names.find(c.characterId); it != run.names.end()) c.name = it->second;
  const std::string& id = c.characterId;
  if (c.name.empty()) {
    c.warnings.push_back(characterWarning(
        "characterNameUnknown",
        "Character is cast but not present in the story graph \u2014 re-ingest to resolve its name", id));
  }
  if (casting.voiceProfileId.empty()) {
    c.warnings.push_back(characterWarning("voiceProfileMissing", "No voice profile assigned", id));
    return c;
  }
  const base::Result<std::string>& fetched = run.profileResult(casting.voiceProfileId);
  if (!fetched.ok()) {
    c.warnings.push_back(characterWarning("voiceProfileNotFound",
                                          base::Sprintf("Voice profile '%s' not found", casting.voiceProfileId), id));
    return c;
  }
  minProfile profile;
  // Unmarshal returns an error, so a true value here means that the text could not be read.
  if (jsonx::Unmarshal(*fetched, &profile, jsonx::Lenient())) {
    c.warnings.push_back(characterWarning("voiceProfileInvalid", "Voice profile data is malformed", id));
    return c;
  }
  if (profile.provider.empty()) {
    c.warnings.push_back(characterWarning("voiceProfileInvalid", "Voice profile has no provider configured", id));
    return c;
  }
  c.provider = profile.provider;
  std::optional<settings::Provider> known = run.sources.provider(c.provider);
  if (!known) {
    c.warnings.push_back(characterWarning(
        "providerUnknown", base::Sprintf("Unknown provider '%s' \u2014 check voice profile configuration", c.provider),
        id, c.provider));
    return c;
  }
  // A provider that exists but lacks the speech capability shares the code "providerUnknown"; only
  // the message tells the two cases apart.
  if (std::find(known->Capabilities.begin(), known->Capabilities.end(), "media.voice") == known->Capabilities.end()) {
    c.warnings.push_back(characterWarning(
        "providerUnknown", base::Sprintf("Provider '%s' does not render speech", c.provider), id, c.provider));
    return c;
  }
  // Availability is keyed by the text the profile names, not its canonical id.
  if (run.markedAvailable(c.provider)) {
    c.available = true;
    return c;
  }
  c.warnings.push_back(
      characterWarning("providerUnavailable", buildProviderUnavailableWarning(c.provider, *known), id, c.provider));
  // A found edge-tts program wins over the list. Otherwise the first available provider other than
  // the character's own is taken: lmnt with cartesia available falls back to cartesia. With no
  // other provider the fallback stays unset and the row is not ready.
  if (!run.edge_tts.empty() && c.provider != kEdgeTTS) {
    c.fallback = kEdgeTTS;
  } else {
    for (const std::string& other : run.available_providers) {
      if (other != c.provider) {
        c.fallback = other;
        break;
      }
    }
  }
  *unavailable = true;
  return c;
}

}  // namespace

PreflightResponse buildCastingPreflight(const PreflightSources& sources) {
  PreflightResponse out;
  // Asked once, so the provider list and the rows of one report cannot disagree.
  const std::map<std::string, bool> availability = sources.availability();
  out.availableProviders = sortedAvailableProviders(availability);

  base::Result<std::vector<CastingDecision>> castings = sources.castings();
  if (!castings.ok()) {
    out.warnings.push_back({"castingLoadError", "Failed to load casting data", "", ""});
    return out;
  }
  if (castings->empty()) {
    out.ready = true;  // nothing is cast, so nothing cannot be voiced
    out.warnings.push_back(
        {"noCastings", "No casting decisions found \u2014 assign voices to characters first", "", ""});
    return out;
  }
  // Asked only when something is cast, so an empty project gets its answer even when the story
  // graph cannot be read.
  base::Result<std::map<std::string, std::string>> names = sources.characterNames();
  if (!names.ok()) {
    out.warnings.push_back(
        {"characterNamesUnavailable", "Failed to load characters \u2014 ingest the project before generating", "", ""});
    return out;
  }

  const std::string edge_tts = sources.edgeTTS();
  preflightRun run{sources, availability, out.availableProviders, *names, edge_tts, {}};
  bool some_unavailable = false;
  for (const CastingDecision& casting : *castings) {
    out.characters.push_back(processCastingEntry(run, casting, &some_unavailable));
  }
  // Must come before the summary, which takes its order from the rows. Nameless characters sort
  // first, and the id settles equal names.
  std::sort(out.characters.begin(), out.characters.end(), [](const PreflightCharacter& a, const PreflightCharacter& b) {
    return std::tie(a.name, a.characterId) < std::tie(b.name, b.characterId);
  });

  std::set<std::string> seen;
  for (const PreflightCharacter& c : out.characters) {
    for (const PreflightWarning& w : c.warnings) {
      // The key leaves out the character and the message: two characters on lmnt without a key
      // give one summary warning, and the first message in row order stands for the rest.
      if (seen.insert(w.code + "|" + w.provider).second) out.warnings.push_back({w.code, w.message, "", w.provider});
    }
  }
  if (some_unavailable && edge_tts.empty() && !run.markedAvailable(kEdgeTTS)) {
    out.warnings.push_back({"edgeTtsSuggestion",
                            "Install edge-tts for free fallback: pip install edge-tts (or pipx install edge-tts for "
                            "CLI-only use)",
                            "", ""});
  }
  // A usable fallback is as good as the character's own provider here. The list cannot be empty at
  // this point, as the case of no castings has returned.
  out.ready = std::all_of(out.characters.begin(), out.characters.end(),
                          [](const PreflightCharacter& c) { return c.available || c.fallback.has_value(); });
  return out;
}

server::Handler CastingPreflightHandler(query::Runner* runner) {
  // The handler keeps only the pointer, so the runner must outlive it.
  return [runner](server::ResponseWriter& w, server::Request& r) {
    std::optional<std::string> root = QueryProjectPath(w, r);
    if (!root) return;
    const base::Context& ctx = r.ctx;
    PreflightSources s;
    s.availability = [] { return CheckTTSProviderAvailability(); };
    s.edgeTTS = FindEdgeTTSBinary;
    // These callables hold references to locals of the request, which is sound only because
    // buildCastingPreflight calls them before the handler returns; sources must not be kept for
    // later.
    s.characterNames = [&]() -> base::Result<std::map<std::string, std::string>> {
      base::Result<std::string> out = runner->QueryGraphEntities(ctx, *root, "Character");
      if (!out.ok()) return out.error();
      std::map<std::string, std::string> names;
      // If an id appears twice, the later name replaces the earlier.
      for (const autoChar& c : parseAutoChars(*out)) names[c.id] = c.name;
      return names;
    };
    s.castings = [&] { return loadCastingDecisions(ctx, *root); };
    s.fetchProfile = [&](const std::string& id) { return runner->VoiceGet(ctx, id); };
    s.provider = settings::GetProvider;
    // The status is 200 even when the castings are not ready; the caller has to read the ready
    // member.
    server::WriteEncoded(w, 200, jsonx::Marshal(buildCastingPreflight(s)));
  };
}

}  // namespace zarnud::api
