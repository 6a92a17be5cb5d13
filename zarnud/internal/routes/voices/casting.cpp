/*
 * Serves the casting endpoints of a project: listing, statistics, export, setting, removing and
 * repairing the voice given to each character. CastingHandler builds a table of sub-routes whose
 * handlers first obtain a checked project root, then read or write castings through
 * loadCastingDecisions, saveCastingDecision and tolqdata. Stored castings hold a voice id and
 * name, while the list replaces the name with what the lister reports now. Writes and removals
 * each need a ledger change from personChange, and no state is kept here between requests.
 */
#include "zarnud/internal/routes/voices/casting.h"

#include <optional>
#include <set>
#include <utility>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/log.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/voices/voice_ids.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/tolqdata/documents.h"

namespace zarnud::api {

using jsonx::Field;

// One description covers both the decoded PUT body and the encoded answers, so renaming a field
// here changes both directions.
const jsonx::RecordDesc& CastingDecision::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("characterId", &CastingDecision::characterId),
      Field("characterName", &CastingDecision::characterName, jsonx::kOmitEmpty),
      Field("voiceProfileId", &CastingDecision::voiceProfileId),
      Field("voiceProfileName", &CastingDecision::voiceProfileName, jsonx::kOmitEmpty),
      Field("confidence", &CastingDecision::confidence),
      Field("justification", &CastingDecision::justification, jsonx::kOmitEmpty),
      Field("matchedAttributes", &CastingDecision::matchedAttributes, jsonx::kOmitEmpty),
      Field("manualOverride", &CastingDecision::manualOverride),
  });
  return *d;
}

base::Result<std::vector<CastingDecision>> loadCastingDecisions(const base::Context& ctx, const std::string& root) {
  base::Result<std::vector<tolqdata::Casting>> castings = tolqdata::Castings(ctx, root);
  if (!castings.ok()) return castings.error();
  std::vector<CastingDecision> out;
  out.reserve(castings->size());
  for (const tolqdata::Casting& c : *castings) {
    const tolq::CharacterCasting& s = c.casting;
    // The values are positional and must follow the declaration order of CastingDecision. The
    // empty second one is characterName, which is not filled from the stored casting.
    out.push_back(CastingDecision{c.character_id, "", s.voice_profile_id, s.voice_profile_name, s.confidence,
                                  s.justification, s.matched_attributes, s.manual_override});
  }
  return out;
}

// Fails before anything is written when no ledger change can be made. characterId serves as the
// key and characterName is not stored, so a later load returns it empty.
base::Error saveCastingDecision(const base::Context& ctx, const std::string& root, const CastingDecision& decision) {
  base::Result<tolq::LedgerChange> change = personChange();
  if (!change.ok()) return base::Errorf("write casting %s: %w", decision.characterId, change.error());
  tolq::CharacterCasting casting;
  casting.voice_profile_id = decision.voiceProfileId;
  casting.voice_profile_name = decision.voiceProfileName;
  casting.confidence = decision.confidence;
  casting.justification = decision.justification;
  casting.matched_attributes = decision.matchedAttributes;
  casting.manual_override = decision.manualOverride;
  return tolqdata::WriteCasting(ctx, root, decision.characterId, casting, *change);
}

namespace {

// A row of the list: the decision and its voice's live state.
struct castingListing {
  CastingDecision decision;
  std::string voiceKind;
  std::string voiceLanguage;
  std::string voiceProfileStatus;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Embed(&castingListing::decision),
        Field("voiceKind", &castingListing::voiceKind, jsonx::kOmitEmpty),
        Field("voiceLanguage", &castingListing::voiceLanguage, jsonx::kOmitEmpty),
        Field("voiceProfileStatus", &castingListing::voiceProfileStatus),
    });
    return *d;
  }
};

