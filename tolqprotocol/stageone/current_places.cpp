/*
 * Turns one committed read of a story package into lists of bound claims with the place each now
 * has. A read fills a placeRead once, and readEach then hands every claim file of a folder to a
 * per-claim function that answers with a record, with nothing for a claim to leave out, or with an
 * error that ends the whole read. Location ids are compared only after going through the
 * redirects, so claims stored before a merge still match. ReadCurrentLocationID takes a shorter
 * path that needs only the redirects and the story index.
 */
#include "tolqprotocol/stageone/current_places.h"

#include <algorithm>
#include <optional>

#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/entity/location_redirects.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/stageone/lazy_evidence.h"
#include "tolqprotocol/stageone/scene_claims.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {

namespace {

constexpr std::string_view kLocationFolder = "story/location/appearance/";
constexpr std::string_view kObjectFolder = "story/object/appearance/";

// A check's failure as %v prints it: "<nil>" when the document decoded and
// the failure was one of the later checks.
std::string failureText(const base::Error& err) { return err ? err.message() : "<nil>"; }

// What every place read starts from: the committed files and ledger, the
// redirects and the story index.
struct placeRead {
  std::shared_ptr<const Ledger> ledger;
  StoryFileMap files;
  LocationRedirects redirects;
  StoryIndex index;
  // Optional because it is built from files, which beginPlaceRead fills first. It has to be set
  // before grounds or checkPlaceOccurrenceLocation runs, since both dereference it unchecked.
  std::optional<LazySceneEvidence> evidence;

