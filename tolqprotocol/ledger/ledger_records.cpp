/*
 * Ties the C++ members of the ledger records to their JSON names and checks the form of v3
 * snapshot references. A table returned by JsonFields() pairs names with member pointers, and its
 * order is the order of writing. Members without a flag are written even when unset; kOmitEmpty
 * marks text, lists and maps that may be left out, and kOmitZero does the same for numbers,
 * booleans and optionals. The snapshot check uses none of these tables and works on the two texts
 * alone.
 */
#include "tolqprotocol/ledger/ledger_records.h"

#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

using jsonx::Field;
using jsonx::kOmitEmpty;
using jsonx::kOmitZero;

const jsonx::RecordDesc& LedgerAdjudication::JsonFields() {
  using A = LedgerAdjudication;
  // Built on the first call, which C++ makes safe when several threads arrive at once. It is never
  // deleted, so the returned reference stays good even while other statics are being destroyed at
  // exit.
  static const auto* d = new jsonx::RecordDesc({
      Field("at", &A::at),
      Field("actor", &A::actor, kOmitEmpty),
      Field("note", &A::note, kOmitEmpty),
      Field("extensions", &A::extensions, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& LedgerEntity::JsonFields() {
  using E = LedgerEntity;
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &E::id),
      Field("type", &E::type),
      Field("sourceKey", &E::source_key),
      Field("priorSourceKeys", &E::prior_source_keys, kOmitEmpty),
      Field("firstSeen", &E::first_seen, kOmitEmpty),
      Field("lastSeen", &E::last_seen, kOmitEmpty),
      Field("retired", &E::retired, kOmitZero),
      Field("adjudications", &E::adjudications, kOmitEmpty),
      Field("extensions", &E::extensions, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& LedgerRun::JsonFields() {
  using R = LedgerRun;
  // A token or call count of 0 is left out and reads back as 0, so absent and zero mean the same
  // for these plain integers.
  static const auto* d = new jsonx::RecordDesc({
      Field("seq", &R::seq),
      Field("id", &R::id),
      Field("at", &R::at),
      Field("producer", &R::producer),
      Field("provider", &R::provider),
      Field("model", &R::model),
      Field("producerVersion", &R::producer_version, kOmitEmpty),
      Field("promptTokens", &R::prompt_tokens, kOmitZero),
      Field("completionTokens", &R::completion_tokens, kOmitZero),
      // Absent is left out; a present 0 is written.
      Field("costMicros", &R::cost_micros, kOmitZero),
      Field("calls", &R::calls, kOmitZero),
      Field("presence", &R::presence, kOmitZero),
      Field("classification", &R::classification, kOmitZero),
      Field("extensions", &R::extensions, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& LedgerActionTarget::JsonFields() {
  using T = LedgerActionTarget;
  static const auto* d = new jsonx::RecordDesc({
      Field("kind", &T::kind),
      Field("id", &T::id),
  });
  return *d;
}

const jsonx::RecordDesc& LedgerProposal::JsonFields() {
  using P = LedgerProposal;
  static const auto* d = new jsonx::RecordDesc({
      Field("kind", &P::kind),
      Field("id", &P::id),
      Field("sourceDigest", &P::source_digest),
      Field("equivalenceDigest", &P::equivalence_digest, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& LedgerAction::JsonFields() {
  using A = LedgerAction;
  // The target has no flag, so an unset one still appears as {"kind":"","id":""}, while an absent
  // proposal leaves no trace.
  static const auto* d = new jsonx::RecordDesc({
      Field("seq", &A::seq),
      Field("at", &A::at),
      Field("actor", &A::actor),
      Field("actorType", &A::actor_type, kOmitEmpty),
      Field("kind", &A::kind),
      Field("target", &A::target),
      Field("proposal", &A::proposal, kOmitZero),
      Field("refinedProposalDigest", &A::refined_proposal_digest, kOmitEmpty),
      Field("modelDecision", &A::model_decision, kOmitZero),
      Field("locationDecision", &A::location_decision, kOmitZero),
      Field("note", &A::note, kOmitEmpty),
      Field("extensions", &A::extensions, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& LedgerSnapshotReference::JsonFields() {
  using S = LedgerSnapshotReference;
  static const auto* d = new jsonx::RecordDesc({
      Field("path", &S::path),
      Field("digest", &S::digest),
  });
  return *d;
}

const jsonx::RecordDesc& LedgerChange::JsonFields() {
  using C = LedgerChange;
  // The three optional references use 0 for "none", so a record with sequence number 0 could not
  // be referred to here.
  static const auto* d = new jsonx::RecordDesc({
      Field("seq", &C::seq),
      Field("id", &C::id),
      Field("at", &C::at),
      Field("kind", &C::kind),
      Field("actor", &C::actor),
      Field("parentSeq", &C::parent_seq, kOmitZero),
      Field("snapshot", &C::snapshot),
      Field("actionSeq", &C::action_seq, kOmitZero),
      Field("restoredFromSeq", &C::restored_from_seq, kOmitZero),
  });
  return *d;
}

const jsonx::RecordDesc& LedgerOutcome::JsonFields() {
  using O = LedgerOutcome;
  static const auto* d = new jsonx::RecordDesc({
      Field("seq", &O::seq),
      Field("at", &O::at),
      Field("actionSeq", &O::action_seq),
      Field("status", &O::status),
      Field("changeSeq", &O::change_seq, kOmitZero),
      Field("attemptId", &O::attempt_id, kOmitEmpty),
      Field("reason", &O::reason, kOmitEmpty),
      Field("note", &O::note, kOmitEmpty),
  });
  return *d;
}

bool validV3Snapshot(std::string_view path, std::string_view digest) {
  constexpr std::string_view kPrefix = "history/snapshots/sha256/";
  constexpr std::string_view kSuffix = ".json";
  // This must come first: substr below throws std::out_of_range when its start lies past the end
  // of the text.
  if (!WellFormedDigest(digest)) return false;
  const std::string_view hex = digest.substr(kDigestPrefix.size());
  // With 64 digits the path must be 25 + 64 + 5 = 94 characters long. The exact length leaves no
  // room for extra text between the parts. Comparing with the checked digest also settles the
  // path's digits, so uppercase ones fail.
  return path.size() == kPrefix.size() + hex.size() + kSuffix.size() && path.starts_with(kPrefix) &&
         path.ends_with(kSuffix) && path.substr(kPrefix.size(), hex.size()) == hex;
}

}  // namespace tolq
