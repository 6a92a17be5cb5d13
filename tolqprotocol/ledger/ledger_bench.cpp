// The cost of checking and writing a large ledger, which every story commit
// pays again because the ledger is rewritten whole. The ledger of size n
// holds n runs (presence runs with three answers each), 2n actions
// (alternately a model's acceptance of a location with its full evidence,
// and a person's refusal of an entity), 2n + 1 changes (the import and one
// change per action) and n "landed" outcomes. n = 10000 is the ledger of
// 10,000 runs and 20,000 actions and changes; the smaller sizes show how the
// cost grows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/ledger/ledger_testing.h"
#include "tolqprotocol/ledger/proposal_digests.h"

namespace {

using namespace tolq;
using tolq::ledgertest::Span;

// Pads the number to nine digits, giving 26 characters after the prefix as long as n is between 0
// and 999,999,999.
std::string ID(std::string_view prefix, int64_t n) { return base::Sprintf("%s01J0ABCDEFGHJKMNP%09d", prefix, n); }

// The same number gives the same digest, which lets separate records agree on one without passing
// it around.
std::string Digest(int64_t n) { return base::DigestText(std::to_string(n)); }

// Sequence numbers come from one counter in the order records are appended. With n = 2 the runs
// take 1 and 2, the import 3, the first acceptance 4 to 6 (action, change, outcome), the first
// refusal 7 and 8, and the last record is 13, that is 6n + 1.
Ledger BuildLedger(int64_t n) {
  Ledger l;
  l.Stamp();
  int64_t seq = 0;
  const std::string source_hash = Digest(-1);
  const std::string at = "2024-05-01T10:00:00Z";

  for (int64_t i = 0; i < n; ++i) {
    LedgerRun& r = l.runs.emplace_back();
    r.seq = ++seq;
    r.id = ID("run_", i);
    r.at = at;
    r.producer = "zarnu-tools stage1";
    r.provider = "local";
    r.model = "judge";
    r.prompt_tokens = 1200;
    r.completion_tokens = 30;
    r.cost_micros = 0;
    // Matches the three answers added below.
    r.calls = 3;
    r.presence = PresenceRun{.policy_version = "presence-p1",
                             .reported_provider = "local",
                             .build = "judge-q4",
                             .predicate_version = "present-v2",
                             .evidence_assembly_version = "ea-1",
                             .cutoff = 0.85,
                             .primary_report_digest = Digest(-2),
                             .holdout_report_digest = Digest(-3),
                             .answers = {}};
    // The answers differ only in the first argument of their span. 0.875 lies above the cutoff of
    // 0.85, in keeping with present = true, and the 6 that ends the name counts UTF-8 bytes, since
    // Í takes two.
    for (int k = 0; k < 3; ++k) {
      r.presence->answers.push_back({.scene_id = ID("scene_", i),
                                     .name = "MARÍA",
                                     .subject = Span(10 + k, "MARÍA enters the kitchen.", 0, 6),
                                     .choice = "present",
                                     .probabilities = {{"absent", 0.125}, {"present", 0.875}},
                                     .reported_provider = "local",
                                     .model = "judge-q4",
                                     .present = true});
    }
  }

  // Must be in place before the loop below, which reads changes.back() for the parent of its first
  // change. The reference is not used after that loop starts, because growing the vector may move
  // the record.
  LedgerChange& import = l.changes.emplace_back();
  import.seq = ++seq;
  import.id = ID("change_", 0);
  import.at = at;
  import.kind = "import";
  import.actor = "zarnu-tools";
  import.snapshot = {.path = "history/snapshots/sha256/" + Digest(0).substr(7) + ".json", .digest = Digest(0)};

  // Actions, changes and outcomes interleave in the sequence space as a
  // story transaction writes them: action, change, and for an acceptance
  // its "landed" outcome.
  for (int64_t i = 0; i < 2 * n; ++i) {
    LedgerAction& a = l.actions.emplace_back();
    a.seq = ++seq;
    a.at = at;
    const bool accept = i % 2 == 0;
    if (accept) {
      a.actor = "judge";
      a.actor_type = "model";
      a.kind = "accept";
      a.target = {.kind = "location", .id = ID("locapp_", i)};
      LedgerModelDecision d;
      // Acceptances have even i, so i / 2 gives each its own run: 0, 2, 4 become runs 0, 1, 2, up
      // to n - 1.
      d.run_id = ID("run_", i / 2);
      d.candidate_id = ID("location_", i % 97);
      d.choice = "same";
      // The four values add up to exactly 1 and are binary fractions, so no rounding enters the
      // sum. The "same" entry is repeated in same_probability and lies above the threshold of 0.8.
      d.probabilities = {{"same", 0.875}, {"related", 0.0625}, {"neither", 0.03125}, {"unresolved", 0.03125}};
      d.provider = "local";
      d.requested_model = "judge";
      d.predicate_version = "same-place-v1";
      d.policy_version = "policy-3";
      d.same_threshold = 0.8;
      d.same_probability = 0.875;
      d.evidence_assembly_version = "ea-1";
      d.primary_report_digest = Digest(-2);
      d.holdout_report_digest = Digest(-3);
      d.source_hash = source_hash;
      d.subject = Span(20 + i, "INT. KITCHEN - NIGHT", 5, 12);
      d.context = {Span(21 + i, "Steam rises from the pots.", 0, 5)};
      d.candidate_evidence = {Span(3, "INT. KITCHEN - DAY", 5, 12), Span(9, "EXT. KITCHEN GARDEN - DAY", 5, 12)};
      // Computed from the source hash, subject and candidate already set in d, so it has to follow
      // them. The source digest goes into both the decision and the proposal, keeping the two in
      // agreement.
      ProposalDigestPair p = *LocationIdentityEvidenceDigest(source_hash, d.subject, "existing", d.candidate_id, "");
      d.proposal_digest = p.source_digest;
      a.proposal = LedgerProposal{.kind = "location",
                                  .id = a.target.id,
                                  .source_digest = p.source_digest,
                                  .equivalence_digest = p.equivalence_digest};
      // d is moved from here and must not be read afterwards.
      a.model_decision = std::move(d);
    } else {
      a.actor = "kim";
      a.actor_type = "person";
      a.kind = "refuse";
      a.target = {.kind = "entity", .id = ID("entapp_", i)};
      a.proposal = LedgerProposal{
          .kind = "entity", .id = a.target.id, .source_digest = Digest(i), .equivalence_digest = Digest(-i)};
    }

    // Taken before the new change is appended; afterwards back() would be the new change itself
    // and it would name itself as parent.
    const int64_t parent = l.changes.back().seq;
    LedgerChange& c = l.changes.emplace_back();
    c.seq = ++seq;
    c.id = ID("change_", i + 1);
    c.at = at;
    c.kind = accept ? "merge" : "adjudication";
    c.actor = a.actor;
    c.parent_seq = parent;
    // i + 1 because the import already uses number 0; path and digest are derived from the same
    // number.
    c.snapshot = {.path = "history/snapshots/sha256/" + Digest(i + 1).substr(7) + ".json", .digest = Digest(i + 1)};
    // A refusal's change applies no decision and keeps 0 here, which is why only acceptances get a
    // "landed" outcome below.
    c.action_seq = accept ? a.seq : 0;

    if (accept) {
      LedgerOutcome& o = l.outcomes.emplace_back();
      o.seq = ++seq;
      o.at = at;
      o.action_seq = a.seq;
      o.status = "landed";
      o.change_seq = c.seq;
    }
  }
  // Validate stops at the first failure, so an invalid ledger would make the validation timing
  // meaningless; the process aborts instead.
  if (base::Error err = l.Validate()) {
    std::fprintf(stderr, "benchmark ledger is invalid: %s\n", err.message().c_str());
    std::abort();
  }
  return l;
}

// Each size is built once, on first request and before the caller's timing loop, then shared by
// the benchmarks. Map nodes do not move, so earlier references survive the insertion of another
// size.
const Ledger& LedgerOfSize(int64_t n) {
  static auto* cache = new std::map<int64_t, Ledger>();
  auto it = cache->find(n);
  if (it == cache->end()) it = cache->emplace(n, BuildLedger(n)).first;
  return it->second;
}

// Passing 0 for bytes leaves out the throughput figures, as validation produces no text. "records"
// is 6n + 1, or 60,001 for n = 10000.
void Counters(benchmark::State& state, const Ledger& l, size_t bytes) {
  state.SetComplexityN(state.range(0));
  state.counters["records"] =
      static_cast<double>(l.runs.size() + l.actions.size() + l.changes.size() + l.outcomes.size());
  if (bytes > 0) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
  }
}

