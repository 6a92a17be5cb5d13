// Opening a project in the built program in tmux: the sample imported and
// its scenes analysed by the built tool with the mock provider, a wrapper
// of the tool on PATH that holds every graph command until a go-file
// appears, and the screen at 72, 100 and 200 columns.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "base/child.h"
#include "base/context.h"
#include "base/fileio.h"
#include "base/mkdirall.h"
#include "base/tempdir_testing.h"
#include "zarnu-tui/cmd/zarnu-tui/project_testing.h"
#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/loop/tmux_testing.h"

namespace tui::cmd {
namespace {

class ProjectScreenTest : public ::testing::Test {
 protected:
  // The sample, imported and analysed once for the suite.
  static void SetUpTestSuite() {
    dir_ = new base::ScopedTempDir();
    const std::string home = dir_->path() + "/home";
    ASSERT_FALSE(base::MkdirAll(dir_->path() + "/projects", 0755));
    ASSERT_FALSE(base::MkdirAll(home, 0755));
    package_ = new std::string(dir_->path() + "/projects/Kestrel.tolq");
    const std::string sample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";
    runTool(home, {"parser", "parse", "--output", *package_, sample});
    runTool(home, {"bot", "analyze-all-scenes", "--provider", "mock", *package_});
  }
  static void TearDownTestSuite() {
    delete package_;
    delete dir_;
  }

  // The program at width x height in a home of its own, the tool's
  // wrapper first on PATH.
  std::unique_ptr<loop::TmuxSession> start(int width, int height) {
    const std::string bin = home_.path() + "/bin";
    writeHoldingWrapper(bin, "[ \"$1\" = graph ]", go_, false);
    return startProgram(home_.path(), dir_->path() + "/projects", bin, width, height);
  }

  void release() { std::ofstream(go_) << "go\n"; }

  // Every captured row fits the pane, and the rows of the header and the
  // dashboard boxes run from the first column to the last.
  static void checkFrame(loop::TmuxSession& tmux, int width) {
    const std::vector<std::string> rows = lines(tmux.Capture());
    ASSERT_FALSE(rows.empty());
    for (const std::string& row : rows) EXPECT_LE(look::DisplayWidth(row), width) << row;
    ASSERT_EQ(rows[0].rfind("\u256d", 0), 0u) << rows[0];
    EXPECT_EQ(look::DisplayWidth(rows[0]), width);
    EXPECT_TRUE(rows[0].ends_with("\u256e")) << rows[0];
    int boxes = 0;
    for (size_t i = 0; i < rows.size() && boxes < 2; ++i) {
      const std::string& row = rows[i];
      EXPECT_TRUE(row.starts_with("\u256d") || row.starts_with("\u2502") || row.starts_with("\u2570")) << row;
      EXPECT_EQ(look::DisplayWidth(row), width) << "row " << i << ": " << row;
      if (row.starts_with("\u2570")) ++boxes;
    }
  }

