// Appending stage-one inference runs to the ledger of a committed package:
// the retry by run id, the refusals, the numbering, cancellation and a
// writer killed while it publishes.
#include "tolqprotocol/stageone/inference_runs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/fsys.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/relation/acceptance.h"
#include "tolqprotocol/relation/relation_testing.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/transaction/durable_file.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {
namespace {

using relationtest::RelationPackage;
using storetest::TestID;

const base::Context kCtx = base::Background();

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, not a failure.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Leaves seq at 0 and the cost unset, as a new run must have them. The same n gives an equal run,
// which is what makes a second append a retry.
LedgerRun ModelRun(uint64_t n) {
  LedgerRun r;
  r.id = TestID("run_", n);
  r.at = "2026-01-03T00:00:00Z";
  r.producer = "zarnu-tools";
  r.provider = "stand-in";
  r.model = "judge-1";
  r.prompt_tokens = 120;
  r.completion_tokens = 30;
  r.calls = 1;
  return r;
}

// Lists direct entries only, without descending, and throws when dir does not exist.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(StageOneInferenceRuns, AppendsOnceAndRetriesByID) {
  RelationPackage pkg;
  // Sets the highest number in the ledger to 7, so the first append must get 8.
  pkg.RaiseTop(7);
  const std::string ledger_path = pkg.root() + "/story/ledger.json";
  base::Result<LedgerRun> first =
      appendStageOneInferenceRunWithPublisher(kCtx, pkg.root(), publishStoryTransactionFile, ModelRun(9));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->seq, 8);
  EXPECT_EQ(pkg.ReadLedger().runs.back(), *first);

  // The same run again leaves the bytes as they are and returns the stored seq.
  const std::string before = ReadAll(ledger_path);
  base::Result<LedgerRun> again =
      appendStageOneInferenceRunWithPublisher(kCtx, pkg.root(), publishStoryTransactionFile, ModelRun(9));
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->seq, 8);
  EXPECT_EQ(ReadAll(ledger_path), before);

  // Other accounting under the same id is a conflict.
  for (const auto& change : std::vector<std::function<void(LedgerRun&)>>{[](LedgerRun& r) { r.prompt_tokens = 121; },
                                                                         [](LedgerRun& r) { r.cost_micros = 5; },
                                                                         [](LedgerRun& r) { r.model = "judge-2"; }}) {
    // Each variant starts from the stored run's input and differs in one member: 121 prompt tokens
    // for 120, a cost of 5 where none was set, or another model name.
    LedgerRun other = ModelRun(9);
    change(other);
    base::Result<LedgerRun> r =
        appendStageOneInferenceRunWithPublisher(kCtx, pkg.root(), publishStoryTransactionFile, other);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::Is(r.error(), ErrChanged()));
    EXPECT_EQ(r.error().message(),
              "tolq: document changed since it was loaded: inference run ID has different accounting");
  }
  EXPECT_EQ(ReadAll(ledger_path), before);
  // No temporary file is left anywhere under story/.
  EXPECT_EQ(Names(pkg.root() + "/story").count("ledger.json"), 1u);
  for (const std::string& name : Names(pkg.root() + "/story"))
    EXPECT_EQ(name.find(".tolq-"), std::string::npos) << name;
}

TEST(StageOneInferenceRuns, NumbersAboveAnOutcome) {
  RelationPackage pkg;
  ASSERT_TRUE(AcceptRelationCandidate(kCtx, pkg.root(), pkg.Acceptance(3)).ok());
  const Ledger ledger = pkg.ReadLedger();
  ASSERT_FALSE(ledger.outcomes.empty());
  const int64_t top = ledger.outcomes.back().seq;  // the outcome is the highest record
  // Guards the premise: the highest number belongs to an outcome, so numbering from the changes
  // alone would give a seq that is too low.
  ASSERT_GT(top, ledger.changes.back().seq);
  base::Result<LedgerRun> r =
      appendStageOneInferenceRunWithPublisher(kCtx, pkg.root(), publishStoryTransactionFile, ModelRun(20));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->seq, top + 1);
}

TEST(StageOneInferenceRuns, Refusals) {
  RelationPackage pkg;
  const std::string bad = "tolq: document does not conform: ";
  struct Case {
    const char* name;
    std::function<void(LedgerRun&)> change;
    std::string message;
  };
  // Each case breaks one member of an otherwise valid run, so the message can only come from that
  // member. The time has its own message because it is checked apart from the other fields.
  const std::vector<Case> cases = {
      {"seq on input", [](LedgerRun& r) { r.seq = 3; }, bad + "invalid Stage 1 inference run"},
      {"bad id", [](LedgerRun& r) { r.id = "run_1"; }, bad + "invalid Stage 1 inference run"},
      {"no provider", [](LedgerRun& r) { r.provider.clear(); }, bad + "invalid Stage 1 inference run"},
      {"negative tokens", [](LedgerRun& r) { r.completion_tokens = -1; }, bad + "invalid Stage 1 inference run"},
      {"negative cost", [](LedgerRun& r) { r.cost_micros = -1; }, bad + "invalid Stage 1 inference run"},
      {"bad time", [](LedgerRun& r) { r.at = "today"; }, bad + "invalid Stage 1 inference run time"},
  };
  const std::string before = ReadAll(pkg.root() + "/story/ledger.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerRun run = ModelRun(9);
    c.change(run);
    base::Result<LedgerRun> r =
        appendStageOneInferenceRunWithPublisher(kCtx, pkg.root(), publishStoryTransactionFile, run);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_TRUE(base::Is(r.error(), ErrNotConform()));
  }
  // Compared once after all the cases, which is enough because a write by any of them would still
  // show.
  EXPECT_EQ(ReadAll(pkg.root() + "/story/ledger.json"), before);

  // A cancelled context writes nothing.
  auto [cancelled, cancel] = base::WithCancel(kCtx);
  // Cancelled before the call, so the append must fail without reaching the publisher; the flag
  // would show a call even though this publisher writes nothing.
  cancel();
  bool published = false;
  base::Result<LedgerRun> r = appendStageOneInferenceRunWithPublisher(
      cancelled, pkg.root(),
      [&](const std::string&, const std::string&, std::string_view) {
        published = true;
        return base::Error();
      },
      ModelRun(9));
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(published);
  EXPECT_EQ(ReadAll(pkg.root() + "/story/ledger.json"), before);
}