  // Looks for the exact id and follows no redirect, so callers resolve first. A retired id asked
  // for directly would be missed even when the location it was merged into is listed.
  bool indexed(const std::string& id) const {
    return std::find(index.locations.begin(), index.locations.end(), id) != index.locations.end();
  }
  // Whether the claim grounds in the current text.
  bool grounds(std::string_view source_hash, const ExtractionGrounding& g) {
    // The digest comparison comes first, so a claim made against another text is turned down
    // without consulting the evidence. checkGroundedClaim returns an error, hence the negation: no
    // error means the claim grounds.
    return source_hash == SourceDigest(storyFileBytes(files, "text.fountain")) && !evidence->checkGroundedClaim(g);
  }
};

// Redirects and index are read from the same file map as the claims, so all later checks compare
// documents of one committed state. A failure in either ends the read before any claim is looked
// at.
base::Result<std::unique_ptr<placeRead>> beginPlaceRead(const base::Context& ctx, const std::string& path) {
  base::Result<CommittedStoryData> data = ReadCommittedStoryData(ctx, path);
  if (!data.ok()) return data.error();
  auto r = std::make_unique<placeRead>();
  r->ledger = data->ledger;
  r->files = shareStoryFiles(std::move(data->files));
  base::Result<LocationRedirects> redirects = locationRedirectsFromFiles(r->files);
  if (!redirects.ok()) return redirects.error();
  r->redirects = std::move(*redirects);
  if (base::Error err = jsonx::Unmarshal(storyFileBytes(r->files, "story/story.json"), &r->index)) {
    return Nonconform("decode story index: %v", err);
  }
  // Comes last because the evidence is built from the file map, which by now sits in its final
  // place inside the heap object. Only the pointer moves when r is returned.
  r->evidence.emplace(r->files);
  return r;
}

template <class T>
base::Result<std::optional<T>> decodeAppearance(const std::string& path, std::string_view bytes,
                                                std::string_view folder, std::string_view what) {
  T a;
  // The id inside the document must give back the file's own path: id "x" is accepted only in
  // folder + "x.json". This also means two files of one folder cannot carry the same id. Validate
  // runs only on a document that decoded.
  if (jsonx::Unmarshal(bytes, &a) || a.Validate() || path != std::string(folder) + a.id + ".json") {
    return base::Errorf("%w: invalid committed %s %s", ErrNotConform(), what, path);
  }
  // On success the optional is always filled, which is why callers use **a after testing only
  // ok().
  return std::optional<T>(std::move(a));
}

base::Result<std::optional<CurrentStageOneLocationAppearance>> currentLocationAppearance(placeRead& r,
                                                                                         const std::string& path,
                                                                                         std::string_view bytes) {
  using Out = std::optional<CurrentStageOneLocationAppearance>;
  base::Result<std::optional<LocationAppearance>> a =
      decodeAppearance<LocationAppearance>(path, bytes, kLocationFolder, "location appearance");
  if (!a.ok()) return a.error();
  const LocationAppearance& la = **a;
  // An unbound or stale claim leaves here with an empty result, before its location is examined. A
  // missing place or profile can therefore fail the read only for claims that are bound and still
  // ground.
  if (la.status != "bound" || !r.grounds(la.source_hash, la.grounding())) return Out();
  base::Result<std::string> resolved = r.redirects.Resolve(la.location_id);
  if (!resolved.ok()) return resolved.error();
  // Tests the resolved id and not the stored one, so a claim on a merged location passes as long
  // as the surviving location is listed.
  if (!r.indexed(*resolved)) return Nonconform("bound location appearance %s has no current location", la.id);
  LocationProfile profile;
  auto it = r.files.find("story/location/" + *resolved + "/location.json");
  // The end() test must stay first, since the later terms use the iterator and the decoded
  // profile. An empty id in the profile is accepted; a non-empty one must equal the resolved id.
  if (it == r.files.end() || jsonx::Unmarshal(it->second, &profile) || profile.Validate() ||
      (!profile.id.empty() && profile.id != *resolved)) {
    return Nonconform("bound location appearance %s has no valid profile", la.id);
  }
  // The appearance is copied as stored, so its own location_id may still be the retired one while
  // the second member holds the survivor.
  return Out(CurrentStageOneLocationAppearance{la, std::move(*resolved)});
}

// The scene document of scene_id, decoded and checked, or the decoding
// failure (none when it decoded but failed the checks).
base::Result<SceneDocument> currentSceneDocument(const placeRead& r, const std::string& scene_id,
                                                 base::Error* decode_failure) {
  // decode_failure is set only when the file is absent or does not decode. A failed Validate or a
  // differing id returns an error but leaves it untouched, so callers pass a fresh Error and get
  // "<nil>" from failureText in those cases.
  SceneDocument doc;
  auto it = r.files.find("story/scene/" + scene_id + "/scene.json");
  if (it == r.files.end()) {
    *decode_failure = Nonconform("scene document %s is absent", scene_id);
    return *decode_failure;
  }
  if (base::Error err = jsonx::Unmarshal(it->second, &doc)) {
    *decode_failure = err;
    return err;
  }
  if (base::Error err = doc.Validate()) return err;
  if (doc.id != scene_id) return Nonconform("scene document id differs");
  return doc;
}

// Needs x.appearance_location to be set, which currentObjectOccurrence tests before it gets here.
base::Error checkHeadingOccurrenceLocation(const placeRead& r, const ObjectAppearance& x) {
  base::Error decode_failure;
  base::Result<SceneDocument> scene = currentSceneDocument(r, x.scene_id, &decode_failure);
  if (!scene.ok()) {
    return Nonconform("object occurrence %s has no current heading scene: %v", x.id, failureText(decode_failure));
  }
  base::Result<std::string> heading = r.redirects.Resolve(scene->location_id);
  if (!heading.ok()) return heading.error();
  base::Result<std::string> place = r.redirects.Resolve(x.appearance_location->location_id);
  if (!place.ok()) return place.error();
  // Both sides are resolved before comparing. If A was merged into B, a heading at B and an
  // occurrence stored with A both give B and still agree.
  if (*heading != *place) return Nonconform("object occurrence %s heading location changed", x.id);
  return base::Error();
}

base::Error checkPlaceOccurrenceLocation(placeRead& r, const ObjectAppearance& x) {
  const ObjectAppearanceLocation& where = *x.appearance_location;
  LocationAppearance la;
  base::Error decode_failure;
  auto it = r.files.find(std::string(kLocationFolder) + where.location_appearance_id + ".json");
  if (it == r.files.end()) {
    decode_failure = Nonconform("location appearance %s is absent", where.location_appearance_id);
  } else {
    decode_failure = jsonx::Unmarshal(it->second, &la);
  }
  // The tests run from absent to undecodable to invalid, so la's fields are compared only once it
  // holds a valid document. The place appearance must share the object's scene and source hash; a
  // bound place from another scene does not count.
  if (it == r.files.end() || decode_failure || la.Validate() || la.id != where.location_appearance_id ||
      la.status != "bound" || la.scene_id != x.scene_id || la.source_hash != x.source_hash) {
    return Nonconform("object occurrence %s has no current bound place appearance: %v", x.id,
                      failureText(decode_failure));
  }
  // The hash needs no second look against the text: la.source_hash equals x.source_hash, and
  // currentObjectOccurrence matched that one through grounds. Only the evidence of the place claim
  // remains to be checked.
  if (r.evidence->checkGroundedClaim(la.grounding())) {
    return Nonconform("object occurrence %s has stale place evidence", x.id);
  }
  base::Result<std::string> bound = r.redirects.Resolve(la.location_id);
  if (!bound.ok()) return bound.error();
  base::Result<std::string> place = r.redirects.Resolve(where.location_id);
  if (!place.ok()) return place.error();
  if (*bound != *place) return Nonconform("object occurrence %s bound place changed", x.id);
  return base::Error();
}

// Passes when one of spans is the heading line of a mapped scene set at
// location_id.
base::Error validateOccurrenceContextPlace(const placeRead& r, const std::string& location_id,
                                           const std::vector<SourceSpan>& spans) {
  SceneSourceMap map;
  base::Error decoded = jsonx::Unmarshal(storyFileBytes(r.files, std::string(kSceneSourcePath)), &map);
  // map.scenes is dereferenced below only after decoding and Validate have both passed.
  if (decoded || map.Validate()) {
    return Nonconform("contextual place lacks a valid scene source map: %v", failureText(decoded));
  }
  base::Result<std::string> place = r.redirects.Resolve(location_id);
  if (!place.ok()) return place.error();
  for (const SceneSourceEntry& entry : *map.scenes) {
    for (const SourceSpan& span : spans) {
      if (entry.heading_line != span.line_number) continue;
      base::Error decode_failure;
      base::Result<SceneDocument> scene = currentSceneDocument(r, entry.scene_id, &decode_failure);
      // Once a heading line matches, an unusable scene document ends the search with an error,
      // even if a later span could have matched.
      if (!scene.ok()) return Nonconform("contextual place heading scene is invalid: %v", failureText(decode_failure));
      base::Result<std::string> heading = r.redirects.Resolve(scene->location_id);
      if (!heading.ok()) return heading.error();
      // A heading set somewhere else is no error; the search goes on, and one agreeing heading
      // among the spans is enough.
      if (*heading == *place) return base::Error();
    }
  }
  return Nonconform("contextual place lacks a source-mapped heading anchor");
}

base::Error checkObjectOccurrenceLocation(placeRead& r, const ObjectAppearance& x) {
  const ObjectAppearanceLocation& where = *x.appearance_location;
  const bool unresolved = where.evidence_kind == "unresolved";
  // The decision is checked before the kind of evidence, so an occurrence without one fails with
  // this message whatever else is wrong. An unresolved place needs an "unresolved" decision, the
  // other kinds an "accept", each for this appearance at the recorded sequence.
  const bool decided =
      unresolved ? hasStageOneDecision(r.ledger.get(), where.decision_seq, "location", x.id, "unresolved", false)
                 : hasStageOneDecision(r.ledger.get(), where.decision_seq, "location", x.id, "accept", true);
  if (!decided) return Nonconform("object occurrence %s lacks a linked location decision", x.id);
  if (where.evidence_kind == "scene-heading") return checkHeadingOccurrenceLocation(r, x);
  if (where.evidence_kind == "location-appearance") return checkPlaceOccurrenceLocation(r, x);
  if (where.evidence_kind == "source-context") {
    // Initialized by position, so the values must follow the order of SourceSpan's members.
    const SourceSpan own{x.line_number, x.line_text, x.start_byte, x.end_byte, x.source_phrase};
    const bool cites_own =
        std::find(where.source_spans.begin(), where.source_spans.end(), own) != where.source_spans.end();
    // The object's own span must be among the cited ones, equal as a whole. The errors of the two
    // validators serve only as yes or no here, so even a failed redirect lookup in the context
    // check is reported as stale context evidence.
    if (!cites_own ||
        ValidateSourceEvidence(storyFileBytes(r.files, "text.fountain"), x.source_hash, where.source_spans) ||
        validateOccurrenceContextPlace(r, where.location_id, where.source_spans)) {
      return Nonconform("object occurrence %s has stale context evidence", x.id);
    }
  }
  return base::Error();
}

base::Result<std::optional<CurrentStageOneObjectOccurrence>> currentObjectOccurrence(placeRead& r,
                                                                                     const std::string& path,
                                                                                     std::string_view bytes) {
  using Out = std::optional<CurrentStageOneObjectOccurrence>;
  base::Result<std::optional<ObjectAppearance>> a =
      decodeAppearance<ObjectAppearance>(path, bytes, kObjectFolder, "object appearance");
  if (!a.ok()) return a.error();
  const ObjectAppearance& x = **a;
  if (x.status != "bound" || !r.grounds(x.source_hash, x.grounding())) return Out();
  // Without a recorded place the occurrence is still listed, with an empty location id and no
  // decision asked for.
  if (!x.appearance_location.has_value()) return Out(CurrentStageOneObjectOccurrence{x, ""});
  if (base::Error err = checkObjectOccurrenceLocation(r, x)) return err;
  // Stands after the location check, so an unresolved place has proved its decision, and before
  // Resolve, so its location_id is not looked up.
  if (x.appearance_location->evidence_kind == "unresolved") return Out(CurrentStageOneObjectOccurrence{x, ""});
  base::Result<std::string> resolved = r.redirects.Resolve(x.appearance_location->location_id);
  if (!resolved.ok()) return resolved.error();
  if (!r.indexed(*resolved)) return Nonconform("object occurrence %s has no current location", x.id);
  return Out(CurrentStageOneObjectOccurrence{x, std::move(*resolved)});
}

// Every claim file of folder through one, in ascending path order, the
// results sorted by appearance id.
template <class T, class F>
base::Result<std::vector<T>> readEach(placeRead& r, std::string_view folder, F one) {
  std::vector<T> out;
  // Relies on the map being ordered by path: the keys sharing the prefix lie next to each other,
  // so the loop can start at lower_bound and stop at the first key outside the folder.
  for (auto it = r.files.lower_bound(std::string(folder)); it != r.files.end() && it->first.starts_with(folder); ++it) {
    if (!it->first.ends_with(".json")) continue;
    base::Result<std::optional<T>> got = one(r, it->first, it->second);
    // One failing claim discards everything gathered so far. With several bad files, the first in
    // path order is the one reported.
    if (!got.ok()) return got.error();
    if (got->has_value()) out.push_back(std::move(**got));
  }
  // Path order is not quite id order, because the ".json" ending takes part in it: "a-b.json"
  // sorts before "a.json", while id "a" sorts before "a-b".
  std::sort(out.begin(), out.end(), [](const T& a, const T& b) { return a.appearance.id < b.appearance.id; });
  return out;
}

}  // namespace

