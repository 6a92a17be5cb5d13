/*
 * Describes the stage-one result records to the JSON codec and judges whether a decoded result is
 * consistent. Decoding and judging are separate steps: a decoded result can still break the rules,
 * so Validate has to run after it. Validate walks the attempts from oldest to newest, carrying the
 * ids seen so far and the previous time, and returns at the first broken rule; the small helpers
 * at the top judge single parts of an attempt. The closing function is independent of validation
 * and looks up an identity in the story's index and files.
 */
#include "tolqprotocol/entity/stage_one.h"

#include <algorithm>
#include <set>

#include "base/timefmt.h"
#include "base/utf8.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/entity/location_redirects.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

// Text made of white space alone counts as blank, so a prompt version of one space is refused.
bool blank(std::string_view s) { return base::TrimWhiteSpace(s).empty(); }

// The match is exact and case-sensitive, so facets left at their default empty text do not pass.
bool validFacet(const std::string& s) { return s == "complete" || s == "partial" || s == "failed"; }

// A "partial" facet is not a failure: an attempt whose worst facet is "partial" must carry no
// failure record.
bool anyFailed(const StageOneSceneFacets& f) {
  // The facets are listed by hand here and again in Validate, so a new facet has to be added in
  // both places.
  for (const std::string* s : {&f.entities, &f.objects, &f.locations, &f.relations, &f.references}) {
    if (*s == "failed") return true;
  }
  return false;
}

// Gathers the field names from the four lists, then requires at least one name and no blank ones.
// The extra texts of wrong types and invalid values are checked during the gathering, so a blank
// reason fails before the names are looked at.
bool validContract(const StageOneContractViolation& c) {
  std::vector<const std::string*> fields;
  for (const std::string& f : c.missing_fields) fields.push_back(&f);
  for (const std::string& f : c.unexpected_fields) fields.push_back(&f);
  for (const StageOneWrongType& w : c.wrong_types) {
    if (blank(w.expected) || blank(w.actual)) return false;
    fields.push_back(&w.field);
  }
  for (const StageOneInvalidValue& v : c.invalid_values) {
    if (blank(v.reason)) return false;
    fields.push_back(&v.field);
  }
  // none_of is true for an empty range, so without this test a contract that names no field would
  // pass.
  if (fields.empty()) return false;
  return std::none_of(fields.begin(), fields.end(), [](const std::string* f) { return blank(*f); });
}

// Ties the failure's code to its contract, then checks the contract's content if there is one.
bool validFailure(const StageOneSceneFailure& f) {
  static const std::set<std::string, std::less<>> codes = {
      "provider_error", "provider_auth", "timeout",           "unparseable_response",       "contract_violation",
      "empty_response", "refusal",       "processing_failed", "inference_accounting_failed"};
  if (codes.count(f.code) == 0 || blank(f.message)) return false;
  // Compares two truths, so it fails both ways: "timeout" with a contract (true against false) and
  // "contract_violation" without one (false against true).
  if (f.contract.has_value() != (f.code == "contract_violation")) return false;
  return !f.contract.has_value() || validContract(*f.contract);
}

// Whether path holds a profile of type T that belongs to id. A missing file, a decoding error and
// a failed validation all give false, so a caller cannot tell them apart.
template <class T>
bool profileHeld(const StoryFileMap& files, const std::string& path, std::string_view id) {
  auto it = files.find(path);
  if (it == files.end()) return false;
  T profile;
  // The order matters: Validate is reached only when decoding succeeded, so it never judges a
  // half-filled profile.
  if (jsonx::Unmarshal(it->second.str(), &profile) || profile.Validate()) return false;
  // A profile may leave its id out, since the path it was found under already names the identity;
  // an id that is present must match.
  return profile.id.empty() || profile.id == id;
}

bool listed(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// The descriptor is built on the first call and never freed, so the returned reference stays valid
// to the end of the program. The other JsonFields functions here work the same way.
const jsonx::RecordDesc& StageOnePrompt::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &StageOnePrompt::id),
      jsonx::Field("version", &StageOnePrompt::version),
  });
  return *d;
}

