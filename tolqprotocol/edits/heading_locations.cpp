/*
 * Reports which location each scene heading names and which heading pairs the ledger has decided
 * on, and commits a person's refusal to treat two headings as one place. The read runs as one step
 * inside the committed read: it digests the Fountain text, loads the location redirects, lists the
 * headings, then turns ledger actions into decisions. The declaration checks its input by form,
 * opens a draft and leaves the checks against the story to a callback of commitDecision, which
 * also sets the proposal. Both paths resolve locations through the same redirects and compare
 * evidence with the digest of the current text, so that digest is computed before either uses it.
 */
#include "tolqprotocol/edits/heading_locations.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include "base/format.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/decision/decision_commit.h"
#include "tolqprotocol/draft/repin.h"
#include "tolqprotocol/entity/location_redirects.h"
#include "tolqprotocol/history/served_check.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/ledger/proposal_evidence.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {

const jsonx::RecordDesc& HeadingOccurrence::JsonFields() {
  // Built on the first call, which C++ guards against concurrent initialization, and never
  // deleted, so the reference stays valid even while other statics are destroyed. The other two
  // descriptors below follow the same pattern.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("locationId", &HeadingOccurrence::location_id),
      jsonx::Field("sourceHash", &HeadingOccurrence::source_hash),
      jsonx::Field("evidence", &HeadingOccurrence::evidence),
  });
  return *d;
}

const jsonx::RecordDesc& HeadingPairDecision::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("state", &HeadingPairDecision::state),
      jsonx::Field("decisionSeq", &HeadingPairDecision::decision_seq),
      jsonx::Field("canonicalId", &HeadingPairDecision::canonical_id),
      jsonx::Field("retiredId", &HeadingPairDecision::retired_id),
      jsonx::Field("sourceHash", &HeadingPairDecision::source_hash),
      jsonx::Field("canonical", &HeadingPairDecision::canonical),
      jsonx::Field("retired", &HeadingPairDecision::retired),
      jsonx::Field("inEffect", &HeadingPairDecision::in_effect),
      jsonx::Field("mergeSeq", &HeadingPairDecision::merge_seq, jsonx::kOmitZero),
  });
  return *d;
}

const jsonx::RecordDesc& HeadingLocations::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("sourceHash", &HeadingLocations::source_hash),
      jsonx::Field("occurrences", &HeadingLocations::occurrences),
      jsonx::Field("decisions", &HeadingLocations::decisions),
  });
  return *d;
}