const jsonx::RecordDesc& CurrentStageOneLocationAppearance::JsonFields() {
  using R = CurrentStageOneLocationAppearance;
  // Built on the first call and deliberately not destroyed, so the returned reference stays valid
  // through program exit. Initialization of a function-local static is thread-safe.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("appearance", &R::appearance),
      jsonx::Field("resolvedLocationId", &R::resolved_location_id),
  });
  return *d;
}

const jsonx::RecordDesc& CurrentStageOneObjectOccurrence::JsonFields() {
  using R = CurrentStageOneObjectOccurrence;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("appearance", &R::appearance),
      jsonx::Field("resolvedLocationId", &R::resolved_location_id),
  });
  return *d;
}

base::Result<std::vector<CurrentStageOneLocationAppearance>> ReadCurrentStageOneLocationAppearances(
    const base::Context& ctx, const std::string& path) {
  base::Result<std::unique_ptr<placeRead>> r = beginPlaceRead(ctx, path);
  if (!r.ok()) return r.error();
  // The records hold their own copies of the appearances, so they outlive r, which is released on
  // return.
  return readEach<CurrentStageOneLocationAppearance>(**r, kLocationFolder, currentLocationAppearance);
}

base::Result<std::vector<CurrentStageOneObjectOccurrence>> ReadCurrentStageOneObjectOccurrences(
    const base::Context& ctx, const std::string& path) {
  base::Result<std::unique_ptr<placeRead>> r = beginPlaceRead(ctx, path);
  if (!r.ok()) return r.error();
  return readEach<CurrentStageOneObjectOccurrence>(**r, kObjectFolder, currentObjectOccurrence);
}

// Checks redirects and index only: neither the location's profile nor the screenplay text is
// consulted.
base::Result<std::string> ReadCurrentLocationID(const base::Context& ctx, const std::string& path,
                                                std::string_view location_id) {
  base::Result<CommittedStoryData> data = ReadCommittedStoryData(ctx, path);
  if (!data.ok()) return data.error();
  const StoryFileMap files = shareStoryFiles(std::move(data->files));
  base::Result<LocationRedirects> redirects = locationRedirectsFromFiles(files);
  if (!redirects.ok()) return redirects.error();
  // Resolving comes before the index is decoded, so a malformed id is reported as such even when
  // the index is unreadable too.
  base::Result<std::string> resolved = redirects->Resolve(location_id);
  if (!resolved.ok()) return resolved.error();
  StoryIndex index;
  if (base::Error err = jsonx::Unmarshal(storyFileBytes(files, "story/story.json"), &index)) {
    return Nonconform("decode story index: %v", err);
  }
  if (std::find(index.locations.begin(), index.locations.end(), *resolved) == index.locations.end()) {
    return Nonconform("location %s has no current indexed ID", location_id);
  }
  return resolved;
}

}  // namespace tolq