void BM_LedgerValidate(benchmark::State& state) {
  const Ledger& l = LedgerOfSize(state.range(0));
  for (auto _ : state) {
    base::Error err = l.Validate();
    benchmark::DoNotOptimize(err);
  }
  Counters(state, l, 0);
}
// Three sizes give the complexity fit something to work on; the benchmarks run at a single size do
// not ask for one.
BENCHMARK(BM_LedgerValidate)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_LedgerMarshal(benchmark::State& state) {
  const Ledger& l = LedgerOfSize(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    base::Result<std::string> out = jsonx::Marshal(l);
    // Kept from the last iteration; the ledger does not change, so neither does the length.
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  Counters(state, l, bytes);
}
BENCHMARK(BM_LedgerMarshal)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_LedgerMarshalIndent(benchmark::State& state) {
  const Ledger& l = LedgerOfSize(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    base::Result<std::string> out = jsonx::MarshalIndent(l, "  ");
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  Counters(state, l, bytes);
}
BENCHMARK(BM_LedgerMarshalIndent)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LedgerUnmarshal(benchmark::State& state) {
  const Ledger& l = LedgerOfSize(state.range(0));
  const std::string text = *jsonx::Marshal(l);
  for (auto _ : state) {
    // Declared inside the loop so that each pass decodes into an empty ledger; creating and
    // destroying it is part of the measured time, while the text is prepared outside.
    Ledger read;
    base::Error err = jsonx::Unmarshal(text, &read);
    benchmark::DoNotOptimize(err);
  }
  Counters(state, l, text.size());
}
BENCHMARK(BM_LedgerUnmarshal)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