namespace {

// The scene document of id among files, validated.
base::Result<SceneDocument> readSceneDocument(const std::string& root, const StoryFileMap& files, std::string_view id) {
  base::Result<SceneDocument> scene = readStoryFileDocument<SceneDocument>(root, files, id);
  if (!scene.ok()) return scene.error();
  // Decoding shows only that the JSON has the right shape, so the document's own rules are checked
  // before callers rely on its slugline and location.
  if (base::Error err = scene->Validate()) return err;
  return scene;
}

// Keeps three results apart: no map file is an empty optional, a decoded map is a value, and a map
// that does not decode is an error. Callers must test the result, then the optional, then the
// map's scenes, which can be absent too.
base::Result<std::optional<SceneSourceMap>> decodeSceneSource(const StoryFileMap& files) {
  auto it = files.find(std::string(kSceneSourcePath));
  if (it == files.end()) return std::optional<SceneSourceMap>();
  SceneSourceMap map;
  if (base::Error err = jsonx::Unmarshal(it->second.str(), &map)) return Nonconform("decode scene source map: %v", err);
  return std::optional<SceneSourceMap>(std::move(map));
}

// Needs out.source_hash to be set already, since it is copied into each occurrence. Occurrences
// are appended as the entries are checked, so an error can leave a partial list behind.
base::Error readHeadingOccurrences(const std::string& root, const StoryFileMap& files,
                                   const LocationRedirects& redirects, HeadingLocations& out) {
  base::Result<std::optional<SceneSourceMap>> map = decodeSceneSource(files);
  if (!map.ok()) return map.error();
  // A story with no scene source map, or a map without scenes, has no headings to report and is
  // not an error.
  if (!*map || !(*map)->scenes) return base::Error();
  for (const SceneSourceEntry& entry : *(*map)->scenes) {
    base::Result<SceneDocument> scene = readSceneDocument(root, files, entry.scene_id);
    if (!scene.ok()) return scene.error();
    // An empty slugline is turned into "not found" by hand, because find("") would succeed at
    // offset 0 and give an empty span as evidence.
    const size_t at = scene->slugline.empty() ? std::string::npos : entry.heading_text.find(scene->slugline);
    if (at == std::string::npos) return Nonconform("scene %s slugline is not in its heading line", entry.scene_id);
    // A heading that names no place (a forced heading such as "FLASHBACK")
    // is no occurrence of a location.
    if (scene->location_id.empty()) continue;
    // The scene document's ID goes through the redirects, so a scene that still names a retired
    // location is reported at the one that replaced it.
    base::Result<std::string> location = redirects.Resolve(scene->location_id);
    if (!location.ok()) return location.error();
    HeadingOccurrence occurrence;
    occurrence.location_id = std::move(*location);
    occurrence.source_hash = out.source_hash;
    occurrence.evidence.scene_id = entry.scene_id;
    // The span is a byte range with an exclusive end. For the heading line ".CELLAR" with slugline
    // "CELLAR", at is 1 and the span runs from 1 to 7.
    occurrence.evidence.span = SourceSpan{entry.heading_line, entry.heading_text, static_cast<int64_t>(at),
                                          static_cast<int64_t>(at + scene->slugline.size()), scene->slugline};
    out.occurrences.push_back(std::move(occurrence));
  }
  return base::Error();
}

// The heading evidence of a heading action, or none when it has no
// "headingEvidence" extension.
base::Result<std::optional<headingEvidenceRecord>> decodeHeadingEvidence(const LedgerAction& action) {
  auto it = action.extensions.find(std::string(kHeadingEvidenceExtension));
  if (it == action.extensions.end()) return std::optional<headingEvidenceRecord>();
  base::Result<headingEvidenceRecord> record = decodeExtension<headingEvidenceRecord>(it->second);
  if (!record.ok()) return Nonconform("decode heading evidence: %v", record.error());
  return std::optional<headingEvidenceRecord>(std::move(*record));
}

// How often text is among headings.
int64_t headingCount(const std::vector<std::string>& headings, const std::string& text) {
  return std::count(headings.begin(), headings.end(), text);
}

// The working state of one read, under the committed read's hold.
struct headingRead {
  // These members are references to the locals of the step that builds this object, so it must not
  // outlive that step.
  const base::Context& ctx;
  const std::string& root;
  const StoryFileMap& files;
  const Ledger& ledger;
  const std::string& current_hash;
  // The outer optional says whether the lookup was done, the inner one whether there was a text
  // and a map to build from. An outer value holding an empty inner one therefore means "looked,
  // nothing there".
  std::optional<std::optional<SourceVersion>> current;  // built on first use

  // Gives a pointer into current, or null when the text or the map is absent. If building the
  // version fails, current stays unset and a later call tries again.
  base::Result<const SourceVersion*> currentVersion() {
    if (!current) {
      auto text = files.find(std::string(kFountainPath));
      auto map = files.find(std::string(kSceneSourcePath));
      if (text == files.end() || map == files.end()) {
        // Stores an empty inner optional, so the absence is remembered and the files are not
        // looked up again.
        current.emplace();
      } else {
        base::Result<SourceVersion> v = newSourceVersion(text->second.str(), map->second.str());
        if (!v.ok()) return v.error();
        current.emplace(std::move(*v));
      }
    }
    return *current ? &**current : nullptr;
  }