struct castingStats {
  int64_t total_cast = 0;
  int64_t unique_voices = 0;
  double diversity_score = 0;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("total_cast", &castingStats::total_cast),
        Field("unique_voices", &castingStats::unique_voices),
        Field("diversity_score", &castingStats::diversity_score),
    });
    return *d;
  }
};

// One casting's outcome in a repair. A repaired entry has to and no reason; an unfixable one has a
// reason and no to.
struct repairChange {
  std::string characterId;
  std::string from;
  std::string to;
  std::string reason;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("characterId", &repairChange::characterId),
        Field("from", &repairChange::from),
        Field("to", &repairChange::to, jsonx::kOmitEmpty),
        Field("reason", &repairChange::reason, jsonx::kOmitEmpty),
    });
    return *d;
  }
};

// checked counts all the decisions handed in, including those without a voice and those already
// right, which appear in neither list. It can therefore exceed the two lists together.
struct repairResult {
  std::vector<repairChange> repaired;
  std::vector<repairChange> unfixable;
  int64_t checked = 0;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("repaired", &repairResult::repaired),
        Field("unfixable", &repairResult::unfixable),
        Field("checked", &repairResult::checked),
    });
    return *d;
  }
};

constexpr char kPathRequired[] = "projectPath (or project_path) is required";

// The decisions, or none when they cannot be read (the list, statistics
// and export answer as for a project without castings).
std::vector<CastingDecision> decisionsOrNone(const server::Request& r, const std::string& root) {
  base::Result<std::vector<CastingDecision>> decisions = loadCastingDecisions(r.ctx, root);
  return decisions.ok() ? std::move(*decisions) : std::vector<CastingDecision>{};
}

// Joins the decisions with the voices' live state through a single lister call, giving one row per
// decision in the same order. A lister failure is logged and marks the rows instead of failing the
// list.
std::vector<castingListing> withCastVoices(const server::Request& r, const CastVoices& lister,
                                           std::vector<CastingDecision> decisions) {
  std::vector<std::string> ids;
  ids.reserve(decisions.size());
  // Ids go in as stored, so the lister may receive empty ones and repeats.
  for (const CastingDecision& d : decisions) ids.push_back(d.voiceProfileId);
  base::Result<std::map<std::string, CastVoice>> voices =
      lister ? lister(r.ctx, ids) : base::Result<std::map<std::string, CastVoice>>(base::Error::New("no voice lister"));
  if (!voices.ok()) logLine(base::Sprintf("casting: read voice profiles: %v", voices.error()));
  std::vector<castingListing> rows;
  rows.reserve(decisions.size());
  for (CastingDecision& d : decisions) {
    castingListing row;
    // The stored name may be out of date, so it is dropped and only a name the lister reports is
    // shown. Unassigned, unreadable and notFound rows thus carry no name.
    d.voiceProfileName.clear();
    // The order of these tests matters. An empty id is "unassigned" even when the lister failed,
    // and the failure must be ruled out before the map is searched, because a failed result holds
    // no map.
    if (d.voiceProfileId.empty()) {
      row.voiceProfileStatus = "unassigned";
    } else if (!voices.ok()) {
      row.voiceProfileStatus = "unreadable";
    } else if (auto it = voices->find(d.voiceProfileId); it != voices->end()) {
      d.voiceProfileName = it->second.Name;
      row.voiceLanguage = it->second.Language;
      if (it->second.Voiceable) {
        row.voiceKind = it->second.Kind;
        row.voiceProfileStatus = "resolved";
      } else {
        // An unsupported voice keeps its live name and language but gets no kind.
        row.voiceProfileStatus = "unsupported";
      }
    } else {
      row.voiceProfileStatus = "notFound";
    }
    // Moved last, since the branches above still read the id and set the name in d.
    row.decision = std::move(d);
    rows.push_back(std::move(row));
  }
  return rows;
}