TEST(StageOneInferenceRuns, RefusesALedgerWithoutChanges) {
  RelationPackage pkg;
  Ledger ledger = pkg.ReadLedger();
  // Actions and outcomes go along with the changes, leaving a ledger whose sole content is runs.
  // That is the state the append must refuse, as there is no head change whose snapshot the served
  // files could be checked against.
  ledger.actions.clear();
  ledger.changes.clear();
  ledger.outcomes.clear();
  ledger.runs.push_back(ModelRun(4));
  ledger.runs.back().seq = 1;
  // Written straight to disk, not through a commit. The temporary stream closes at the end of this
  // statement, so the append below reads the full file.
  std::ofstream(pkg.root() + "/story/ledger.json", std::ios::binary | std::ios::trunc) << *jsonx::Marshal(ledger);
  base::Result<LedgerRun> r =
      appendStageOneInferenceRunWithPublisher(kCtx, pkg.root(), publishStoryTransactionFile, ModelRun(9));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "tolq: document does not conform: inference accounting needs committed v3 story history");
}

// Kills a real process at two points of publishing and checks that readers find either the old
// ledger or the new one, whole in both cases.
TEST(StageOneInferenceRunsProcess, AWriterKilledWhilePublishingLeavesOneLedger) {
  RelationPackage pkg;
  const std::string ledger_path = pkg.root() + "/story/ledger.json";
  const std::string before = ReadAll(ledger_path);
  const std::set<std::string> story_names = Names(pkg.root() + "/story");
  // Both rounds use the same package, so the second writer starts with whatever the first one left
  // behind.
  for (bool after_rename : {false, true}) {
    SCOPED_TRACE(after_rename ? "killed after the rename" : "killed before the rename");
    // The writer needs its own process because SIGKILL ends it without running destructors, so no
    // cleanup code or lock release of ours gets a chance to run.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The publisher dies once its temporary file is flushed, or once the
      // file is in place but its directory not yet flushed.
      const StageOneLedgerPublisher publish = [&](const std::string& root, const std::string& target,
                                                  std::string_view bytes) {
        // The first callback gets the temporary file, the second runs once the rename is done. In
        // the first round the kill comes in the first callback; in the second round that one
        // flushes normally and the kill comes in the other.
        return writeStoryTransactionFile(
            root, target, bytes,
            [&](const base::File& f) {
              if (!after_rename) ::kill(::getpid(), SIGKILL);
              return syncFile(f);
            },
            [&](const std::string&) {
              ::kill(::getpid(), SIGKILL);
              return base::Error();
            });
      };
      (void)appendStageOneInferenceRunWithPublisher(kCtx, pkg.root(), publish, ModelRun(after_rename ? 31 : 30));
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that got through the append would leave by _exit(0) and fail here, so this proves
    // that the intended callback was reached.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The names must match in both rounds, since a leftover temporary file lies under
    // history/transactions and not beside the ledger.
    EXPECT_EQ(Names(pkg.root() + "/story"), story_names);
    const std::string now = ReadAll(ledger_path);
    Ledger ledger;
    // Unmarshal returns an error, so false means that the ledger decoded.
    ASSERT_FALSE(jsonx::Unmarshal(now, &ledger));
    // Before the rename the old bytes must be intact. After it the run is in place although the
    // writer never returned, so a caller in that position can send the same id again and get the
    // stored run.
    if (!after_rename) {
      EXPECT_EQ(now, before);
    } else {
      ASSERT_FALSE(ledger.runs.empty());
      EXPECT_EQ(ledger.runs.back().id, ModelRun(31).id);
    }
  }
  // The next writer clears the leftover temporary file.
  ASSERT_TRUE(
      appendStageOneInferenceRunWithPublisher(kCtx, pkg.root(), publishStoryTransactionFile, ModelRun(32)).ok());
  // The successful append above also shows that the killed writers' lock does not block the next
  // one. Its recovery step is what clears the directory checked here.
  for (const std::string& name : Names(pkg.root() + "/history/transactions")) {
    EXPECT_EQ(name.find(".tolq-story-txn-"), std::string::npos) << name;
  }
  EXPECT_EQ(Names(pkg.root() + "/story"), story_names);
}

}  // namespace
}  // namespace tolq
