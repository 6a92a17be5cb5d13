/*
 * Decides whether a new claim may be staged, given what the ledger already records.
 * refuseModelProposal walks the actions in ledger order and, for each one on the wanted kind, has
 * readClaimRecord load the earlier proposal's record from the story files. That call picks record
 * type and path by kind and reduces the record to a claimRecord, so one comparison serves all five
 * kinds. The first action that blocks the claim ends the walk with an error.
 */
#include "tolqprotocol/entity/vetoes.h"

#include "base/format.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/entity/object_appearance.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

// The record of type T at path, decoded and valid, or nothing.
template <class T>
std::optional<T> validRecord(const StoryFileMap& files, const std::string& path) {
  auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  T rec;
  // Either call tests true on failure, so Validate runs only on a record that has decoded.
  if (jsonx::Unmarshal(it->second.str(), &rec) || rec.Validate()) return std::nullopt;
  return rec;
}

// The one-span claim of an appearance or reference.
template <class T>
std::pair<claimRecord, bool> spanClaim(const StoryFileMap& files, const std::string& path) {
  std::optional<T> rec = validRecord<T>(files, path);
  if (!rec.has_value()) return {claimRecord{}, false};
  claimRecord c;
  c.source_hash = rec->source_hash;
  c.spans = {{rec->line_number, rec->start_byte, rec->end_byte}};
  c.terminal = rec->status == "bound" || rec->status == "refused";
  c.decision_seq = rec->decision_seq;
  return {c, true};
}

bool samePositions(const claimRecord& a, const claimRecord& b, bool bytes) {
  // The size test must come before the loop, which indexes b by a's length.
  if (a.source_hash != b.source_hash || a.spans.size() != b.spans.size()) return false;
  for (size_t i = 0; i < a.spans.size(); ++i) {
    if (a.spans[i].line_number != b.spans[i].line_number) return false;
    if (bytes && (a.spans[i].start_byte != b.spans[i].start_byte || a.spans[i].end_byte != b.spans[i].end_byte)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool claimRecord::samePin(const claimRecord& other) const { return samePositions(*this, other, false); }

bool claimRecord::sameScope(const claimRecord& other) const { return samePositions(*this, other, true); }

std::pair<claimRecord, bool> readClaimRecord(const StoryFileMap& files, std::string_view kind, std::string_view id) {
  const std::string key(id);
  if (kind == "entity") return spanClaim<EntityAppearance>(files, "story/entity/appearance/" + key + ".json");
  if (kind == "identity") return spanClaim<ObjectAppearance>(files, "story/object/appearance/" + key + ".json");
  if (kind == "location") return spanClaim<LocationAppearance>(files, "story/location/appearance/" + key + ".json");
  if (kind == "reference") return spanClaim<Reference>(files, "story/reference/" + key + ".json");
  if (kind == "relation") {
    std::optional<RelationCandidate> rec =
        validRecord<RelationCandidate>(files, "story/relation/candidate/" + key + ".json");
    if (!rec.has_value()) return {claimRecord{}, false};
    claimRecord c;
    c.source_hash = rec->source_hash;
    // The from span goes in first. samePositions compares index by index, so exchanging the
    // endpoints gives a different claim.
    for (int64_t index : {*rec->from_span_index, *rec->to_span_index}) {
      const SourceSpan& s = rec->source_spans[static_cast<size_t>(index)];
      c.spans.push_back({s.line_number, s.start_byte, s.end_byte});
    }
    c.terminal = rec->status == "accepted" || rec->status == "refused";
    c.decision_seq = rec->decision_seq;
    return {c, true};
  }
  return {claimRecord{}, false};
}

base::Error refuseModelProposal(const Ledger& ledger, const StoryFileMap& files, std::string_view kind,
                                std::string_view actor_type, std::string_view source_digest, const claimRecord& claim,
                                std::string_view equivalence_digest) {
  if (actor_type == "person") return base::Error();
  for (const LedgerAction& action : ledger.actions) {
    if (!action.proposal.has_value() || action.proposal->kind != kind || action.target.kind != kind) continue;
    // A refusal counts whoever made it, while a split counts only when a person made it.
    const bool vetoes = action.kind == "refuse" || (action.kind == "split" && action.actor_type == "person");
    auto [found, present] = readClaimRecord(files, kind, action.proposal->id);
    if (present) {
      if (vetoes && action.proposal->equivalence_digest == equivalence_digest && found.samePin(claim)) {
        return base::Errorf("%w: unchanged %s proposal is vetoed by decision %d", ErrChanged(), kind, action.seq);
      }
      // This also catches a person's refusal whose equivalence digest differs from the new one:
      // "refused" is terminal, so the same bytes are still held. The sequence test releases the
      // hold once a later decision has rewritten the record.
      if (action.actor_type == "person" && found.terminal && found.decision_seq == action.seq &&
          found.sameScope(claim)) {
        return base::Errorf("%w: %s occurrence is held by decision %d", ErrChanged(), kind, action.seq);
      }
    } else if (vetoes && action.proposal->source_digest == source_digest) {
      // With no record there are no spans to compare, so the source digest alone decides and the
      // claim's position is not consulted.
      return base::Errorf("%w: unchanged %s proposal is vetoed by decision %d", ErrChanged(), kind, action.seq);
    }
  }
  return base::Error();
}

}  // namespace tolq
