// The records of the story ledger (ledger.h): entity identities and their
// adjudications, model inference runs, decisions on proposals, committed
// changes with their snapshot references, and the outcomes of applying
// decisions. Each record lists its members in the order they are written;
// a member is always written unless its comment says it is omitted. Time
// stamps are RFC 3339 text kept as written; digests are "sha256:" and 64
// lowercase hexadecimal digits. Members of free data ("extensions") hold any
// JSON value per name and are kept as read. Plain values; safe to copy and
// share.
#ifndef TOLQPROTOCOL_LEDGER_LEDGER_RECORDS_H_
#define TOLQPROTOCOL_LEDGER_LEDGER_RECORDS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tolqprotocol/jsonx/raw.h"
#include "tolqprotocol/ledger/location_decision.h"
#include "tolqprotocol/ledger/model_decision.h"
#include "tolqprotocol/ledger/presence_runs.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// Free data of other producers: any JSON value under each name, written in
// name order with each value kept as read (its member order and number
// digits). operator== of the records compares that kept text, white space
// included; compare jsonx encodings to ignore the layout it was read in.
using LedgerExtensions = std::map<std::string, jsonx::RawValue>;

// A note of one decision about an entity's identity.
struct LedgerAdjudication {
  std::string at;               // "at": time stamp
  std::string actor;            // "actor", omitted when empty
  std::string note;             // "note", omitted when empty
  LedgerExtensions extensions;  // "extensions", omitted when empty

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const LedgerAdjudication&) const = default;
};

// The identity record of one story element (scene, element, location or
// character), kept so that a re-import recognises it after its text changed.
struct LedgerEntity {
  std::string id;                                 // "id": the tracked identifier
  std::string type;                               // "type": "scene", "element", "location" or "character"
  std::string source_key;                         // "sourceKey": key of the current source text
  std::vector<std::string> prior_source_keys;     // "priorSourceKeys", omitted when empty; oldest first
  std::string first_seen;                         // "firstSeen", omitted when empty
  std::string last_seen;                          // "lastSeen", omitted when empty
  bool retired = false;                           // "retired", omitted when false
  std::vector<LedgerAdjudication> adjudications;  // "adjudications", omitted when empty; oldest first
  LedgerExtensions extensions;                    // "extensions", omitted when empty

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const LedgerEntity&) const = default;
};

// One model inference run: the accounting of one producer's calls to one
// provider's model, and the answers of a presence or classification batch.
struct LedgerRun {
  int64_t seq = 0;                                  // "seq": sequence number
  std::string id;                                   // "id": "run_" and a ULID
  std::string at;                                   // "at": time stamp of the run
  std::string producer;                             // "producer": what ran the model
  std::string provider;                             // "provider": model provider identifier
  std::string model;                                // "model": model identifier
  std::string producer_version;                     // "producerVersion", omitted when empty
  int64_t prompt_tokens = 0;                        // "promptTokens", omitted when zero
  int64_t completion_tokens = 0;                    // "completionTokens", omitted when zero
  std::optional<int64_t> cost_micros;               // "costMicros", omitted when absent (a present 0 is written)
  int64_t calls = 0;                                // "calls", omitted when zero: number of model calls
  std::optional<PresenceRun> presence;              // "presence", omitted when absent
  std::optional<ClassificationRun> classification;  // "classification", omitted when absent
  LedgerExtensions extensions;                      // "extensions", omitted when empty

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const LedgerRun&) const = default;
};

// "person", "model" or "system".
using LedgerActorType = std::string;
// "accept", "refuse", "unresolved", "split", "link" or "restore".
using LedgerActionKind = std::string;
// "change", "entity", "identity", "location", "relation" or "reference".
using LedgerActionTargetKind = std::string;

// What a decision is about.
struct LedgerActionTarget {
  LedgerActionTargetKind kind;  // "kind"
  std::string id;               // "id"

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const LedgerActionTarget&) const = default;
};

// The proposal a decision answers, identified by the digests of its evidence.
struct LedgerProposal {
  std::string kind;                // "kind": "entity", "identity", "location", "relation" or "reference"
  std::string id;                  // "id"
  std::string source_digest;       // "sourceDigest": digest of the proposal's evidence
  std::string equivalence_digest;  // "equivalenceDigest", omitted when empty

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const LedgerProposal&) const = default;
};

// One decision on a proposal, or the decision to restore an earlier state.
struct LedgerAction {
  int64_t seq = 0;                                          // "seq": sequence number
  std::string at;                                           // "at": time stamp
  std::string actor;                                        // "actor": who decided
  LedgerActorType actor_type;                               // "actorType", omitted when empty
  LedgerActionKind kind;                                    // "kind"
  LedgerActionTarget target;                                // "target"
  std::optional<LedgerProposal> proposal;                   // "proposal", omitted when absent
  std::string refined_proposal_digest;                      // "refinedProposalDigest", omitted when empty; "link" only
  std::optional<LedgerModelDecision> model_decision;        // "modelDecision", omitted when absent
  std::optional<LedgerLocationDecision> location_decision;  // "locationDecision", omitted when absent
  std::string note;                                         // "note", omitted when empty
  LedgerExtensions extensions;                              // "extensions", omitted when empty

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const LedgerAction&) const = default;
};

// Where the committed story data of a change is kept in the history store.
struct LedgerSnapshotReference {
  std::string path;    // "path": "history/snapshots/sha256/<64 hex digits>.json"
  std::string digest;  // "digest": "sha256:" and the same 64 digits

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const LedgerSnapshotReference&) const = default;
};

// Whether path and digest name a snapshot by its digest, the only form a v3
// ledger accepts: "history/snapshots/sha256/<hex>.json" and "sha256:<hex>"
// with the same 64 lowercase hexadecimal digits.
bool validV3Snapshot(std::string_view path, std::string_view digest);

// One committed change of the story data.
struct LedgerChange {
  int64_t seq = 0;                   // "seq": sequence number
  std::string id;                    // "id": "change_" and a ULID
  std::string at;                    // "at": time stamp
  std::string kind;                  // "kind": the change kind
  std::string actor;                 // "actor": who committed
  int64_t parent_seq = 0;            // "parentSeq", omitted when zero: the previous change
  LedgerSnapshotReference snapshot;  // "snapshot": the story data after this change
  int64_t action_seq = 0;            // "actionSeq", omitted when zero: the decision applied
  int64_t restored_from_seq = 0;     // "restoredFromSeq", omitted when zero; "restore" only

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const LedgerChange&) const = default;
};

// The result of applying one decision.
struct LedgerOutcome {
  int64_t seq = 0;         // "seq": sequence number
  std::string at;          // "at": time stamp
  int64_t action_seq = 0;  // "actionSeq": the decision applied
  std::string status;      // "status": "landed", "failed" or "unapplied"
  int64_t change_seq = 0;  // "changeSeq", omitted when zero; "landed" only
  std::string attempt_id;  // "attemptId", omitted when empty; "failed" only
  std::string reason;      // "reason", omitted when empty; "failed" only
  std::string note;        // "note", omitted when empty

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const LedgerOutcome&) const = default;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_LEDGER_LEDGER_RECORDS_H_