  // Whether a declaration on its evidence still holds: its text is the
  // current one, or both heading lines are unique in that text and in the
  // current one.
  base::Result<bool> headingDeclarationInEffect(const headingEvidenceRecord& record) {
    if (record.source_hash == current_hash) return true;
    base::Result<std::optional<SourceVersion>> old = findSourceVersion(ctx, root, &ledger, record.source_hash);
    if (!old.ok()) return old.error();
    // An older text that cannot be found leaves the uniqueness of the headings unproven, so the
    // declaration counts as out of effect instead of failing the read.
    if (!*old) return false;
    base::Result<const SourceVersion*> now = currentVersion();
    if (!now.ok()) return now.error();
    if (*now == nullptr) return false;
    for (const std::string* text : {&record.canonical.span.line_text, &record.retired.span.line_text}) {
      // Only whole lines are compared, not line numbers, so a heading may move freely. A reworded
      // heading gives a count of 0 in the current text and a repeated one gives 2; both end the
      // effect, because the line no longer points to exactly one heading.
      if (headingCount((*old)->headings, *text) != 1 || headingCount((*now)->headings, *text) != 1) return false;
    }
    return true;
  }
};

// Looks through all outcomes, so a "landed" one counts wherever it stands among several for the
// same action.
bool landedAction(const Ledger& ledger, int64_t seq) {
  return std::any_of(ledger.outcomes.begin(), ledger.outcomes.end(),
                     [&](const LedgerOutcome& o) { return o.action_seq == seq && o.status == "landed"; });
}

// Works in two passes: the first turns ledger actions into decisions in ledger order, the second
// takes split merges out of effect. Actions of other kinds are skipped, but evidence that is
// present and does not decode fails the whole read.
base::Error readHeadingPairDecisions(headingRead& read, HeadingLocations& out) {
  for (const LedgerAction& action : read.ledger.actions) {
    if (!action.proposal || action.proposal->kind != "location" || action.target.kind != "location") continue;
    base::Result<std::optional<headingEvidenceRecord>> evidence = decodeHeadingEvidence(action);
    if (!evidence.ok()) return evidence.error();
    // A location decision without heading evidence is not about a pair of headings and is passed
    // over.
    if (!*evidence) continue;
    HeadingPairDecision d;
    d.decision_seq = action.seq;
    // Holds for an accept and a refuse. A split has another target, so its branch below replaces
    // this value with the canonical ID from the split record.
    d.canonical_id = action.target.id;
    d.retired_id = action.proposal->id;
    d.source_hash = (*evidence)->source_hash;
    d.canonical = (*evidence)->canonical;
    d.retired = (*evidence)->retired;
    d.in_effect = true;
    const bool person = action.actor_type == "person";
    if (action.kind == "accept") {
      if (!landedAction(read.ledger, action.seq)) continue;
      // The actor type alone separates these two states: the same landed accept is "declaredSame"
      // from a person and "merged" from anyone else.
      d.state = person ? "declaredSame" : "merged";
    } else if (person && (action.kind == "refuse" || action.kind == "split")) {
      if (action.kind == "split") {
        auto it = action.extensions.find(std::string(kLocationSplitExtension));
        base::Result<LocationSplitRecord> split = it == action.extensions.end()
                                                      ? decodeExtension<LocationSplitRecord>(jsonx::RawValue{})
                                                      : decodeExtension<LocationSplitRecord>(it->second);
        if (!split.ok()) return Nonconform("decode location split: %v", split.error());
        d.merge_seq = split->merge_seq;
        d.canonical_id = split->canonical_id;
        d.state = "split";
      } else {
        d.state = "declaredDifferent";
      }
      // Refusals and splits rest on what the headings said, so they are tested against the current
      // text. An accept skips this test and keeps the true set above unless a split names it.
      base::Result<bool> holds = read.headingDeclarationInEffect(**evidence);
      if (!holds.ok()) return holds.error();
      d.in_effect = *holds;
    } else {
      // Drops what is left, which includes a refuse or split that does not come from a person.
      continue;
    }
    out.decisions.push_back(std::move(d));
  }
  // Runs after the list is complete and matches by sequence number: a split with merge_seq 40
  // clears in_effect on the decision whose decision_seq is 40. The split's own in_effect is not
  // consulted, so a split whose headings have since changed still keeps its merge out of effect.
  for (const HeadingPairDecision& split : out.decisions) {
    if (split.state != "split") continue;
    for (HeadingPairDecision& d : out.decisions) {
      if (d.decision_seq == split.merge_seq) d.in_effect = false;
    }
  }
  return base::Error();
}

base::Error invalidHeadingDecision() { return Nonconform("invalid heading location decision"); }

// Checks form only and reads no files; whether the IDs, scenes and spans fit the story is settled
// in prepareDifferentHeadingPlaces. The scenes must differ, so a heading cannot be declared
// different from itself. "model" and "system" pass here and are turned down by the caller with a
// message of their own.
base::Error validateHeadingDecision(const HeadingPlacesDeclaration& decl) {
  if (!ValidateLocationID(decl.canonical_id) || !ValidateLocationID(decl.retired_id) ||
      decl.canonical_id == decl.retired_id || !ValidateEntityID(decl.change_id, "change_") ||
      !WellFormedDigest(decl.source_hash) || !ValidateSceneID(decl.canonical.scene_id) ||
      !ValidateSceneID(decl.retired.scene_id) || decl.canonical.scene_id == decl.retired.scene_id ||
      base::TrimWhiteSpace(decl.actor).empty() ||
      (decl.actor_type != "person" && decl.actor_type != "model" && decl.actor_type != "system")) {
    return invalidHeadingDecision();
  }
  if (!base::ParseRFC3339(decl.at).ok()) return Nonconform("heading location decision time is not RFC 3339");
  return base::Error();
}

// Wraps ErrChanged and not the nonconform error, so a caller can tell a conflict with the story's
// state from malformed input. It serves both equal input IDs and different IDs whose headings
// resolve to one location.
base::Error alreadyOnePlace() {
  return base::Errorf("%w: the two headings are already one place; no operation un-merges a location", ErrChanged());
}

// The location the heading of evidence's scene resolves to, after the
// evidence was checked against the draft's current text.
base::Result<std::string> validateHeadingLocationEvidence(const StoryDataDraft* draft,
                                                          const LocationRedirects& redirects,
                                                          const HeadingLocationEvidence& evidence,
                                                          const std::string& current_hash) {
  // The draft's own digest is passed, not the declaration's, so an outdated declaration hash is
  // not reported here but by the last comparison in prepareDifferentHeadingPlaces.
  if (base::Error err =
          validateSceneSourceEvidenceFiles(draft->files, evidence.scene_id, current_hash, {evidence.span})) {
    return err;
  }
  base::Result<std::optional<SceneSourceMap>> map = decodeSceneSource(draft->files);
  if (!map.ok()) return map.error();
  // A span can quote the scene's text correctly and still be action or dialogue, so line number
  // and full line must both match the map entry. The first entry with the scene's ID decides.
  bool heading = false;
  if (*map && (*map)->scenes) {
    for (const SceneSourceEntry& entry : *(*map)->scenes) {
      if (entry.scene_id != evidence.scene_id) continue;
      heading = entry.heading_line == evidence.span.line_number && entry.heading_text == evidence.span.line_text;
      break;
    }
  }
  if (!heading) return Nonconform("evidence is not the named scene's heading");
  base::Result<SceneDocument> scene = readSceneDocument(draft->root, draft->files, evidence.scene_id);
  if (!scene.ok()) return scene.error();
  if (scene->slugline != evidence.span.source_phrase)
    return Nonconform("heading evidence must quote the scene's slugline");
  return redirects.Resolve(scene->location_id);
}

base::Error prepareDifferentHeadingPlaces(const StoryDataDraft* draft, LedgerAction& action,
                                          const HeadingPlacesDeclaration& decl) {
  base::Result<LocationRedirects> redirects = locationRedirectsFromFiles(draft->files);
  if (!redirects.ok()) return redirects.error();
  auto text = draft->files.find(std::string(kFountainPath));
  // A missing Fountain file is digested as empty text, so there is a digest to compare in either
  // case.
  const std::string current_hash = SourceDigest(text == draft->files.end() ? std::string_view() : text->second.str());
  base::Result<std::string> canonical =
      validateHeadingLocationEvidence(draft, *redirects, decl.canonical, current_hash);
  if (!canonical.ok()) return canonical.error();
  base::Result<std::string> retired = validateHeadingLocationEvidence(draft, *redirects, decl.retired, current_hash);
  if (!retired.ok()) return retired.error();
  // Must come before the comparison with the named IDs. Once a garden is merged into a kitchen,
  // both headings resolve to the kitchen; the next check would fail as well, but would hide that
  // the two are one place.
  if (*canonical == *retired) return alreadyOnePlace();
  if (*canonical != decl.canonical_id || *retired != decl.retired_id) {
    return Nonconform("the headings' current locations are not the named ones");
  }
  if (current_hash != decl.source_hash) return Nonconform("heading declaration source is not current");
  // Computed only after the evidence has passed, so the proposal's digests describe headings that
  // the draft really holds. The proposal names the retired location; the action's target already
  // names the canonical one.
  base::Result<ProposalDigestPair> digests = headingLocationProposalDigest(decl);
  if (!digests.ok()) return digests.error();
  action.proposal = LedgerProposal{"location", decl.retired_id, digests->source_digest, digests->equivalence_digest};
  return base::Error();
}

}  // namespace

