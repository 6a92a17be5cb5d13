// Encodes and decodes a ledger-like value of about 5 MB with jsonx and, in the
// same run, with nlohmann-json's dump and parse of the same document.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "tolqprotocol/jsonx/jsonx.h"

namespace {

struct Action {
  int64_t seq = 0;
  std::string id;
  std::string kind;
  std::string subject;
  std::vector<std::string> evidence;
  double probability = 0;
  static const jsonx::RecordDesc& JsonFields() {
    // The table is built on the first call and never freed, so references to it stay valid until
    // the process ends, static destruction included.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("seq", &Action::seq),
        jsonx::Field("id", &Action::id),
        jsonx::Field("kind", &Action::kind),
        jsonx::Field("subject", &Action::subject),
        jsonx::Field("evidence", &Action::evidence, jsonx::kOmitEmpty),
        jsonx::Field("probability", &Action::probability),
    });
    return *d;
  }
};

struct Change {
  int64_t seq = 0;
  std::string id;
  std::string at;
  std::string actor;
  // Zero occurs in the first change alone, where i = 1 gives (1 - 1) * 2; that is the one record
  // the kOmitZero flag of this member concerns.
  int64_t parent_seq = 0;
  std::map<std::string, std::string> snapshot;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("seq", &Change::seq),
        jsonx::Field("id", &Change::id),
        jsonx::Field("at", &Change::at),
        jsonx::Field("actor", &Change::actor),
        jsonx::Field("parentSeq", &Change::parent_seq, jsonx::kOmitZero),
        jsonx::Field("snapshot", &Change::snapshot),
    });
    return *d;
  }
};

struct Ledger {
  std::string schema = "tolq.ledger.v3";
  std::vector<Change> changes;
  std::vector<Action> actions;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("schema", &Ledger::schema),
        jsonx::Field("changes", &Ledger::changes),
        jsonx::Field("actions", &Ledger::actions),
    });
    return *d;
  }
};

const Ledger& BigLedger() {
  // Built once and shared, so the cost of making 18000 records falls outside the timed loops,
  // which reach for it before they start.
  static const Ledger* ledger = [] {
    auto* l = new Ledger;
    for (int i = 1; i <= 9000; ++i) {
      Change c;
      // Changes take the even numbers and actions the odd ones, so both lists share one sequence
      // without a clash: i = 1 gives 2 and 3, i = 2 gives 4 and 5. A change's parent is the change
      // before it, 2 for the one numbered 4.
      c.seq = i * 2;
      c.id = "change_01JH" + std::to_string(100000000 + i) + "ABCDEFGHJKMN";
      c.at = "2026-12-21T20:56:39.123456Z";
      // The quotes and the two-byte letter keep the encoder from copying the whole text as one
      // plain run.
      c.actor = "zarnu-tools/stage1 \"import\" é";
      c.parent_seq = (i - 1) * 2;
      // The id is copied here, so this must come before c is moved into the list.
      c.snapshot = {{"changeId", c.id},
                    {"sha256", "sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}};
      l->changes.push_back(std::move(c));
      Action a;
      a.seq = i * 2 + 1;
      a.id = "ref_01JH" + std::to_string(100000000 + i) + "ABCDEFGHJKMNPQ";
      a.kind = "accept";
      a.subject = "character_01JH" + std::to_string(100000000 + i) + "ABCDEFGHJK";
      a.evidence = {"line 12: MARTIN enters.", "line 13: \"Hello,\" he says.\n"};
      // The division gives doubles with many digits, from 0.987654321 down to about 0.00011 at i =
      // 9000, so number formatting is part of the load.
      a.probability = 0.987654321 / i;
      l->actions.push_back(std::move(a));
    }
    return l;
  }();
  return *ledger;
}

const std::string& BigText() {
  // Both decoders and the nlohmann document start from this one text, which keeps the four results
  // comparable.
  static const std::string* text = new std::string(*jsonx::MarshalIndent(BigLedger(), "  "));
  return *text;
}

void BM_JsonxEncode(benchmark::State& state) {
  const Ledger& l = BigLedger();
  for (auto _ : state) {
    auto out = jsonx::MarshalIndent(l, "  ");
    benchmark::DoNotOptimize(out);
  }
  // Runs after the timed loop, so a first call of BigText here is not measured.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BigText().size()));
}

void BM_NlohmannDump(benchmark::State& state) {
  // Parsed once before timing; ordered_json keeps the members in the order of the text, as jsonx
  // does.
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(BigText());
  for (auto _ : state) {
    std::string out = doc.dump(2);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BigText().size()));
}

void BM_JsonxDecode(benchmark::State& state) {
  const std::string& text = BigText();
  for (auto _ : state) {
    // A fresh value in each round means that no storage is reused; building and destroying it is
    // part of the measured time.
    Ledger l;
    base::Error err = jsonx::Unmarshal(text, &l);
    if (err) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(l);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = BigText();
  for (auto _ : state) {
    auto doc = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_JsonxEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonxDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
