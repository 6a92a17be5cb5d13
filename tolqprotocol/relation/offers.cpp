/*
 * Works out which existing claims could be linked to the endpoints of relation candidates that
 * have no source yet. The files are scanned once to collect bound claims, which are sorted and
 * then tried against each open side of each candidate. A claim must match by place and chosen
 * identity, and then pass the full endpoint check, before it becomes an offer. The files are only
 * read, and a claim that does not qualify is left out without an error.
 */
#include "tolqprotocol/relation/offers.h"

#include <algorithm>

#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/relation/acceptance.h"
#include "tolqprotocol/relation/endpoints.h"

namespace tolq {

namespace {

// What an offer reads of any claim record; unknown members are ignored.
struct boundClaimFields {
  std::string id;
  std::string scene_id;
  std::string source_hash;
  int64_t line_number = 0;
  std::string line_text;
  int64_t start_byte = 0;
  int64_t end_byte = 0;
  std::string source_phrase;
  std::string status;
  std::string character_id;
  std::string object_id;
  std::string location_id;
  std::string referent_kind;
  std::string referent_id;

  static const jsonx::RecordDesc& JsonFields() {
    using B = boundClaimFields;
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. Initialising a function static is thread-safe in C++.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &B::id),
        jsonx::Field("sceneId", &B::scene_id),
        jsonx::Field("sourceHash", &B::source_hash),
        jsonx::Field("lineNumber", &B::line_number),
        jsonx::Field("lineText", &B::line_text),
        jsonx::Field("startByte", &B::start_byte),
        jsonx::Field("endByte", &B::end_byte),
        jsonx::Field("sourcePhrase", &B::source_phrase),
        jsonx::Field("status", &B::status),
        jsonx::Field("characterId", &B::character_id),
        jsonx::Field("objectId", &B::object_id),
        jsonx::Field("locationId", &B::location_id),
        jsonx::Field("referentKind", &B::referent_kind),
        jsonx::Field("referentId", &B::referent_id),
    });
    return *d;
  }
};

}  // namespace

const jsonx::RecordDesc& RelationEndpointOffer::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("candidateId", &RelationEndpointOffer::candidate_id),
      jsonx::Field("side", &RelationEndpointOffer::side),
      jsonx::Field("link", &RelationEndpointOffer::link),
  });
  return *d;
}

std::optional<boundAppearance> boundEndpoint(std::string_view path, std::string_view bytes) {
  boundClaimFields f;
  std::string kind;
  // Points at the field of f that the folder calls for. It is set before decoding and read after
  // it, so f must stay in place between the two.
  const std::string* bound = nullptr;
  if (path.starts_with("story/entity/appearance/")) {
    kind = "character";
    bound = &f.character_id;
  } else if (path.starts_with("story/object/appearance/")) {
    kind = "object";
    bound = &f.object_id;
  } else if (path.starts_with("story/location/appearance/")) {
    kind = "location";
    bound = &f.location_id;
  } else if (path.starts_with("story/reference/")) {
    bound = &f.referent_id;
  } else {
    return std::nullopt;
  }
  if (jsonx::Unmarshal(bytes, &f)) return std::nullopt;
  // Kind is still empty just for references, whose record names the kind itself. With referentKind
  // "entity" the link gets kind "character"; "object" and "location" pass through unchanged.
  if (kind.empty()) kind = f.referent_kind == "entity" ? "character" : f.referent_kind;
  if (f.status != "bound" || bound->empty()) return std::nullopt;
  boundAppearance b;
  b.link.id = *bound;
  // The link takes the claim's id from the record and not from the path. The endpoint check later
  // looks the file up by this id.
  b.link.appearance = {kind, f.id};
  b.scene_id = f.scene_id;
  b.source_hash = f.source_hash;
  b.span = {f.line_number, f.line_text, f.start_byte, f.end_byte, f.source_phrase};
  return b;
}

std::vector<RelationEndpointOffer> sideOffers(const StoryFileMap& files, std::string_view side, std::string_view chosen,
                                              const std::vector<boundAppearance>& bound,
                                              const RelationCandidate& candidate, const SourceSpan& span) {
  std::vector<RelationEndpointOffer> out;
  for (const boundAppearance& b : bound) {
    // These plain comparisons run first because the endpoint check decodes the index, profile and
    // claim anew for each call.
    if (b.scene_id != candidate.scene_id || b.source_hash != candidate.source_hash || !(b.span == span)) continue;
    if (!chosen.empty() && chosen != b.link.id) continue;
    // Bound claims were decoded without validation, so this is where invalid records fall out.
    // With null redirects the identity itself must be listed in the index. A refusal skips this
    // claim and the others are still tried.
    if (validateRelationEndpointFilesWithRedirects(files, nullptr, b.link.appearance, candidate.scene_id,
                                                   candidate.source_hash, span, b.link.id)) {
      continue;
    }
    out.push_back({candidate.id, std::string(side), b.link});
  }
  return out;
}

std::vector<RelationEndpointOffer> relationEndpointOffers(const StoryFileMap* files,
                                                          const std::vector<RelationCandidate>& candidates) {
  // Lets a null file map run through the same code as an empty one.
  static const StoryFileMap kNone;
  const StoryFileMap& all = files != nullptr ? *files : kNone;
  std::vector<boundAppearance> bound;
  // The map is ordered by path, so all keys with this prefix lie together and the loop can stop at
  // the first one without it.
  for (auto it = all.lower_bound("story/"); it != all.end() && it->first.starts_with("story/"); ++it) {
    if (std::optional<boundAppearance> b = boundEndpoint(it->first, it->second)) bound.push_back(std::move(*b));
  }
  // The scan yields path order, where object appearances come before references but also after
  // entity ones. Sorting by claim id makes the order of offers independent of the folders.
  std::sort(bound.begin(), bound.end(), [](const boundAppearance& a, const boundAppearance& b) {
    return a.link.appearance.id < b.link.appearance.id;
  });
  std::vector<RelationEndpointOffer> out;
  for (const RelationCandidate& c : candidates) {
    // A side that already has a source is skipped, even if other claims lie at the same span.
    if (!c.from_source.has_value()) {
      for (RelationEndpointOffer& o :
           sideOffers(all, "from", c.from_id, bound, c, relationSpanAt(c, c.from_span_index))) {
        out.push_back(std::move(o));
      }
    }
    if (!c.to_source.has_value()) {
      for (RelationEndpointOffer& o : sideOffers(all, "to", c.to_id, bound, c, relationSpanAt(c, c.to_span_index))) {
        out.push_back(std::move(o));
      }
    }
  }
  return out;
}

}  // namespace tolq