const jsonx::RecordDesc& StageOneSceneProducer::JsonFields() {
  using P = StageOneSceneProducer;
  // Tool, version and commit have no omit flag, as Validate demands them; the flagged members may
  // be missing from a valid producer.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("tool", &P::tool),
      jsonx::Field("version", &P::version),
      jsonx::Field("commit", &P::commit),
      jsonx::Field("provider", &P::provider, jsonx::kOmitEmpty),
      jsonx::Field("model", &P::model, jsonx::kOmitEmpty),
      jsonx::Field("ledgerRunId", &P::ledger_run_id, jsonx::kOmitEmpty),
      jsonx::Field("prompt", &P::prompt, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& StageOneSceneFacets::JsonFields() {
  using F = StageOneSceneFacets;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("entities", &F::entities),
      jsonx::Field("objects", &F::objects),
      jsonx::Field("locations", &F::locations),
      jsonx::Field("relations", &F::relations),
      jsonx::Field("references", &F::references),
  });
  return *d;
}

const jsonx::RecordDesc& StageOneWrongType::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("field", &StageOneWrongType::field),
      jsonx::Field("expected", &StageOneWrongType::expected),
      jsonx::Field("actual", &StageOneWrongType::actual),
  });
  return *d;
}

const jsonx::RecordDesc& StageOneInvalidValue::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("field", &StageOneInvalidValue::field),
      jsonx::Field("reason", &StageOneInvalidValue::reason),
  });
  return *d;
}

const jsonx::RecordDesc& StageOneContractViolation::JsonFields() {
  using C = StageOneContractViolation;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("missingFields", &C::missing_fields, jsonx::kOmitEmpty),
      jsonx::Field("unexpectedFields", &C::unexpected_fields, jsonx::kOmitEmpty),
      jsonx::Field("wrongTypes", &C::wrong_types, jsonx::kOmitEmpty),
      jsonx::Field("invalidValues", &C::invalid_values, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& StageOneSceneFailure::JsonFields() {
  using F = StageOneSceneFailure;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("code", &F::code),
      jsonx::Field("message", &F::message),
      jsonx::Field("retryable", &F::retryable),
      jsonx::Field("contract", &F::contract, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& StageOneModelResponse::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("text", &StageOneModelResponse::text),
      jsonx::Field("truncated", &StageOneModelResponse::truncated),
  });
  return *d;
}

const jsonx::RecordDesc& StageOneSceneAttempt::JsonFields() {
  using A = StageOneSceneAttempt;
  // The five id lists carry no omit flag, so an empty list is written as [] and stays distinct
  // from an absent one, which Validate refuses.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &A::id),
      jsonx::Field("retryOf", &A::retry_of, jsonx::kOmitEmpty),
      jsonx::Field("sourceHash", &A::source_hash),
      jsonx::Field("at", &A::at),
      jsonx::Field("producer", &A::producer),
      jsonx::Field("facets", &A::facets),
      jsonx::Field("entityAppearanceIds", &A::entity_appearance_ids),
      jsonx::Field("objectAppearanceIds", &A::object_appearance_ids),
      jsonx::Field("locationAppearanceIds", &A::location_appearance_ids),
      jsonx::Field("relationCandidateIds", &A::relation_candidate_ids),
      jsonx::Field("referenceIds", &A::reference_ids),
      jsonx::Field("failure", &A::failure, jsonx::kOmitEmpty),
      jsonx::Field("response", &A::response, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& StageOneSceneResult::JsonFields() {
  using S = StageOneSceneResult;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &S::schema_version),
      jsonx::Field("sceneId", &S::scene_id),
      jsonx::Field("attempts", &S::attempts),
  });
  return *d;
}

