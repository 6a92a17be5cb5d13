// stage1-extract-scene and the two stage-one audits in process: their
// argument refusals, and the reports over packages whose stage-one records
// the producer wrote.
#include <gtest/gtest.h>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/stage1audit.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/stage1extractscene.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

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

}  // namespace
}  // namespace tools::botcmd::commands
