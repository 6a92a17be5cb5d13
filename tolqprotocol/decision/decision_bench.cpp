// One entity bind against an authored edit that stages as many documents
// (four: a character profile, the story index, the character registry and
// one more document) on the same package, whose ledger holds about 1,000 or
// 20,000 records: one person's bind per third of them (action, change,
// outcome), each with its bound appearance among the served files, so that
// the veto rule of a model's bind has a person's decision to index for
// every record it could be held by. Each iteration commits one bind (a
// model binding a pending appearance to a new character) and one edit;
// counters: "bind_ms", "edit_ms" and "ratio" (bind over edit).
//
// Beside it, the veto rule alone for 100 model decisions of a run on the
// same ledger and files: the plain walk of refuseModelProposal, which
// decodes a record per action on every decision, against one
// DecisionLedger whose index is built once; counters "walk_ms", "index_ms"
// and "ratio" (index over walk).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "base/context.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/decision/decision_ledger.h"
#include "tolqprotocol/decision/entity_verdict.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace {

using Clock = std::chrono::steady_clock;
using tolq::storetest::TestID;

const base::Context kCtx = base::Background();

constexpr uint64_t kBoundBase = 1'000'000;
constexpr uint64_t kPendingBase = 2'000'000;
constexpr int kPending = 64;

void Must(const base::Error& err, const char* what) {
  if (err) {
    std::fprintf(stderr, "%s: %s\n", what, err.message().c_str());
    std::abort();
  }
}

struct BenchPackage {
  drafttest::TwoScenePackage base;
  int next_pending = 0;
  uint64_t next_change = 100;

