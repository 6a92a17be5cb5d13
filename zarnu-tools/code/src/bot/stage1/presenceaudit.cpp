/*
 * Cross-checks the presence answers recorded in the ledger against the appearances and references
 * in the extraction. AuditStage1Presence loads both from the root, and auditPresence compares them
 * in memory through a shared key, returning one sentence per mismatch. An empty list means the
 * records agree.
 */
#include "zarnu-tools/code/src/bot/stage1/presenceaudit.h"

#include <map>
#include <set>
#include <tuple>

#include "base/format.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/stageone/pending_commit.h"
#include "tolqprotocol/store/handle.h"

namespace tools::bot::stage1 {
namespace {

// A scene, a head span and a name: one asked appearance.
using presenceKey = std::tuple<std::string, int64_t, int64_t, int64_t, std::string>;

// Works for appearances and references alike, as both carry these fields directly. An answer keeps
// its span under subject, so its key is spelled out in auditPresence and must follow the same
// field order.
template <class R>
presenceKey keyOfRecord(const R& r) {
  return {r.scene_id, r.line_number, r.start_byte, r.end_byte, r.name};
}

// Every field must be equal, the cutoff too, with no tolerance for rounding.
bool samePolicy(const tolq::PresenceRun& p, const ::providercatalog::MeasuredModel& r) {
  return p.policy_version == r.policy_version && p.reported_provider == r.reported_provider && p.build == r.build &&
         p.predicate_version == r.predicate_version && p.evidence_assembly_version == r.evidence_version &&
         p.cutoff == r.cutoff && p.primary_report_digest == r.report_sha256 &&
         p.holdout_report_digest == r.holdout_report_sha256;
}

}  // namespace

std::vector<std::string> auditPresence(const std::vector<tolq::LedgerRun>& runs,
                                       const std::vector<tolq::EntityAppearance>& appearances,
                                       const std::vector<tolq::Reference>& references,
                                       const ::providercatalog::MeasuredModel& record) {
  std::vector<std::string> findings;
  std::map<presenceKey, bool> answers;
  for (const tolq::LedgerRun& run : runs) {
    // Runs that asked no presence question have nothing to compare.
    if (!run.presence) continue;
    if (!samePolicy(*run.presence, record)) {
      findings.push_back(base::Sprintf("run %s answered under policy %s at cutoff %v, not the measured record %s at %v",
                                       run.id, run.presence->policy_version, run.presence->cutoff,
                                       record.policy_version, record.cutoff));
    }
    // Answers count even when the run's policy did not match. If two runs answered for the same
    // key, the later one in the list wins: true and then false leaves false, so a reference is
    // expected, not an appearance.
    for (const tolq::PresenceAnswer& a : run.presence->answers) {
      answers[{a.scene_id, a.subject.line_number, a.subject.start_byte, a.subject.end_byte, a.name}] = a.present;
    }
  }
  std::set<presenceKey> seen_appearances;
  for (const tolq::EntityAppearance& a : appearances) {
    presenceKey k = keyOfRecord(a);
    seen_appearances.insert(k);
    auto it = answers.find(k);
    // An appearance never asked about and one that was refused give the same finding, since
    // neither has an answer that keeps it.
    if (it == answers.end() || !it->second) {
      findings.push_back(
          base::Sprintf("appearance %s %#q on line %d has no kept presence answer", a.id, a.name, a.line_number));
    }
  }
  std::set<presenceKey> seen_references;
  // References only serve to be looked up: one without any answer is no finding, because
  // references also arise without the gate.
  for (const tolq::Reference& r : references) seen_references.insert(keyOfRecord(r));
  // The map is ordered by scene, line, start, end and name, so this last
  // pass comes out in that order.
  for (const auto& [k, present] : answers) {
    // Each answer calls for one record under its key: true needs an appearance, false a reference.
    // Neither test minds extra records of the other sort.
    if (present && !seen_appearances.count(k)) {
      findings.push_back(
          base::Sprintf("kept presence answer for %#q on line %d has no appearance", std::get<4>(k), std::get<1>(k)));
    }
    if (!present && !seen_references.count(k)) {
      findings.push_back(
          base::Sprintf("refused presence answer for %#q on line %d has no reference", std::get<4>(k), std::get<1>(k)));
    }
  }
  return findings;
}

// A failed read is returned as an error, never as a finding, so callers can tell an audit that
// could not run from one that found mismatches.
base::Result<std::vector<std::string>> AuditStage1Presence(const base::Context& ctx, const std::string& root,
                                                           const ::providercatalog::MeasuredModel& record) {
  base::Result<tolq::Handle<tolq::Ledger>> ledger = tolq::Load<tolq::Ledger>(ctx, root, "");
  if (!ledger.ok()) return base::Errorf("read ledger: %w", ledger.error());
  base::Result<tolq::Extraction> extraction = tolq::ReadExtraction(ctx, root);
  if (!extraction.ok()) return base::Errorf("read extraction: %w", extraction.error());
  return auditPresence(ledger->Value()->runs, extraction->entity_appearances, extraction->references, record);
}

}  // namespace tools::bot::stage1
