// The adapter against the built zarnu-tools in a temporary home, with the
// offline mock provider: the import of the sample screenplay, a failed
// import, one scene analysed and read back, and the tool's refusals.
#include <gtest/gtest.h>

#include "base/env_testing.h"
#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/library.h"
#include "zarnu-tui/internal/cli/adapter.h"
#include "zarnu-tui/internal/cli/cli_error.h"
#include "zarnu-tui/internal/tolq/reader.h"

namespace tui::cli {
namespace {

// GoogleTest builds a new fixture for each test, so each has its own temporary home and imports
// its own package; no test depends on what another left behind.
class RealToolTest : public ::testing::Test {
 protected:
  // The proxy variables point to this machine, so a client that honours them does not reach the
  // outside network, while NO_PROXY keeps loopback connections direct.
  RealToolTest()
      : home_("HOME", dir_.path().c_str()),
        https_("https_proxy", "http://127.0.0.1:9"),
        https_upper_("HTTPS_PROXY", "http://127.0.0.1:9"),
        http_("http_proxy", "http://127.0.0.1:9"),
        all_("ALL_PROXY", "http://127.0.0.1:9"),
        no_proxy_("NO_PROXY", "localhost,127.0.0.1,::1") {
    ::tolq::InitLibrary();
    adapter_.SetAnalysisOptions("mock", "");
  }

  // Imports the sample and gives the package path.
  std::string importSample(std::vector<std::string>* lines) {
    std::string pkg = dir_.path() + "/kestrel.tolq";
    // StreamCommand passes the lines of both output streams to this callback, so the lock keeps
    // two push_back calls from overlapping should they come from different threads.
    std::mutex mu;
    base::Error err = adapter_.ParseScreenplay(ctx_, sample_, pkg, [&](const std::string& line) {
      std::lock_guard<std::mutex> hold(mu);
      lines->push_back(line);
      return base::Error();
    });
    // The function returns a value, which rules out ASSERT; after a failed import the caller still
    // gets the path, and its own checks fail next.
    EXPECT_FALSE(err) << err.message();
    return pkg;
  }

  // Must stay declared before home_: members are initialised in declaration order, and home_ takes
  // its value from dir_.path().
  base::ScopedTempDir dir_;
  base::ScopedEnv home_, https_, https_upper_, http_, all_, no_proxy_;
  base::Context ctx_ = base::Background();
  Adapter adapter_{ZARNU_TOOLS_BINARY, "", ""};
  const std::string sample_ = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";
};

TEST_F(RealToolTest, ImportsTheSampleLineByLine) {
  std::vector<std::string> lines;
  std::string pkg = importSample(&lines);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Parsing " + sample_ + "...");
  // rfind with position 0 tests for a prefix. The change id differs from run to run, so the
  // comparison stops right after "change_".
  EXPECT_EQ(lines.back().rfind("\xe2\x9c\x93 Imported " + pkg + " (change change_", 0), 0u) << lines.back();
  base::Result<domain::ProjectSummary> summary = tolq::Reader().QueryProjectSummary(ctx_, pkg);
  ASSERT_TRUE(summary.ok()) << summary.error().message();
  EXPECT_GT(summary->scenes, 0);

  // Without this, the checks on the failed import could be met by lines left over from the
  // successful one.
  lines.clear();
  base::Error err = adapter_.ParseScreenplay(ctx_, dir_.path() + "/missing.fountain", dir_.path() + "/x.tolq",
                                             [&](const std::string& line) {
                                               lines.push_back(line);
                                               return base::Error();
                                             });
  // The error names just the exit status. The tool's reason arrives as a streamed line, which is
  // why the last line is checked as well.
  EXPECT_EQ(err.message(), "ParseScreenplay: failed to execute parse command: exit status 1");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("\xe2\x9c\x97 parser parse: ", 0), 0u) << lines.back();
}

// The order of the steps matters: the missing analysis and the refusal are checked while no scene
// has been analysed, and the scene analysis comes last. One package serves all the steps.
TEST_F(RealToolTest, AnalysesAndTheirRefusals) {
  std::vector<std::string> lines;
  std::string pkg = importSample(&lines);
  tolq::Reader reader;
  base::Result<std::vector<domain::SceneSummary>> scenes = reader.QueryScenes(ctx_, pkg);
  base::Result<std::vector<domain::CharacterSummary>> characters = reader.QueryCharacters(ctx_, pkg);
  ASSERT_TRUE(scenes.ok() && characters.ok());
  // Stops the test before front() is called on an empty vector, which would be undefined.
  ASSERT_FALSE(scenes->empty() || characters->empty());

  base::Result<domain::CharacterAnalysis> none = adapter_.QueryCharacterAnalysis(ctx_, pkg, characters->front().id);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().message().find("no analysis"), std::string::npos) << none.error().message();
  // Shows that the failure came as a CLIError, the type the UI looks for when it shows what the
  // tool said.
  ASSERT_NE(AsCLIError(none.error()), nullptr);

  // Characters wait for the scenes: the tool's refusal is the message.
  base::Result<std::optional<domain::CharacterAnalysis>> refused =
      adapter_.AnalyzeCharacter(ctx_, pkg, characters->front().id);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().rfind("analyze-character: ", 0), 0u);
  EXPECT_NE(refused.error().message().find("--allow-incomplete"), std::string::npos) << refused.error().message();

  // A base::Error is true when it holds a failure, so ASSERT_FALSE demands success here. The query
  // after it reads the stored result back through a separate call.
  ASSERT_FALSE(adapter_.AnalyzeScene(ctx_, pkg, scenes->front().id));
  base::Result<domain::SceneAnalysis> analysis = adapter_.QuerySceneAnalysis(ctx_, pkg, scenes->front().id);
  ASSERT_TRUE(analysis.ok()) << analysis.error().message();
  EXPECT_FALSE(analysis->summary.empty());
}

}  // namespace
}  // namespace tui::cli