void listCasting(server::ResponseWriter& w, server::Request& r, const CastVoices& lister, const std::string& root) {
  base::Result<std::vector<CastingDecision>> decisions = loadCastingDecisions(r.ctx, root);
  // Answers before the lister is asked, so unreadable castings cost no voice lookup.
  if (!decisions.ok()) {
    server::WriteJSON(w, 200, "[]");
    return;
  }
  server::WriteEncoded(w, 200, jsonx::Marshal(withCastVoices(r, lister, std::move(*decisions))));
}

// Counts only characters that have a voice. With voices a, a, b, c and one character uncast,
// total_cast is 4, unique_voices is 3 and diversity_score is 3 / 4 = 0.75.
void castingStatistics(server::ResponseWriter& w, server::Request& r, const std::string& root) {
  castingStats stats;
  std::set<std::string> voices;
  for (const CastingDecision& d : decisionsOrNone(r, root)) {
    if (d.voiceProfileId.empty()) continue;
    stats.total_cast++;
    voices.insert(d.voiceProfileId);
  }
  stats.unique_voices = static_cast<int64_t>(voices.size());
  // Without any cast voice the score stays 0 rather than dividing by zero.
  if (stats.total_cast > 0) {
    stats.diversity_score = static_cast<double>(stats.unique_voices) / static_cast<double>(stats.total_cast);
  }
  server::WriteEncoded(w, 200, jsonx::Marshal(stats));
}

// Exports the decisions as stored, so the voice names are the saved ones, unlike the live names in
// the list.
void exportCasting(server::ResponseWriter& w, server::Request& r, const std::string& root) {
  std::vector<CastingDecision> decisions = decisionsOrNone(r, root);
  // Headers must be set before the body is written, as they precede it on the wire.
  w.Header().Set("Content-Disposition", "attachment; filename=casting.json");
  server::WriteEncoded(w, 200, jsonx::Marshal(decisions));
}

// The cast voice of a PUT: resolveVoiceProfile, and when that gives an
// error or no name, the lister's voiceable, named entry of the id itself
// (the built-in presets are in no profile list).
base::Result<ResolvedVoice> resolveCastVoice(const server::Request& r, query::Runner* runner, const CastVoices& lister,
                                             const std::string& id) {
  base::Result<ResolvedVoice> resolved = resolveVoiceProfile(r.ctx, runner, id);
  if (resolved.ok() && !resolved->name.empty()) return resolved;
  // Each way the fallback can fail returns the first result unchanged. The caller then reports the
  // original error, or sees a voice that resolved without a name and handles that itself.
  if (!lister) return resolved;
  base::Result<std::map<std::string, CastVoice>> voices = lister(r.ctx, {id});
  if (!voices.ok()) return resolved;
  auto it = voices->find(id);
  if (it == voices->end() || !it->second.Voiceable || it->second.Name.empty()) return resolved;
  return ResolvedVoice{id, it->second.Name};
}

// Checks run from the body to the voice, its lock and its name, and the casting is saved only once
// all have passed. Each refusal writes its own response and returns.
void setCasting(server::ResponseWriter& w, server::Request& r, const CastVoices& lister, query::Runner* runner,
                const std::string& root, const std::string& character) {
  CastingDecision d;
  if (!DecodeRequest(w, r, &d, {.refuse = InvalidBody("invalid JSON")})) return;
  // The character in the path overrides any characterId sent in the body.
  d.characterId = character;
  if (d.voiceProfileId.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "voiceProfileId is required");
    return;
  }
  base::Result<ResolvedVoice> voice = resolveCastVoice(r, runner, lister, d.voiceProfileId);
  if (!voice.ok()) {
    server::WriteError(w, 400, "INVALID_REQUEST", voice.error().message());
    return;
  }
  // Resolving may yield a different id from the one sent. The lock check and the save below must
  // both use the resolved id, or the check could concern another voice than the one stored.
  d.voiceProfileId = voice->id;
  if (refuseUnlockedVoice(w, r, lister, UnlockedVoice{d.voiceProfileId, "", {character}, false})) return;
  // A name sent by the client wins over the resolved one, which only fills a gap.
  if (d.voiceProfileName.empty()) d.voiceProfileName = voice->name;
  // Reached when the voice resolved without a name and the client sent none.
  if (d.voiceProfileName.empty()) {
    server::WriteError(w, 422, "VOICE_NAME_REQUIRED",
                       base::Sprintf("voice profile %q has no name, and a casting must carry one; name the profile or "
                                     "send voiceProfileName",
                                     d.voiceProfileId));
    return;
  }
  if (base::Error err = saveCastingDecision(r.ctx, root, d)) {
    server::WriteError(w, 500, "INTERNAL_ERROR", err.message());
    return;
  }
  // Echoes the decision with its resolved id and final name. A characterName from the body is
  // echoed as well, though it is not saved.
  server::WriteEncoded(w, 200, jsonx::Marshal(d));
}