  static base::ScopedTempDir* dir_;
  static std::string* package_;
  base::ScopedTempDir home_;
  const std::string go_ = home_.path() + "/go";
};

base::ScopedTempDir* ProjectScreenTest::dir_ = nullptr;
std::string* ProjectScreenTest::package_ = nullptr;

TEST_F(ProjectScreenTest, OpenTheAnalysedSample) {
  std::unique_ptr<loop::TmuxSession> tmux = start(100, 80);
  ASSERT_TRUE(tmux->WaitFor("Projects (1)"));
  tmux->SendKeys({"Enter"});
  ASSERT_TRUE(tmux->WaitFor("Opening Project"));
  EXPECT_TRUE(tmux->WaitFor("Graph Metrics" + std::string(9, ' ') + "RUNNING"));
  EXPECT_TRUE(tmux->WaitFor("Pending: graph metrics", std::chrono::seconds(30))) << "every other load answered";
  EXPECT_TRUE(tmux->WaitFor("Analysis Index" + std::string(8, ' ') + "DONE"));
  tmux->Keep("boot");
  look::Cells cells = look::ReadCells(tmux->CaptureStyled());
  auto [row, col] = look::Find(cells, "RUNNING");
  ASSERT_GE(row, 0);
  EXPECT_EQ(cells[row][col].bg, "48;2;155;143;255");
  checkFrame(*tmux, 100);

  release();
  ASSERT_TRUE(tmux->WaitFor("Focus: navigation", std::chrono::seconds(30))) << "the boot ends";
  ASSERT_TRUE(tmux->WaitFor("Graph:"));
  // The pane made as tall as the header, the dashboard (as tall as the
  // tool's answer makes it), a body of its least height, 10 rows, and the
  // help line with the blank row above it: the frame just fits.
  int dashboard_end = -1, boxes = 0;
  const std::vector<std::string> first = lines(tmux->Capture());
  for (size_t i = 0; i < first.size() && dashboard_end < 0; ++i) {
    if (first[i].starts_with("\u2570") && ++boxes == 2) dashboard_end = static_cast<int>(i);
  }
  ASSERT_GT(dashboard_end, 0);
  int help_rows = 0, last = static_cast<int>(first.size()) - 1;
  while (last >= 0 && first[last].find_first_not_of(' ') == std::string::npos) --last;
  for (; last >= 0 && first[last].find_first_not_of(' ') != std::string::npos; --last) ++help_rows;
  ASSERT_GT(help_rows, 0);
  tmux->Resize(100, dashboard_end + 13 + 1 + help_rows);
  // The list fills that body: 7 rows beside the legend (two lines at this
  // width) and the footer.
  ASSERT_TRUE(tmux->WaitFor("Showing 1-7 of "));
  tmux->Keep("dashboard");
  std::string shown = tmux->Capture();
  EXPECT_NE(shown.find("Project Dashboard"), std::string::npos);
  EXPECT_EQ(shown.find("Opening Project"), std::string::npos);
  std::smatch counts;
  ASSERT_TRUE(std::regex_search(shown, counts, std::regex("Counts: scenes (\\d+)"))) << shown;
  EXPECT_NE(shown.find("Scenes: complete " + counts[1].str() + "  pending 0"), std::string::npos) << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex("Stage  [A-Z]+ ")));
  cells = look::ReadCells(tmux->CaptureStyled());
  std::tie(row, col) = look::Find(cells, "Addressable  COMPLETE");
  ASSERT_GE(row, 0);
  EXPECT_EQ(cells[row][col + 13].bg, "48;2;74;222;128");
  int scene_rows = 0;
  for (const std::string& line : lines(shown)) {
    if (line.find("INT.") == std::string::npos && line.find("EXT.") == std::string::npos) continue;
    ++scene_rows;
    EXPECT_NE(line.find("\u25cf analyzed "), std::string::npos) << line;
  }
  EXPECT_GE(scene_rows, 6);
  checkFrame(*tmux, 100);

  // The characters: every scene is analysed, so no gate line.
  tmux->SendKeys({"c"});
  ASSERT_TRUE(tmux->WaitFor("Showing 1-7 of 11"));
  shown = tmux->Capture();
  EXPECT_EQ(shown.find("analysis gate"), std::string::npos) << shown;
  tmux->SendKeys({"Tab"});
  ASSERT_TRUE(tmux->WaitFor("\u25b6 \u25cf"));
  ASSERT_TRUE(tmux->WaitFor("Focus: content"));
  tmux->Keep("characters");
  for (int i = 0; i < 8; ++i) tmux->SendKeys({"j"});
  EXPECT_TRUE(tmux->WaitFor("Showing 3-9 of 11")) << "the cursor on the ninth row";
  tmux->Keep("characters-moved");

  // r reloads in place; b goes back.
  tmux->SendKeys({"r"});
  EXPECT_TRUE(tmux->WaitFor("Focus: content"));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(tmux->Capture().find("Opening Project"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(tmux->WaitFor("Showing 1-7 of ")) << "the reloaded list starts at the top";
  tmux->Keep("reloaded");
  tmux->SendKeys({"b"});
  EXPECT_TRUE(tmux->WaitFor("Zarnu Projects"));
  tmux->SendKeys({"q"});
  EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));
}

TEST_F(ProjectScreenTest, TheFrameFitsAt72And200Columns) {
  release();
  for (auto [width, height] : {std::pair{72, 90}, std::pair{200, 60}}) {
    SCOPED_TRACE(width);
    std::unique_ptr<loop::TmuxSession> tmux = start(width, height);
    ASSERT_TRUE(tmux->WaitFor("Projects (1)"));
    tmux->SendKeys({"Enter"});
    ASSERT_TRUE(tmux->WaitFor("Focus: navigation", std::chrono::seconds(30)));
    ASSERT_TRUE(tmux->WaitFor("Graph:"));
    tmux->Keep("dashboard-" + std::to_string(width));
    checkFrame(*tmux, width);
    tmux->SendKeys({"l"});
    ASSERT_TRUE(tmux->WaitFor("Showing 1-"));
    tmux->Keep("locations-" + std::to_string(width));
    checkFrame(*tmux, width);
  }
}

}  // namespace
}  // namespace tui::cmd
