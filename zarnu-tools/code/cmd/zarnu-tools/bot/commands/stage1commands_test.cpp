// stage1-extract-scene and the two stage-one audits in process: their
// argument refusals, and the reports over packages whose stage-one records
// the producer wrote.
#include <gtest/gtest.h>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/stage1audit.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/stage1extractscene.h"
#include "zarnu-tools/code/src/bot/stage1/presence.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"
#include "zarnu-tools/code/src/decision/questions/questions.h"

namespace tools::botcmd::commands {
namespace {

struct Outcome {
  base::Error err;
  std::string out;
};

template <class C, class... Extra>
Outcome execute(std::vector<std::string> args, std::shared_ptr<const Dependencies> deps, Extra... extra) {
  auto out = std::make_shared<logging::CaptureWriter>();
  CommandContext cc;
  cc.Writer = out;
  cc.Deps = std::move(deps);
  C cmd(cc, std::move(args), extra...);
  Outcome o;
  o.err = cmd.Execute(base::Background(), {});
  o.out = out->Text();
  return o;
}

TEST(StageOneCommandsTest, ArgumentRefusals) {
  const tolq::PackageStageBuild build{"0.84.0", "abc123", "2026-01-01T00:00:00Z"};
  const tolq::PackageStageBuild no_commit{"0.84.0", "", ""};
  // Nothing may be opened before these refusals: the table is empty.
  auto none = std::make_shared<const Dependencies>();
  struct Case {
    Outcome o;
    std::string err;
  };
  const Case cases[] = {
      {execute<StageOneExtractSceneCommand>({"pkg", "s1", "s2"}, none, build),
       "stage1-extract-scene needs package path and scene ID"},
      {execute<StageOneExtractSceneCommand>({"pkg"}, none, build),
       "stage1-extract-scene needs package path and scene ID"},
      {execute<StageOneExtractSceneCommand>({"--json", "pkg", "s1"}, none, build),
       "stage1-extract-scene flags: flag provided but not defined: -json"},
      {execute<StageOneExtractSceneCommand>({"pkg", "s1"}, none, no_commit),
       "stage1-extract-scene needs a build with injected commit provenance"},
      {execute<StageOneCaseCoverageCommand>({}, none), "stage1-case-coverage needs one package path"},
      {execute<StageOneCaseCoverageCommand>({"a", "b"}, none), "stage1-case-coverage needs one package path"},
      {execute<StageOneCaseCoverageCommand>({"--provider", "mock", "a"}, none),
       "stage1-case-coverage flags: flag provided but not defined: -provider"},
      {execute<StageOnePresenceAuditCommand>({"a", "b"}, none), "stage1-presence-audit needs one package path"},
      {execute<StageOnePresenceAuditCommand>({"-x", "a"}, none),
       "stage1-presence-audit flags: flag provided but not defined: -x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.o.err.message(), c.err);
    EXPECT_EQ(c.o.out, "") << "no usage text, no report";
  }
}

// A measured record of the shipped presence question under policy.
providercatalog::MeasuredModel presenceRecord(const std::string& policy) {
  providercatalog::MeasuredModel m;
  m.policy_version = policy;
  m.provider = "decider";
  m.reported_provider = "decider";
  m.model = "judge-1";
  m.build = "b1";
  m.predicate_version = tools::decision::questions::PresencePredicateVersion();
  m.evidence_version = std::string(tools::bot::stage1::kPresenceEvidenceVersion);
  m.cutoff = 0.5;
  m.report_sha256 = std::string(64, 'a');
  m.holdout_report_sha256 = std::string(64, 'b');
  return m;
}

TEST(StageOneCommandsTest, PresenceAuditStopsAtTheCatalogue) {
  struct Case {
    std::vector<providercatalog::MeasuredModel> measured;
    std::string err;
  };
  const Case cases[] = {
      {{presenceRecord("p1"), presenceRecord("p2")},
       "stage1-presence-audit: 2 measured records name the shipped presence question; one must be chosen"},
      {{}, "stage1-presence-audit: no measured record for the shipped presence question"},
  };
  base::ScopedTempDir tmp;
  const std::string missing = tmp.path() + "/no-such.tolq";
  for (const Case& c : cases) {
    auto out = std::make_shared<logging::CaptureWriter>();
    CommandContext cc;
    cc.Writer = out;
    StageOnePresenceAuditCommand cmd(cc, {missing});
    deciderCatalog catalog = shippedDeciderCatalog();
    catalog.Load = [&c]() -> base::Result<providercatalog::Catalog> {
      providercatalog::Catalog cat;
      cat.measured_models = c.measured;
      return cat;
    };
    cmd.setCatalog(catalog);
    // The package does not exist: the refusal comes before it is read.
    EXPECT_EQ(cmd.Execute(base::Background(), {}).message(), c.err);
    EXPECT_EQ(out->Text(), "");
  }
  StageOnePresenceAuditCommand broken({}, {missing});
  deciderCatalog unreadable = shippedDeciderCatalog();
  unreadable.Load = []() -> base::Result<providercatalog::Catalog> { return base::Error::New("bad catalogue"); };
  broken.setCatalog(unreadable);
  EXPECT_EQ(broken.Execute(base::Background(), {}).message(), "load provider catalog: bad catalogue");
}

}  // namespace
}  // namespace tools::botcmd::commands