void removeCasting(server::ResponseWriter& w, server::Request& r, const std::string& root,
                   const std::string& character) {
  base::Result<tolq::LedgerChange> change = personChange();
  // When no ledger change can be made, removal is not attempted and that error is handled like a
  // failed removal.
  base::Error err = change.ok() ? tolqdata::RemoveCasting(r.ctx, root, character, *change) : change.error();
  // Must come before the general error branch, which would otherwise answer 500 for a casting that
  // does not exist.
  if (err && base::Is(err, tolq::ErrNotFound())) {
    server::WriteError(w, 404, "NOT_FOUND", "casting not found");
  } else if (err) {
    server::WriteError(w, 500, "INTERNAL_ERROR", err.message());
  } else {
    server::WriteJSON(w, 200, "{\"deleted\":true}");
  }
}

// Rewrites castings whose voice id now resolves to another id. If "old" resolves to "new", the
// casting is saved with "new" and reported as from "old" to "new"; if it resolves to itself,
// nothing is written. Castings are saved one at a time, so a failure leaves earlier repairs in
// place and the loop goes on.
repairResult repairCastings(const server::Request& r, query::Runner* runner, const std::string& root,
                            const std::vector<CastingDecision>& decisions) {
  repairResult out;
  out.checked = static_cast<int64_t>(decisions.size());
  for (const CastingDecision& d : decisions) {
    if (d.voiceProfileId.empty()) continue;
    base::Result<ResolvedVoice> voice = resolveVoiceProfile(r.ctx, runner, d.voiceProfileId);
    if (!voice.ok()) {
      out.unfixable.push_back({d.characterId, d.voiceProfileId, "", voice.error().message()});
      continue;
    }
    if (voice->id == d.voiceProfileId) continue;
    CastingDecision repaired = d;
    repaired.voiceProfileId = voice->id;
    // A stored name is kept; the resolved one is used only where none was stored.
    if (repaired.voiceProfileName.empty()) repaired.voiceProfileName = voice->name;
    if (base::Error err = saveCastingDecision(r.ctx, root, repaired)) {
      out.unfixable.push_back({d.characterId, d.voiceProfileId, "", err.message()});
    } else {
      out.repaired.push_back({d.characterId, d.voiceProfileId, voice->id, ""});
    }
  }
  return out;
}

// The query's project path, required and a package; none once the refusal
// is written.
std::optional<std::string> castingProject(server::ResponseWriter& w, const server::Request& r) {
  std::optional<std::string> root = QueryProjectPath(w, r);
  if (!root) return std::nullopt;
  // An absent value above means the response is already written, while an empty string means the
  // parameter was not given and still needs its refusal here.
  if (root->empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", kPathRequired);
    return std::nullopt;
  }
  if (!RequirePackage(w, r, *root)) return std::nullopt;
  return root;
}

// The casting route's sub-path: what follows "/api/casting/".
std::string castingRest(const server::Request& r) {
  // "/api/casting/ada/x" gives "ada/x", and "/api/casting" with or without a trailing slash gives
  // an empty string. The result is a copy, so it does not depend on the view.
  std::string_view rest = r.path;
  if (rest.starts_with("/api/casting")) rest.remove_prefix(std::string_view("/api/casting").size());
  if (rest.starts_with("/")) rest.remove_prefix(1);
  return std::string(rest);
}

}  // namespace

