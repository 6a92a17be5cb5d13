/*
 * Casts the characters that have no voice yet in one greedy pass. AutoCastHandler wires the tool,
 * the provider check and the stored castings into AutoCastSources, and buildAutoCast reads them,
 * ranks voices and characters, and lets pickVoice choose for one character at a time. The pass
 * shares two tables, the voice of each cast character and the use count of each voice; both start
 * from the existing castings and grow after each successful save, so earlier choices steer later
 * ones. The parse functions turn the tool's JSON into the plain structs this works on.
 */
#include "zarnud/internal/routes/voices/auto_cast.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/log.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/routes/voices/voice_providers.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

using jsonx::Field;

const jsonx::RecordDesc& AutoCastResponse::JsonFields() {
  // Built on the first call and deliberately not freed, so the returned reference stays valid
  // until the program ends. The other JsonFields functions here do the same.
  static const auto* d = new jsonx::RecordDesc({
      Field("assigned", &AutoCastResponse::assigned),
      Field("skippedCount", &AutoCastResponse::skippedCount),
      Field("availableProviders", &AutoCastResponse::availableProviders),
      Field("warnings", &AutoCastResponse::warnings, jsonx::kOmitEmpty),
  });
  return *d;
}

namespace {

// A fixed value given to each automatic assignment; it is not computed from how well voice and
// character match.
constexpr double kAutoCastConfidence = 0.6;

// The JSON forms the tool prints.
struct voiceJSON {
  std::string id, name, provider, gender, voiceQuality;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("id", &voiceJSON::id),
        Field("name", &voiceJSON::name),
        Field("provider", &voiceJSON::provider),
        Field("gender", &voiceJSON::gender),
        Field("voiceQuality", &voiceJSON::voiceQuality),
    });
    return *d;
  }
};

// Holds both shapes of the object form; parseAutoVoices decides which list counts.
struct voiceListJSON {
  std::vector<voiceJSON> voices, profiles;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("voices", &voiceListJSON::voices),
        Field("profiles", &voiceListJSON::profiles),
    });
    return *d;
  }
};

struct charDataJSON {
  std::string name, gender;
  int64_t dialogue_lines = 0;
  std::string importance;
  bool is_main = false;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("name", &charDataJSON::name),
        Field("gender", &charDataJSON::gender),
        Field("dialogue_lines", &charDataJSON::dialogue_lines),
        Field("importance", &charDataJSON::importance),
        Field("is_main", &charDataJSON::is_main),
    });
    return *d;
  }
};

struct entityJSON {
  std::string id;
  charDataJSON data;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("id", &entityJSON::id),
        Field("data", &entityJSON::data),
    });
    return *d;
  }
};

struct entitiesJSON {
  std::vector<entityJSON> entities;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("entities", &entitiesJSON::entities)});
    return *d;
  }
};

struct idJSON {
  std::string id;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("id", &idJSON::id)});
    return *d;
  }
};

struct coOccurrencesJSON {
  std::vector<idJSON> co_occurrences;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("co_occurrences", &coOccurrencesJSON::co_occurrences)});
    return *d;
  }
};

std::vector<autoVoice> voicesOf(const std::vector<voiceJSON>& in) {
  std::vector<autoVoice> out;
  out.reserve(in.size());
  // The values are matched to autoVoice's fields by position. All five are strings, so reordering
  // the fields there would still compile and silently mix them up.
  for (const voiceJSON& v : in) out.push_back({v.id, v.name, v.provider, v.gender, v.voiceQuality});
  return out;
}

