/*
 * Answers whether a proposal may still be staged, given the committed actions and those appended
 * during the same commit. A question enters at refuseProposal, which lets a person through at once
 * and otherwise gathers candidate positions from the kind's index by two digests and the claim's
 * scope, then judges them in ledger order. An index is filled on the first question about its kind
 * and extended by append, so both paths must filter actions alike. Indexing and judging read
 * records through one cache, which follows the files handed to each call.
 */
#include "tolqprotocol/decision/decision_ledger.h"

#include <algorithm>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"

namespace tolq {

namespace {

// The story file of a claim kind's record, or "" for another kind.
std::string claimPath(std::string_view kind, std::string_view id) {
  std::string_view dir;
  if (kind == "entity") dir = "story/entity/appearance/";
  if (kind == "identity") dir = "story/object/appearance/";
  if (kind == "location") dir = "story/location/appearance/";
  if (kind == "reference") dir = "story/reference/";
  if (kind == "relation") dir = "story/relation/candidate/";
  // With no path, claimOf reports the record as absent, and then only a matching source digest can
  // veto.
  if (dir.empty()) return "";
  return std::string(dir) + std::string(id) + ".json";
}

// A refusal vetoes whoever made it, a split only when a person made it. An accept never vetoes,
// though a person's accept can still hold its span.
bool vetoing(const LedgerAction& a) { return a.kind == "refuse" || (a.kind == "split" && a.actor_type == "person"); }

}  // namespace

base::Error proposeUnlessVetoed(DecisionLedger& ledger, const StoryFileMap& files, LedgerAction& action,
                                std::string_view kind, std::string_view id, std::string_view actor_type,
                                const claimRecord& claim, std::string_view source_digest,
                                std::string_view equivalence_digest) {
  if (base::Error err = ledger.refuseProposal(files, kind, actor_type, source_digest, claim, equivalence_digest)) {
    return err;
  }
  // Set only after the check has passed, so a vetoed action keeps the proposal it came with.
  action.proposal =
      LedgerProposal{std::string(kind), std::string(id), std::string(source_digest), std::string(equivalence_digest)};
  return base::Error();
}

claimRecord oneSpanClaim(std::string_view source_hash, int64_t line_number, int64_t start_byte, int64_t end_byte) {
  claimRecord c;
  c.source_hash = std::string(source_hash);
  c.spans = {{line_number, start_byte, end_byte}};
  return c;
}

std::string claimScopeKey(const claimRecord& claim) {
  std::string key = claim.source_hash;
  for (const claimSpan& s : claim.spans) key += base::Sprintf("|%d:%d:%d", s.line_number, s.start_byte, s.end_byte);
  return key;
}

// The actions of one proposal kind: the vetoing ones by each of their
// digests, and the person decisions by the scope of the record they still
// decide. Positions are in the order of DecisionLedger::action.
struct DecisionLedger::KindIndex {
  std::unordered_map<std::string, std::vector<size_t>> by_equivalence;
  std::unordered_map<std::string, std::vector<size_t>> by_source;
  std::unordered_map<std::string, std::vector<size_t>> held_by_scope;
};

DecisionLedger::DecisionLedger(const Ledger& committed) : committed_(committed) {}

DecisionLedger::~DecisionLedger() = default;

const LedgerAction& DecisionLedger::action(size_t i) const {
  const size_t n = committed_.actions.size();
  // With 10 committed actions, position 12 is appended_[2]. A reference into appended_ may dangle
  // after the next append, because the vector can reallocate.
  return i < n ? committed_.actions[i] : appended_[i - n];
}

const DecisionLedger::CachedClaim& DecisionLedger::claimOf(const StoryFileMap& files, std::string_view kind,
                                                           const std::string& id) {
  static const CachedClaim kAbsent;
  const std::string path = claimPath(kind, id);
  if (path.empty()) return kAbsent;
  auto file = files.find(path);
  if (file == files.end()) return kAbsent;
  // The kind is part of the key so that equal ids of two kinds stay apart. References to
  // unordered_map elements survive rehashing, but the slot's content is replaced once the file has
  // another buffer.
  CachedClaim& slot = claims_[std::string(kind) + "/" + id];
  if (!slot.bytes.sameBuffer(file->second)) {
    auto [claim, found] = readClaimRecord(files, kind, id);
    slot.bytes = file->second;
    slot.claim = std::move(claim);
    // A negative result is kept too, so a file that yields no claim is not read again until its
    // buffer changes.
    slot.found = found;
  }
  return slot;
}

void DecisionLedger::indexAction(KindIndex& index, size_t position, const StoryFileMap& files) {
  const LedgerAction& a = action(position);
  const std::string& kind = a.proposal->kind;
  if (vetoing(a)) {
    index.by_equivalence[a.proposal->equivalence_digest].push_back(position);
    index.by_source[a.proposal->source_digest].push_back(position);
  }
  if (a.actor_type == "person") {
    const CachedClaim& rec = claimOf(files, kind, a.proposal->id);
    // The record must already carry this decision's number when the action is indexed, which is
    // why append needs the files as they are after staging.
    if (rec.found && rec.claim.terminal && rec.claim.decision_seq == a.seq) {
      index.held_by_scope[claimScopeKey(rec.claim)].push_back(position);
    }
  }
}

DecisionLedger::KindIndex& DecisionLedger::indexFor(std::string_view kind, const StoryFileMap& files) {
  auto it = kinds_.find(kind);
  if (it != kinds_.end()) return *it->second;
  auto index = std::make_unique<KindIndex>();
  // The walk covers appended actions too, so decisions appended before the first question about a
  // kind are not lost.
  for (size_t i = 0; i < actionCount(); ++i) {
    const LedgerAction& a = action(i);
    if (a.proposal.has_value() && a.proposal->kind == kind && a.target.kind == kind) indexAction(*index, i, files);
  }
  return *kinds_.emplace(std::string(kind), std::move(index)).first->second;
}

void DecisionLedger::append(const LedgerAction& a, const StoryFileMap& files) {
  appended_.push_back(a);
  if (!a.proposal.has_value() || a.proposal->kind != a.target.kind) return;
  auto it = kinds_.find(a.proposal->kind);
  // Without an index for the kind there is nothing to update, since indexFor will reach this
  // action later. The position is that of the element just pushed.
  if (it != kinds_.end()) indexAction(*it->second, actionCount() - 1, files);
}

base::Error DecisionLedger::refuseProposal(const StoryFileMap& files, std::string_view kind,
                                           std::string_view actor_type, std::string_view source_digest,
                                           const claimRecord& claim, std::string_view equivalence_digest) {
  if (actor_type == "person") return base::Error();
  KindIndex& index = indexFor(kind, files);
  // Only these actions can veto or hold: the rule below is the whole test
  // for each of them, and no other action meets its first condition.
  std::vector<size_t> candidates;
  auto add = [&candidates](const std::unordered_map<std::string, std::vector<size_t>>& map, const std::string& key) {
    auto it = map.find(key);
    if (it != map.end()) candidates.insert(candidates.end(), it->second.begin(), it->second.end());
  };
  add(index.by_equivalence, std::string(equivalence_digest));
  add(index.by_source, std::string(source_digest));
  add(index.held_by_scope, claimScopeKey(claim));
  // Positions {2,7}, {7} and {4} become {2,4,7}: sorting puts the oldest action first, so the
  // error names it, and brings duplicates together, which std::unique needs. A person's refusal
  // can be in all three lists.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  for (size_t position : candidates) {
    const LedgerAction& a = action(position);
    const bool vetoes = vetoing(a);
    const CachedClaim& rec = claimOf(files, kind, a.proposal->id);
    if (rec.found) {
      if (vetoes && a.proposal->equivalence_digest == equivalence_digest && rec.claim.samePin(claim)) {
        return base::Errorf("%w: unchanged %s proposal is vetoed by decision %d", ErrChanged(), kind, a.seq);
      }
      // Tested again although the index was filled by the same condition, because the record may
      // have been rewritten since then.
      if (a.actor_type == "person" && rec.claim.terminal && rec.claim.decision_seq == a.seq &&
          rec.claim.sameScope(claim)) {
        return base::Errorf("%w: %s occurrence is held by decision %d", ErrChanged(), kind, a.seq);
      }
    } else if (vetoes && a.proposal->source_digest == source_digest) {
      // With the record gone there is no claim to compare pins with, so the source digest decides
      // alone. While the record exists, that digest by itself vetoes nothing.
      return base::Errorf("%w: unchanged %s proposal is vetoed by decision %d", ErrChanged(), kind, a.seq);
    }
  }
  return base::Error();
}

}  // namespace tolq
