/*
 * Checks a ledger in two stages and maps its members to JSON keys. Validate goes through schema
 * version, entities, runs and actions in turn and hands over to ValidateV3 only when all of them
 * pass, so a caller gets one error, the first found. The helpers hold no state and report the
 * failing record by its position in the array.
 */
#include "tolqprotocol/ledger/ledger.h"

#include <array>

#include "base/strings.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

// The four types of entity the ledger tracks.
constexpr std::array<std::string_view, 4> kEntityTypes = {"scene", "element", "location", "character"};

bool IsEntityType(std::string_view type) { return base::OneOf(type, kEntityTypes); }

// An empty type is tested before the list of types, so a missing value reads "entities[1].type is
// required" and not as an unknown type "". An empty list passes.
base::Error ValidateLedgerEntities(const std::vector<LedgerEntity>& entities) {
  for (size_t i = 0; i < entities.size(); ++i) {
    const LedgerEntity& e = entities[i];
    if (e.id.empty()) return Nonconform("entities[%d].id is required", i);
    if (e.type.empty()) return Nonconform("entities[%d].type is required", i);
    if (!IsEntityType(e.type)) {
      return Nonconform("entities[%d].type %q is not one of the four RFC 0015 §3 values", i, e.type);
    }
    if (e.source_key.empty()) return Nonconform("entities[%d].sourceKey is required", i);
    for (size_t j = 0; j < e.adjudications.size(); ++j) {
      if (e.adjudications[j].at.empty()) {
        return Nonconform("entities[%d].adjudications[%d].at is required", i, j);
      }
    }
  }
  return base::Error();
}

base::Error ValidateLedgerRuns(const std::vector<LedgerRun>& runs) {
  for (size_t i = 0; i < runs.size(); ++i) {
    const LedgerRun& r = runs[i];
    // Zero counts as unset. Ascending order and the sequence space shared with the other arrays
    // are left to ValidateV3.
    if (r.seq == 0) return Nonconform("runs[%d].seq is required", i);
    if (r.id.empty()) return Nonconform("runs[%d].id is required", i);
    if (r.at.empty()) return Nonconform("runs[%d].at is required", i);
    if (r.producer.empty()) return Nonconform("runs[%d].producer is required", i);
    if (r.provider.empty()) return Nonconform("runs[%d].provider is required", i);
    if (r.model.empty()) return Nonconform("runs[%d].model is required", i);
  }
  return base::Error();
}

// Covers only the members that must be filled in; the shape an action must have is a v3 rule.
base::Error ValidateLedgerActions(const std::vector<LedgerAction>& actions) {
  for (size_t i = 0; i < actions.size(); ++i) {
    const LedgerAction& a = actions[i];
    if (a.seq == 0) return Nonconform("actions[%d].seq is required", i);
    if (a.at.empty()) return Nonconform("actions[%d].at is required", i);
    if (a.actor.empty()) return Nonconform("actions[%d].actor is required", i);
    if (a.target.id.empty()) return Nonconform("actions[%d].target.id is required", i);
  }
  return base::Error();
}

}  // namespace

// Built on the first call and never deleted, so the reference stays good until the process ends.
// "schemaVersion" has no kOmitEmpty and is therefore written even when empty.
const jsonx::RecordDesc& Ledger::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &Ledger::schema_version),
      jsonx::Field("entities", &Ledger::entities, jsonx::kOmitEmpty),
      jsonx::Field("runs", &Ledger::runs, jsonx::kOmitEmpty),
      jsonx::Field("actions", &Ledger::actions, jsonx::kOmitEmpty),
      jsonx::Field("changes", &Ledger::changes, jsonx::kOmitEmpty),
      jsonx::Field("outcomes", &Ledger::outcomes, jsonx::kOmitEmpty),
  });
  return *d;
}

base::Error Ledger::Validate() const {
  if (schema_version.empty()) return Nonconform("ledger.schemaVersion is required");
  if (schema_version != kLedgerSchemaVersion) {
    return Nonconform("unsupported ledger schema version %q", schema_version);
  }
  // Each array is examined whole before the next one is looked at.
  if (base::Error err = ValidateLedgerEntities(entities)) return err;
  if (base::Error err = ValidateLedgerRuns(runs)) return err;
  if (base::Error err = ValidateLedgerActions(actions)) return err;
  // Runs last, so it may count on non-zero sequence numbers and filled identifiers in runs and
  // actions. Changes and outcomes have had no check before this call.
  return ValidateV3();
}

void Ledger::Stamp() { schema_version = std::string(kLedgerSchemaVersion); }

base::Error Ledger::ValidatePackageEvidence(const base::Context&, const std::string&) const {
  return Nonconform("the ledger requires a package story-data transaction");
}

base::Error ValidateLedger(const Ledger* ledger) {
  if (ledger == nullptr) return Nonconform("ledger is nil");
  return ledger->Validate();
}

}  // namespace tolq