// A case-sensitive substring test, so callers pass lower-case text.
bool hasAnySubstr(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

bool gendered(const std::string& g) { return g == "male" || g == "female"; }

// A voice may read the character: a male or female character takes voices
// of that gender, neutral ones and ones of unknown gender; any other
// character takes every voice.
bool genderCompatible(const autoChar& c, const autoVoice& v) {
  std::string g = normalizeGender(c.gender);
  if (!gendered(g)) return true;
  // Both sides are normalized first: a character marked "F" takes a voice marked "woman", since
  // both become "female", but not one marked "masc". A voice whose gender text is not recognized
  // gives "" and passes.
  std::string vg = normalizeGender(v.gender);
  return vg == g || vg == "neutral" || vg.empty();
}

using UseCounts = std::map<std::string, int64_t>;

// Looks up with find so that asking about an unused voice adds no entry; a missing id counts as 0.
int64_t usesOf(const UseCounts& uses, const std::string& id) {
  auto it = uses.find(id);
  return it == uses.end() ? 0 : it->second;
}

// The first voice in rank order with the smallest use count among those
// that pass the test and are not avoided.
const autoVoice* leastUsedAvoidingCo(const std::vector<autoVoice>& ranked,
                                     const std::function<bool(const autoVoice&)>& ok, const UseCounts& uses,
                                     const std::set<std::string>& avoid) {
  const autoVoice* best = nullptr;
  int64_t best_uses = 0;
  for (const autoVoice& v : ranked) {
    if (!ok(v) || avoid.count(v.id)) continue;
    int64_t n = usesOf(uses, v.id);
    // The strict comparison keeps the better ranked voice on a tie: with use counts 2, 1, 1 in
    // rank order, the second voice wins. The result points into ranked, and is null when no voice
    // passes.
    if (!best || n < best_uses) {
      best = &v;
      best_uses = n;
    }
  }
  return best;
}

// The voice for c: an unused compatible voice that no scene partner
// reads, else the least used compatible one, then gender given up, then
// scene partners given up.
const autoVoice* pickVoice(const std::vector<autoVoice>& ranked, const UseCounts& uses,
                           const std::map<std::string, std::string>& current, const std::vector<std::string>& co,
                           const autoChar& c) {
  // Collects the voices of scene partners that already have one, whether from an earlier casting
  // or from this run. Partners still waiting for a voice add nothing; they will avoid this
  // character's voice when their turn comes, if their own partner list names it.
  std::set<std::string> avoid;
  for (const std::string& id : co) {
    auto it = current.find(id);
    if (it != current.end()) avoid.insert(it->second);
  }
  auto compatible = [&c](const autoVoice& v) { return genderCompatible(c, v); };
  // With A, B and C in rank order, all compatible, A used once and B read by a scene partner, this
  // returns C. Were C of the wrong gender, the next step would return A, used but compatible.
  for (const autoVoice& v : ranked) {
    if (compatible(v) && usesOf(uses, v.id) == 0 && !avoid.count(v.id)) return &v;
  }
  auto any = [](const autoVoice&) { return true; };
  if (const autoVoice* v = leastUsedAvoidingCo(ranked, compatible, uses, avoid)) return v;
  if (const autoVoice* v = leastUsedAvoidingCo(ranked, any, uses, avoid)) return v;
  // With no condition left, this finds a voice whenever ranked is not empty, which buildAutoCast
  // ensures.
  return leastUsedAvoidingCo(ranked, any, uses, {});
}

// The gender both share, when the character's is male or female.
std::string sharedGender(const autoChar& c, const autoVoice& v) {
  std::string g = normalizeGender(c.gender);
  // Stricter than genderCompatible: a neutral voice suits a female character but shares no gender
  // with her, so it earns no gender attribute and no mention in the justification.
  return gendered(g) && g == normalizeGender(v.gender) ? g : "";
}

std::vector<std::string> matchedAttrs(const autoChar& c, const autoVoice& v) {
  std::vector<std::string> out;
  if (std::string g = sharedGender(c, v); !g.empty()) out.push_back("gender:" + g);
  std::string importance = base::ToLowerASCII(c.importance);
  // Any one of the three signs is enough, and the text is compared in lower case, so "Main" counts
  // too.
  if (c.isMain || importance == "main" || importance == "primary") out.push_back("lead");
  return out;
}

// For a female character and a female voice of quality "premium" this gives "auto-assigned by
// dialogue rank; gender-matched (female); quality premium". Parts that do not apply are left out.
std::string autoCastJustification(const autoChar& c, const autoVoice& v) {
  std::vector<std::string> parts = {"auto-assigned by dialogue rank"};
  if (std::string g = sharedGender(c, v); !g.empty()) parts.push_back("gender-matched (" + g + ")");
  if (!v.quality.empty()) parts.push_back("quality " + v.quality);
  return base::Join(parts, "; ");
}

}  // namespace

std::vector<std::string> sortedAvailableProviders(const std::map<std::string, bool>& availability) {
  std::vector<std::string> out;
  for (const auto& [id, available] : availability) {
    if (available) out.push_back(id);
  }
  return out;  // a std::map iterates in byte order already
}