  explicit BenchPackage(int records) {
    Must(base.import().ok() ? base::Error() : base.import().error(), "import");
    const claimstest::TwoScene& s = base.story();
    const int decisions = (records - 2) / 3;
    base::Result<std::unique_ptr<tolq::StoryDataDraft>> d = tolq::BeginStoryDataDraft(kCtx, base.root());
    Must(d.ok() ? base::Error() : d.error(), "draft");
    tolq::StoryDataDraft* draft = d->get();
    tolq::CharacterProfile bob;
    bob.id = s.bob;
    bob.name = "BOB";
    Must(tolq::StageStoryDocument(kCtx, draft, s.bob, bob), "bob");
    // The bound appearances, each decided by the person's action 3 + 3i.
    for (int i = 0; i < decisions; ++i) {
      tolq::EntityAppearance a = s.anna;
      a.id = TestID("appear_", kBoundBase + static_cast<uint64_t>(i));
      a.start_byte = 5;
      a.end_byte = 10;
      a.source_phrase = "opens";
      a.status = "bound";
      a.character_id = s.bob;
      a.decision_seq = 3 + 3 * i;
      Must(tolq::stageDecisionDocument(kCtx, draft, a.id, a), "bound appearance");
    }
    for (int j = 0; j < kPending; ++j) {
      tolq::EntityAppearance a = s.anna;
      a.id = TestID("appear_", kPendingBase + static_cast<uint64_t>(j));
      a.name = "Anna " + std::to_string(j);
      Must(tolq::StageStoryDocument(kCtx, draft, a.id, a), "pending appearance");
    }
    base::Result<tolq::LedgerChange> edit = draft->Commit(kCtx, drafttest::Change(2, "authoredEdit"));
    Must(edit.ok() ? base::Error() : edit.error(), "fixture edit");

    // The ledger: the import, then one person's bind per decision, every
    // change naming the fixture's snapshot.
    tolq::Ledger ledger;
    Must(jsonx::Unmarshal(base.package().Read("story/ledger.json"), &ledger), "ledger");
    const tolq::LedgerChange head = ledger.changes.back();
    ledger.changes.resize(1);
    int64_t parent = ledger.changes[0].seq;
    for (int i = 0; i < decisions; ++i) {
      const int64_t seq = 3 + 3 * i;
      tolq::LedgerAction a;
      a.seq = seq;
      a.at = "2026-01-02T03:04:05Z";
      a.actor = "ana";
      a.actor_type = "person";
      a.kind = "accept";
      a.target = {"entity", TestID("appear_", kBoundBase + static_cast<uint64_t>(i))};
      const std::string digest = tolq::SourceDigest(std::to_string(i));
      a.proposal = tolq::LedgerProposal{"entity", a.target.id, digest, digest};
      ledger.actions.push_back(a);
      tolq::LedgerChange c = head;
      c.seq = seq + 1;
      c.id = TestID("change_", 10'000 + static_cast<uint64_t>(i));
      c.kind = "merge";
      c.parent_seq = parent;
      c.action_seq = seq;
      ledger.changes.push_back(c);
      parent = c.seq;
      ledger.outcomes.push_back(tolq::LedgerOutcome{seq + 2, c.at, seq, "landed", c.seq, "", "", ""});
    }
    if (decisions == 0) ledger.changes.push_back(head);
    Must(ledger.Validate(), "synthetic ledger");
    base.package().Write("story/ledger.json", *jsonx::MarshalIndent(ledger, "  ") + "\n");
  }

  // A model binds the next pending appearance to a new character.
  void Bind() {
    tolq::EntityAppearanceAdjudication a;
    a.appearance_id = TestID("appear_", kPendingBase + static_cast<uint64_t>(next_pending));
    a.proposal = {"new", TestID("character_", 5'000 + static_cast<uint64_t>(next_pending))};
    ++next_pending;
    a.verdict = "bound";
    a.actor = "judge";
    a.actor_type = "model";
    a.at = "2026-01-04T00:00:00Z";
    a.change_id = TestID("change_", next_change++);
    base::Result<tolq::LedgerChange> c = tolq::AdjudicateEntityAppearance(kCtx, base.root(), a);
    Must(c.ok() ? base::Error() : c.error(), "bind");
  }

  // An authored edit of four documents: a new character's profile, the
  // index listing it, the registry naming it and Bob's profile.
  void Edit() {
    const uint64_t n = next_change++;
    base::Result<std::unique_ptr<tolq::StoryDataDraft>> d = tolq::BeginStoryDataDraft(kCtx, base.root());
    Must(d.ok() ? base::Error() : d.error(), "edit draft");
    tolq::StoryDataDraft* draft = d->get();
    const std::string id = TestID("character_", 9'000 + n);
    tolq::CharacterProfile p;
    p.id = id;
    p.name = "Extra " + std::to_string(n);
    Must(tolq::StageStoryDocument(kCtx, draft, id, p), "profile");
    tolq::StoryIndex index = *tolq::ReadStoryDraftDocument<tolq::StoryIndex>(draft, "");
    index.characters.push_back(id);
    Must(tolq::StageStoryDocument(kCtx, draft, "", index), "index");
    base::Result<tolq::CharacterRegistry> reg = tolq::ReadStoryDraftDocument<tolq::CharacterRegistry>(draft, "");
    tolq::CharacterRegistry registry = reg.ok() ? *reg : tolq::CharacterRegistry{};
    registry.names["extra " + std::to_string(n)] = {id, p.name, "authored"};
    Must(tolq::StageStoryDocument(kCtx, draft, "", registry), "registry");
    tolq::CharacterProfile bob = *tolq::ReadStoryDraftDocument<tolq::CharacterProfile>(draft, base.story().bob);
    bob.bio = "edit " + std::to_string(n);
    Must(tolq::StageStoryDocument(kCtx, draft, base.story().bob, bob), "bob");
    tolq::LedgerChange change = drafttest::Change(n, "authoredEdit");
    base::Result<tolq::LedgerChange> c = draft->Commit(kCtx, change);
    Must(c.ok() ? base::Error() : c.error(), "edit");
  }
};

void BM_EntityBindAgainstAuthoredEdit(benchmark::State& state) {
  entitytest::BindTypes();
  BenchPackage pkg(static_cast<int>(state.range(0)));
  double bind = 0, edit = 0;
  int64_t n = 0;
  for (auto _ : state) {
    if (pkg.next_pending == kPending) {
      state.SkipWithError("pending appearances exhausted");
      break;
    }
    Clock::time_point t0 = Clock::now();
    pkg.Bind();
    Clock::time_point t1 = Clock::now();
    pkg.Edit();
    Clock::time_point t2 = Clock::now();
    bind += std::chrono::duration<double>(t1 - t0).count();
    edit += std::chrono::duration<double>(t2 - t1).count();
    ++n;
  }
  if (n > 0) {
    state.counters["bind_ms"] = bind * 1000 / static_cast<double>(n);
    state.counters["edit_ms"] = edit * 1000 / static_cast<double>(n);
    state.counters["ratio"] = bind / edit;
  }
}

void BM_VetoWalkAgainstIndex(benchmark::State& state) {
  entitytest::BindTypes();
  BenchPackage pkg(static_cast<int>(state.range(0)));
  base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(kCtx, pkg.base.root());
  Must(data.ok() ? base::Error() : data.error(), "committed read");
  const tolq::StoryFileMap files = tolq::shareStoryFiles(data->files);
  const tolq::EntityAppearance& anna = pkg.base.story().anna;
  const tolq::claimRecord claim =
      tolq::oneSpanClaim(anna.source_hash, anna.line_number, anna.start_byte, anna.end_byte);
  constexpr int kDecisions = 100;
  double walk = 0, index = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kDecisions; ++i) {
      const std::string digest = tolq::SourceDigest("new " + std::to_string(i));
      Must(tolq::refuseModelProposal(*data->ledger, files, "entity", "model", digest, claim, digest), "walk");
    }
    Clock::time_point t1 = Clock::now();
    tolq::DecisionLedger ledger(*data->ledger);
    for (int i = 0; i < kDecisions; ++i) {
      const std::string digest = tolq::SourceDigest("new " + std::to_string(i));
      Must(ledger.refuseProposal(files, "entity", "model", digest, claim, digest), "index");
    }
    Clock::time_point t2 = Clock::now();
    walk += std::chrono::duration<double>(t1 - t0).count();
    index += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["walk_ms"] = walk * 1000 / static_cast<double>(state.iterations());
  state.counters["index_ms"] = index * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = index / walk;
}

BENCHMARK(BM_VetoWalkAgainstIndex)->Arg(1'000)->Arg(20'000)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_EntityBindAgainstAuthoredEdit)->Arg(1'000)->Arg(20'000)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