// Builds the route table once; the handlers copy the lister but hold runner as a plain pointer, so
// runner must outlive the returned endpoint.
Endpoint CastingHandler(CastVoices lister, query::Runner* runner, CastingExtras extras) {
  auto project = [](server::ResponseWriter& w, server::Request& r) { return castingProject(w, r).has_value(); };
  // Each row reads the project path again: the check above has passed.
  auto withRoot = [](std::function<void(server::ResponseWriter&, server::Request&, const std::string&)> serve) {
    // serve is captured by value because withRoot has long returned when a request arrives.
    return [serve](server::ResponseWriter& w, server::Request& r) {
      std::optional<std::string> root = castingProject(w, r);
      if (root) serve(w, r, *root);
    };
  };
  SubRoutes table;
  table.prefix = "/api/casting/";
  table.rows.push_back({"", Methods({"GET"}, "use GET",
                                    withRoot([lister](server::ResponseWriter& w, server::Request& r,
                                                      const std::string& root) { listCasting(w, r, lister, root); }))});
  table.rows.push_back({"stats", AnyMethod(withRoot([](server::ResponseWriter& w, server::Request& r,
                                                       const std::string& root) { castingStatistics(w, r, root); }))});
  // This row exists only when the extra was supplied, as does the one for auto below.
  if (extras.preflight) table.rows.push_back({"preflight", Methods({"POST"}, "use PUT or DELETE", extras.preflight)});
  table.rows.push_back({"export", Methods({"POST"}, "use PUT or DELETE",
                                          withRoot([](server::ResponseWriter& w, server::Request& r,
                                                      const std::string& root) { exportCasting(w, r, root); }))});
  if (extras.autoCast) table.rows.push_back({"auto", Methods({"POST"}, "use PUT or DELETE", extras.autoCast)});
  table.rows.push_back(
      {"{character...}",
       Methods({"PUT", "DELETE"}, "use PUT or DELETE",
               withRoot([lister, runner](server::ResponseWriter& w, server::Request& r, const std::string& root) {
                 std::string rest = castingRest(r);
                 // Only the first segment names the character: "ada/x" gives "ada". Without a
                 // slash, find returns npos and substr keeps the whole string.
                 std::string character = rest.substr(0, rest.find('/'));
                 if (r.method == "PUT") {
                   setCasting(w, r, lister, runner, root, character);
                 } else {
                   // The row admits just PUT and DELETE, so this branch is the DELETE.
                   removeCasting(w, r, root, character);
                 }
               }))});
  return Below(std::move(table), project);
}

Endpoint CastingRepairHandler(query::Runner* runner) {
  return Methods({"POST"}, "use POST", [runner](server::ResponseWriter& w, server::Request& r) {
    std::optional<std::string> root = QueryProjectPath(w, r);
    if (!root) return;
    if (root->empty()) {
      server::WriteError(w, 400, "INVALID_REQUEST", "projectPath (or project_path) query param is required");
      return;
    }
    if (!RequirePackage(w, r, *root)) return;
    base::Result<std::vector<CastingDecision>> decisions = loadCastingDecisions(r.ctx, *root);
    // Unlike the list, statistics and export, a repair reports unreadable castings as an error; an
    // empty result would look like a project with nothing to repair.
    if (!decisions.ok()) {
      server::WriteError(w, 500, "INTERNAL_ERROR", "could not read castings: " + decisions.error().message());
      return;
    }
    // The status is 200 even when some castings could not be repaired, so clients must look at
    // unfixable to learn of failures.
    server::WriteEncoded(w, 200, jsonx::Marshal(repairCastings(r, runner, *root, *decisions)));
  });
}

}  // namespace zarnud::api