std::string normalizeGender(std::string_view text) {
  // Trimming and lower-casing come before the lookup, so " Fem " gives "female". The table matches
  // whole texts only; one that is not listed gives "".
  std::string g = base::ToLowerASCII(base::TrimWhiteSpace(text));
  static const std::map<std::string, std::string, std::less<>> kGenders = {
      {"f", "female"},           {"fem", "female"},
      {"woman", "female"},       {"female", "female"},
      {"feminine", "female"},    {"m", "male"},
      {"man", "male"},           {"male", "male"},
      {"masc", "male"},          {"masculine", "male"},
      {"nb", "neutral"},         {"enby", "neutral"},
      {"neutral", "neutral"},    {"nonbinary", "neutral"},
      {"non-binary", "neutral"}, {"androgynous", "neutral"},
  };
  auto it = kGenders.find(g);
  return it == kGenders.end() ? "" : it->second;
}

int qualityRank(std::string_view quality) {
  std::string q = base::ToLowerASCII(quality);
  // The upper words are tested first, so "Pro Lite" ranks 3 although it also contains "lite". An
  // empty text matches neither list and ranks 2.
  if (hasAnySubstr(q, {"premium", "ultra", "hd", "high", "pro", "studio"})) return 3;
  if (hasAnySubstr(q, {"basic", "low", "lite", "draft"})) return 1;
  return 2;
}

std::vector<autoVoice> parseAutoVoices(std::string_view out) {
  std::vector<voiceJSON> list;
  // Unmarshal returns an error that tests true on failure, hence the negation: a bare list is
  // tried first, and the object form only when that fails.
  if (!jsonx::Unmarshal(out, &list, jsonx::Lenient())) return voicesOf(list);
  voiceListJSON obj;
  if (jsonx::Unmarshal(out, &obj, jsonx::Lenient())) return {};
  return voicesOf(obj.voices.empty() ? obj.profiles : obj.voices);
}

std::vector<autoChar> parseAutoChars(std::string_view out) {
  entitiesJSON parsed;
  if (jsonx::Unmarshal(out, &parsed, jsonx::Lenient())) return {};
  std::vector<autoChar> chars;
  for (const entityJSON& e : parsed.entities) {
    // The id is the key for castings, skipped characters and scene partners, so a character
    // without one cannot be cast.
    if (e.id.empty()) continue;
    const charDataJSON& d = e.data;
    chars.push_back({e.id, d.name, d.gender, d.dialogue_lines, d.importance, d.is_main});
  }
  return chars;
}

std::vector<std::string> parseCoOccurrenceIDs(std::string_view out) {
  coOccurrencesJSON parsed;
  if (jsonx::Unmarshal(out, &parsed, jsonx::Lenient())) return {};
  std::vector<std::string> ids;
  for (const idJSON& c : parsed.co_occurrences) {
    if (!c.id.empty()) ids.push_back(c.id);
  }
  return ids;
}

