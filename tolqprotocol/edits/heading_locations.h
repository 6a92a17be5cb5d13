// Scene headings and the places they name. ReadHeadingLocations reports,
// from committed story data, one heading occurrence per scene (the location
// its heading resolves to today, with the heading line as evidence) and the
// ledger's decisions on pairs of headings: declared the same place, merged,
// declared different places, or a merge split again. A person declares two
// headings that name different locations to be different places with
// DeclareDifferentHeadingPlaces, one "refuse" decision on the pair.
//
// Heading decisions are ledger actions on target kind "location" with a
// "location" proposal and a "headingEvidence" extension: the target is the
// canonical location, the proposal the retired one (for a split the target
// is the retired location and the "locationSplit" extension names the
// canonical one and the merge).
//
// Safe from several threads and processes: the read holds the package's
// story-transaction lock shared, the declaration commits under it held
// exclusively.
//
//   base::Result<tolq::HeadingLocations> h = tolq::ReadHeadingLocations(ctx, root);
//   for (const tolq::HeadingPairDecision& d : h->decisions) if (d.in_effect) ...
#ifndef TOLQPROTOCOL_EDITS_HEADING_LOCATIONS_H_
#define TOLQPROTOCOL_EDITS_HEADING_LOCATIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/edits/heading_records.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/ledger/proposal_digests.h"

namespace tolq {

// One scene's heading and the location it resolves to.
struct HeadingOccurrence {
  std::string location_id;           // "locationId": after the redirects
  std::string source_hash;           // "sourceHash": the current Fountain digest
  HeadingLocationEvidence evidence;  // "evidence"

  static const jsonx::RecordDesc& JsonFields();
};

// "declaredSame", "merged", "declaredDifferent" or "split".
using HeadingPairState = std::string;

// One ledger decision on a pair of headings.
struct HeadingPairDecision {
  HeadingPairState state;             // "state"
  int64_t decision_seq = 0;           // "decisionSeq": the action's sequence number
  std::string canonical_id;           // "canonicalId": the surviving location
  std::string retired_id;             // "retiredId": the other one
  std::string source_hash;            // "sourceHash": the text of the evidence
  HeadingLocationEvidence canonical;  // "canonical"
  HeadingLocationEvidence retired;    // "retired"
  bool in_effect = false;             // "inEffect"
  int64_t merge_seq = 0;              // "mergeSeq", omitted when 0: for "split", the merge it undid

  static const jsonx::RecordDesc& JsonFields();
};

// What ReadHeadingLocations reports; both lists are written, [] when empty.
struct HeadingLocations {
  std::string source_hash;                     // "sourceHash": the committed Fountain digest
  std::vector<HeadingOccurrence> occurrences;  // "occurrences": scene source map order
  std::vector<HeadingPairDecision> decisions;  // "decisions": ledger action order

  static const jsonx::RecordDesc& JsonFields();
};

// The input of DeclareDifferentHeadingPlaces.
struct HeadingPlacesDeclaration {
  std::string canonical_id;  // the first location, a "location_" identifier
  std::string retired_id;    // the second
  std::string source_hash;   // the Fountain digest the evidence was taken from
  HeadingLocationEvidence canonical;
  HeadingLocationEvidence retired;
  std::string actor;
  std::string actor_type;  // must be "person"
  std::string at;          // RFC 3339
  std::string change_id;   // "change_" and a ULID
  std::string note;
};

// The committed headings and heading decisions. A scene whose slugline is
// not in its heading line fails the whole read ("%w: scene %s slugline is
// not in its heading line"); so do a scene source map, heading evidence or
// split record that does not decode ("%w: decode scene source map: %v",
// "%w: decode heading evidence: %v", "%w: decode location split: %v"),
// and the committed read's, the redirects' and the history's errors. An
// "accept" counts only once it has a "landed" outcome; a merge that a
// split names is reported with in_effect false.
base::Result<HeadingLocations> ReadHeadingLocations(const base::Context& ctx, const std::string& root);

// Declares the two headings different places: one person "refuse" on
// target {"location", canonical id}, change kind "adjudication". Refusals,
// wrapping ErrNotConform() unless noted: equal ids ("%w: the two headings
// are already one place; no operation un-merges a location", ErrChanged());
// "%w: invalid heading location decision"; "%w: heading location decision
// time is not RFC 3339"; "%w: a different-places declaration is a
// person's"; "%w: heading location decision needs a committed v3 story
// state"; then the preparation's: "%w: evidence is not the named scene's
// heading", "%w: heading evidence must quote the scene's slugline", the
// already-one-place conflict, "%w: the headings' current locations are not
// the named ones", "%w: heading declaration source is not current".
base::Result<LedgerChange> DeclareDifferentHeadingPlaces(const base::Context& ctx, const std::string& root,
                                                         const HeadingPlacesDeclaration& decl);

// The digests of the pair's heading evidence: the two spans ordered by line
// number, then start byte (the canonical first when equal), with the
// declaration's source hash; the equivalence digest does not change when
// the headings move to other lines or the text changes elsewhere.
base::Result<ProposalDigestPair> headingLocationProposalDigest(const HeadingPlacesDeclaration& decl);

}  // namespace tolq

#endif  // TOLQPROTOCOL_EDITS_HEADING_LOCATIONS_H_