// An attempt passes every check before the next one is looked at, so a bad claim id in attempt 0
// is reported ahead of a bad time in attempt 1.
base::Error StageOneSceneResult::Validate() const {
  if (schema_version != kStageOneSceneResultVersion || !ValidateSceneID(scene_id) || attempts.empty()) {
    return Nonconform("Stage 1 scene result needs a version, scene, and attempt");
  }
  std::set<std::string> ids;
  // Empty until the first attempt has passed its time check, as that attempt has nothing to be
  // compared with.
  std::optional<base::Time> previous;
  for (size_t i = 0; i < attempts.size(); ++i) {
    const StageOneSceneAttempt& a = attempts[i];
    const int64_t n = static_cast<int64_t>(i);
    base::Result<base::Time> at = base::ParseRFC3339(a.at);
    // The insert both records the id and detects a repeat. at.ok() must stand before the
    // comparison, which reads the parsed time. Equal times pass: after 10:00:00 a second 10:00:00
    // is accepted, while 09:59:59 is refused.
    if (!ValidateEntityID(a.id, "attempt_") || !ids.insert(a.id).second || !at.ok() ||
        (previous.has_value() && base::Compare(*at, *previous) < 0) || !WellFormedDigest(a.source_hash)) {
      return Nonconform("Stage 1 scene attempt %d has invalid identity, time, or source", n);
    }
    previous = *at;
    // The chain is strictly linear: the first attempt retries nothing and attempt 2 must name
    // attempt 1, not attempt 0. Testing i == 0 first also keeps i - 1 from wrapping round.
    if (i == 0 ? !a.retry_of.empty() : a.retry_of != attempts[i - 1].id) {
      return Nonconform("Stage 1 scene retry chain breaks at attempt %d", n);
    }
    const StageOneSceneProducer& p = a.producer;
    // Provider and model come as a pair, both empty or both filled. The run id and the prompt are
    // checked only when present.
    if (blank(p.tool) || blank(p.version) || blank(p.commit) || p.provider.empty() != p.model.empty() ||
        (!p.ledger_run_id.empty() && !ValidateEntityID(p.ledger_run_id, "run_")) ||
        (p.prompt.has_value() && (blank(p.prompt->id) || blank(p.prompt->version)))) {
      return Nonconform("Stage 1 scene attempt %d lacks producer provenance", n);
    }
    const StageOneSceneFacets& f = a.facets;
    // Has to precede the failure check, because anyFailed would treat an unknown word such as
    // "skipped" as not failed.
    if (!validFacet(f.entities) || !validFacet(f.objects) || !validFacet(f.locations) || !validFacet(f.relations) ||
        !validFacet(f.references)) {
      return Nonconform("Stage 1 scene attempt %d has invalid facet state", n);
    }
    // A failure record exists exactly when some facet is "failed". A raw reply is allowed with or
    // without a failure; its size is counted in bytes, and exactly kStageOneResponseLimit still
    // passes.
    if (a.failure.has_value() != anyFailed(f) || (a.failure.has_value() && !validFailure(*a.failure)) ||
        (a.response.has_value() && a.response->text.size() > kStageOneResponseLimit)) {
      return Nonconform("Stage 1 scene attempt %d has inconsistent failure", n);
    }
    // Pairs each list with the id prefix its members need. The entries point into the attempt, so
    // no list is copied.
    const std::pair<const std::optional<std::vector<std::string>>*, std::string_view> lists[] = {
        {&a.entity_appearance_ids, "appear_"},
        {&a.object_appearance_ids, "appear_"},
        {&a.location_appearance_ids, "appear_"},
        {&a.relation_candidate_ids, "relation_"},
        {&a.reference_ids, "ref_"},
    };
    for (const auto& [list, prefix] : lists) {
      // has_value comes first because the sort test reads the list. An empty list passes, and so
      // do equal neighbours, which are left to the loop below.
      if (!list->has_value() || !std::is_sorted((*list)->begin(), (*list)->end())) {
        return Nonconform("Stage 1 scene attempt %d needs sorted claim IDs", n);
      }
      for (size_t k = 0; k < (*list)->size(); ++k) {
        // The list is known to be sorted here, so equal ids stand side by side and comparing with
        // the previous one finds every repeat.
        if (!ValidateEntityID((**list)[k], prefix) || (k > 0 && (**list)[k] == (**list)[k - 1])) {
          return Nonconform("Stage 1 scene attempt %d has invalid or repeated claim ID", n);
        }
      }
    }
  }
  return base::Error();
}

// The form of the id picks the branch, and both the index entry and the profile are needed. The
// index is asked first, so an unlisted id costs no decoding.
bool stageOneBoundEntityCurrent(const StoryFileMap& files, std::string_view id, const StoryIndex& index) {
  const std::string key(id);
  if (ValidateEntityID(id, "character_")) {
    return listed(index.characters, id) &&
           profileHeld<CharacterProfile>(files, "story/character/" + key + "/character.json", id);
  }
  if (ValidateEntityID(id, "object_")) {
    return listed(index.objects, id) && profileHeld<ObjectProfile>(files, "story/object/" + key + "/object.json", id);
  }
  if (ValidateEntityID(id, "location_")) {
    // Redirects are loaded for any well-formed location id, even one that was never redirected, so
    // an unreadable redirects file makes every location false.
    base::Result<LocationRedirects> redirects = locationRedirectsFromFiles(files);
    if (!redirects.ok()) return false;
    base::Result<std::string> resolved = redirects->Resolve(id);
    if (!resolved.ok()) return false;
    // From here on the resolved id stands in for the one asked about, in the index, in the path
    // and in the profile's own id.
    return listed(index.locations, *resolved) &&
           profileHeld<LocationProfile>(files, "story/location/" + *resolved + "/location.json", *resolved);
  }
  return false;
}

}  // namespace tolq