base::Result<HeadingLocations> ReadHeadingLocations(const base::Context& ctx, const std::string& root) {
  HeadingLocations out;
  // Runs under the committed read's hold, so files, ledger and source history are read from one
  // state. It fills out by reference, and out is returned only when the whole read succeeded.
  auto step = [&](StoryReadSession*, const StorySnapshotManifest&, CommittedStoryData* data) -> base::Error {
    const StoryFileMap files = shareStoryFiles(std::move(data->files));
    auto text = files.find(std::string(kFountainPath));
    out.source_hash = SourceDigest(text == files.end() ? std::string_view() : text->second.str());
    base::Result<LocationRedirects> redirects = locationRedirectsFromFiles(files);
    if (!redirects.ok()) return redirects.error();
    if (base::Error err = readHeadingOccurrences(data->root, files, *redirects, out)) return err;
    // Without a ledger there can be no decisions, and the occurrences found so far are the
    // complete report.
    if (data->ledger == nullptr) return base::Error();
    headingRead read{ctx, data->root, files, *data->ledger, out.source_hash, std::nullopt};
    return readHeadingPairDecisions(read, out);
  };
  base::Result<CommittedStoryData> data = readCommittedStoryDataWith(ctx, root, keepDraftPath, step);
  if (!data.ok()) return data.error();
  return out;
}