AutoCastResponse buildAutoCast(const AutoCastSources& sources, const CastingSaver& save) {
  AutoCastResponse out;
  const std::map<std::string, bool> availability = sources.availability();
  // Filled in before anything can fail, so the answers that return early with a warning still list
  // the providers.
  out.availableProviders = sortedAvailableProviders(availability);

  base::Result<std::vector<autoVoice>> voices = sources.voices();
  if (!voices.ok()) {
    logLine("auto-cast: voice list: " + voices.error().message());
    out.warnings.push_back("failed to load voice catalog");
    return out;
  }
  std::vector<autoVoice> ranked;
  for (const autoVoice& v : *voices) {
    auto it = availability.find(v.provider);
    // A voice whose provider is missing from the availability map is dropped just like one whose
    // provider is marked unavailable.
    if (!v.id.empty() && it != availability.end() && it->second) ranked.push_back(v);
  }
  if (ranked.empty()) {
    out.warnings.push_back(
        "no voices available from an available TTS provider \u2014 add an API key or start a local TTS server");
    return out;
  }
  std::sort(ranked.begin(), ranked.end(), [](const autoVoice& a, const autoVoice& b) {
    int ra = qualityRank(a.quality), rb = qualityRank(b.quality);
    // The ranks are swapped between the two sides to sort them downwards, while name and id sort
    // upwards: a rank 3 "Zoe" comes before a rank 2 "Ann". Ending on the id makes the order
    // independent of the order in which the tool listed the voices.
    return std::tie(rb, a.name, a.id) < std::tie(ra, b.name, b.id);
  });

  base::Result<std::vector<autoChar>> chars = sources.characters();
  if (!chars.ok()) {
    logLine("auto-cast: characters: " + chars.error().message());
    out.warnings.push_back("failed to load characters");
    return out;
  }
  // Unreadable castings would make every character look uncast, manual
  // overrides included: nothing is assigned rather than writing over them.
  base::Result<std::vector<CastingDecision>> castings = sources.castings();
  if (!castings.ok()) {
    logLine("auto-cast: castings: " + castings.error().message());
    out.warnings.push_back("failed to load existing castings");
    return out;
  }
  std::map<std::string, std::string> current;  // character id to voice id
  UseCounts uses;
  std::set<std::string> done;
  // A manual override without a voice marks its character as done but uses up no voice. Given a
  // cast with v1 and b overridden with no voice, uses holds only v1 with 1, while done holds both
  // a and b.
  for (const CastingDecision& c : *castings) {
    if (!c.voiceProfileId.empty()) {
      current[c.characterId] = c.voiceProfileId;
      ++uses[c.voiceProfileId];
    }
    if (!c.voiceProfileId.empty() || c.manualOverride) done.insert(c.characterId);
  }
  std::vector<autoChar> remaining;
  for (const autoChar& c : *chars) {
    if (done.count(c.id)) {
      // Counted over the characters of the graph, so a casting whose character is no longer there
      // does not add to it.
      ++out.skippedCount;
    } else {
      remaining.push_back(c);
    }
  }
  std::sort(remaining.begin(), remaining.end(), [](const autoChar& a, const autoChar& b) {
    // The line counts are swapped to sort downwards: 40 lines come before 12, and equal counts
    // fall back to name, then id.
    return std::tie(b.dialogueLines, a.name, a.id) < std::tie(a.dialogueLines, b.name, b.id);
  });

  std::map<std::string, std::vector<std::string>> co_cache;
  for (const autoChar& c : remaining) {
    auto co = co_cache.find(c.id);
    // Queried only when the character's turn comes, and kept by id so that an id listed twice is
    // asked about once.
    if (co == co_cache.end()) co = co_cache.emplace(c.id, sources.coOccurring(c.id)).first;
    const autoVoice* v = pickVoice(ranked, uses, current, co->second, c);
    if (!v) continue;
    CastingDecision d{
        c.id, c.name, v->id, v->name, kAutoCastConfidence, autoCastJustification(c, *v), matchedAttrs(c, *v), false};
    // Saving comes before the tables are updated, so a failed save leaves the voice as free as it
    // was for the next character.
    if (base::Error err = save(d)) {
      logLine("auto-cast: " + err.message());
      out.warnings.push_back("failed to persist casting for " + c.name);
      continue;
    }
    // From here on, later characters see this voice as used and avoid it if they share scenes with
    // this one.
    current[c.id] = v->id;
    ++uses[v->id];
    out.assigned.push_back(std::move(d));
  }
  return out;
}

server::Handler AutoCastHandler(query::Runner* runner) {
  // The handler keeps only the pointer, so runner must outlive it.
  return [runner](server::ResponseWriter& w, server::Request& r) {
    std::optional<std::string> root = QueryProjectPath(w, r);
    if (!root) return;
    const base::Context& ctx = r.ctx;
    AutoCastSources s;
    s.availability = [] { return CheckTTSProviderAvailability(); };
    // These functions capture the handler's locals by reference, which holds because buildAutoCast
    // calls them before the handler returns. A tool error is passed on as a result and ends up as
    // a warning in the answer, not as an error status.
    s.voices = [&]() -> base::Result<std::vector<autoVoice>> {
      base::Result<std::string> out = runner->VoiceList(ctx);
      if (!out.ok()) return out.error();
      return parseAutoVoices(*out);
    };
    s.characters = [&]() -> base::Result<std::vector<autoChar>> {
      base::Result<std::string> out = runner->QueryGraphEntities(ctx, *root, "Character");
      if (!out.ok()) return out.error();
      return parseAutoChars(*out);
    };
    s.coOccurring = [&](const std::string& id) -> std::vector<std::string> {
      base::Result<std::string> out = runner->QueryGraphCharacterContext(ctx, *root, id);
      // A failed query counts as having no scene partners, so the character is still cast, only
      // without avoiding anyone's voice.
      return out.ok() ? parseCoOccurrenceIDs(*out) : std::vector<std::string>{};
    };
    s.castings = [&] { return loadCastingDecisions(ctx, *root); };
    AutoCastResponse answer =
        buildAutoCast(s, [&](const CastingDecision& d) { return saveCastingDecision(ctx, *root, d); });
    server::WriteEncoded(w, 200, jsonx::Marshal(answer));
  };
}

}  // namespace zarnud::api
