// Ledger is the story ledger (story/ledger.json, schema "tolq.ledger.v3"): a
// package's record of its committed story history. It holds the identity
// records of the story's elements, the model inference runs, the decisions
// taken on proposals, the committed changes (each the child of the one
// before) and the outcomes of applying decisions; the records are in
// ledger_records.h. A package without the file has no committed story
// history.
//
// The ledger is written only by story transactions, which replace the whole
// file under the package's story-transaction lock after checking the next
// ledger with Validate; a save through the document handle is always refused
// (ValidatePackageEvidence). Members the type does not know are dropped on
// decoding; producers keep their own data in "extensions".
//
// A plain value, owned outright; safe to copy, and safe to read from several
// threads while no one changes it.
//
//   tolq::Ledger ledger;
//   if (base::Error err = jsonx::Unmarshal(bytes, &ledger)) return err;
//   if (base::Error err = ledger.Validate()) return err;
//   const tolq::LedgerChange& head = ledger.changes.back();
#ifndef TOLQPROTOCOL_LEDGER_LEDGER_H_
#define TOLQPROTOCOL_LEDGER_LEDGER_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tolqprotocol/ledger/ledger_records.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// The one schema version a ledger may carry.
inline constexpr std::string_view kLedgerSchemaVersion = "tolq.ledger.v3";

struct Ledger {
  std::string schema_version;           // "schemaVersion": must be "tolq.ledger.v3"
  std::vector<LedgerEntity> entities;   // "entities", omitted when empty
  std::vector<LedgerRun> runs;          // "runs", omitted when empty; ascending "seq"
  std::vector<LedgerAction> actions;    // "actions", omitted when empty; ascending "seq"
  std::vector<LedgerChange> changes;    // "changes", omitted when empty; the committed chain
  std::vector<LedgerOutcome> outcomes;  // "outcomes", omitted when empty; ascending "seq"

  static const jsonx::RecordDesc& JsonFields();

  // The first failing rule, in check order, as an error wrapping
  // ErrNotConform(): the schema version, then every entity (identifier,
  // type, source key, adjudication times), then every run (sequence number,
  // identifier, time, producer, provider, model), then every action
  // (sequence number, time, actor, target identifier), and last the v3 rules
  // (ValidateV3). The base checks name members by JSON key with list
  // positions from 0, e.g. "runs[1].provider is required".
  base::Error Validate() const;

  // The v3 rules, which Validate runs after the base checks and which name
  // records by their "seq": one space of positive sequence numbers across
  // runs, actions, changes and outcomes, each array ascending; run
  // accounting and the presence and classification records; action shapes
  // and model decisions (model_decision_question.h); a single chain of
  // changes from an import, each applying only an earlier decision;
  // restores that name an earlier change; endpoint links paired with their
  // "link" action; outcomes that match their decision and change; and a
  // "landed" outcome for every change that applies a decision. The first
  // failure is returned; a run's presence or classification failure comes
  // as "v3 run %d: %w" around that record's own error. Linear in the size
  // of the ledger.
  base::Error ValidateV3() const;

  // Sets schema_version to "tolq.ledger.v3"; the handle applies it to the
  // copy it is about to write.
  void Stamp();

  // Always fails with "the ledger requires a package story-data transaction"
  // (wrapping ErrNotConform()) and inspects nothing, so a save through the
  // document handle never writes the ledger.
  base::Error ValidatePackageEvidence(const base::Context& ctx, const std::string& root) const;

  bool operator==(const Ledger&) const = default;
};

// ledger->Validate(), or "ledger is nil" (wrapping ErrNotConform()) when
// there is no ledger at all.
base::Error ValidateLedger(const Ledger* ledger);

}  // namespace tolq

#endif  // TOLQPROTOCOL_LEDGER_LEDGER_H_