base::Result<ProposalDigestPair> headingLocationProposalDigest(const HeadingPlacesDeclaration& decl) {
  HeadingEvidence evidence;
  evidence.source_hash = decl.source_hash;
  const SourceSpan& a = decl.canonical.span;
  const SourceSpan& b = decl.retired.span;
  if (std::tie(b.line_number, b.start_byte) < std::tie(a.line_number, a.start_byte)) {
    evidence.headings = {b, a};
  } else {
    evidence.headings = {a, b};
  }
  return ProposalDigests(evidence, NormalizeHeadingEvidence);
}

base::Result<LedgerChange> DeclareDifferentHeadingPlaces(const base::Context& ctx, const std::string& root,
                                                         const HeadingPlacesDeclaration& decl) {
  // Comes before validation, which would report equal IDs as an invalid decision and not as a
  // conflict. Two empty IDs are left to validation.
  if (!decl.canonical_id.empty() && decl.canonical_id == decl.retired_id) return alreadyOnePlace();
  if (base::Error err = validateHeadingDecision(decl)) return err;
  if (decl.actor_type != "person") return Nonconform("a different-places declaration is a person's");
  base::Result<std::unique_ptr<StoryDataDraft>> draft = BeginStoryDataDraft(ctx, root);
  if (!draft.ok()) return draft.error();
  if ((*draft)->base_seq == 0) return Nonconform("heading location decision needs a committed v3 story state");
  headingEvidenceRecord record{decl.source_hash, decl.canonical, decl.retired};
  base::Result<std::string> encoded = jsonx::Marshal(record);
  if (!encoded.ok()) return base::Errorf("tolq: encode heading evidence: %w", encoded.error());
  base::Result<jsonx::RawValue> normalized = normalizedExtensionValue(jsonx::RawValue{std::move(*encoded)});
  if (!normalized.ok()) return base::Errorf("tolq: normalize heading evidence: %w", normalized.error());
  // The evidence comes straight from the declaration and is attached here; the proposal is set by
  // the callback, once the draft has confirmed the evidence.
  LedgerAction action =
      decisionAction(decl.at, decl.actor, "person", decl.note, "refuse", "location", decl.canonical_id);
  action.extensions[std::string(kHeadingEvidenceExtension)] = std::move(*normalized);
  const LedgerChange change = decisionChange(decl.change_id, decl.at, "adjudication", decl.actor);
  // An error from the callback becomes the refusal that the caller sees, and the ledger gains no
  // change.
  return commitDecision(ctx, draft->get(), action, change,
                        [&](StoryDataDraft* d, LedgerAction& a, DecisionLedger&, int64_t, const StoryFileMap&) {
                          return prepareDifferentHeadingPlaces(d, a, decl);
                        });
}

}  // namespace tolq
