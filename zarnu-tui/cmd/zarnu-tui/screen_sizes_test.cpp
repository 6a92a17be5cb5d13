// The built program in tmux on the sample, imported and analysed (scenes,
// characters, locations) by the built tool on its mock provider: a walk
// through every screen at 80x24, 100x30 and 120x40 that each fits the
// terminal with its help line last; the analysis panes of a location and a
// character with and without the built zarnud; the project screen without
// the tool; the project list with and without a running zarnud; and the
// error lines of failed runs.
#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "base/fileio.h"
#include "base/mkdirall.h"
#include "base/strings.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnu-tui/cmd/zarnu-tui/project_testing.h"
#include "zarnu-tui/cmd/zarnu-tui/zarnud_process_testing.h"
#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/loop/tmux_testing.h"
#include "zarnu-tui/internal/zarnud/runtime.h"

namespace tui::cmd {
namespace {

constexpr char kSep[] = "  |  ";

// The help lines the walk meets, as the screens join them.
const std::string kWelcomeHelp =
    "c create new project  |  d delete project  |  g settings  |  ctrl+l console  |  enter open project  |  r refresh  "
    "|  q quit";
const std::string kFileHelp = "enter confirm  |  ctrl+l console  |  esc cancel";
const std::string kCollisionHelp = "enter select  |  ctrl+l console  |  esc cancel";
const std::string kRunningHelp = "c cancel  |  ctrl+l console  |  scroll with arrow keys";
const std::string kResultHelp = "enter return to projects  |  ctrl+l console";
const std::string kSettingsHelp =
    "\u2191\u2193 pick provider  |  tab switch  |  enter save  |  s save  |  ctrl+l console  |  b/esc back";
const std::string kConsoleHelp = "j/k scroll  |  pgup/pgdown page  |  r refresh  |  c clear  |  b/esc back  |  q quit";
std::string listHelp(const std::string& single, const std::string& bulk) {
  return "enter open detail  |  s/c/l sections  |  f source  |  a re-analyze selected " + single + "  |  " + bulk +
         "  |  r refresh  |  ctrl+l console  |  b back  |  q quit";
}
std::string detailHelp(const std::string& kind) {
  return "esc/b close detail  |  j/k scroll  |  pgup/pgdown page  |  a re-analyze " + kind +
         "  |  r refresh  |  ctrl+l console  |  q quit";
}

// Waits (at most 10 s, scaled) until the screen ends with help, then checks that it
// fits: no row wider than the terminal, no more rows than it has, the help
// line the last thing on it, broken only between its items. The screen is
// kept as step.
void expectFits(loop::TmuxSession& tmux, int width, int height, const std::string& help, const std::string& step) {
  std::string shown;
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));;) {
    shown = tmux.Capture();
    if (base::Join(look::HelpRows(shown), kSep) == help || std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  tmux.Keep(step);
  const std::vector<std::string> rows = lines(shown);
  EXPECT_EQ(base::Join(look::HelpRows(shown), kSep), help) << step << "\n" << shown;
  EXPECT_LE(static_cast<int>(rows.size()), height) << step;
  for (const std::string& row : rows) EXPECT_LE(look::DisplayWidth(row), width) << step << ": " << row;
}

// The members of a stored analysis document.
tolq::JsonObject readDocument(const std::string& path) {
  tolq::JsonObject doc;
  base::Result<std::string> bytes = base::ReadFile(path);
  EXPECT_TRUE(bytes.ok()) << path;
  if (bytes.ok()) {
    EXPECT_FALSE(jsonx::Unmarshal(*bytes, &doc)) << path;
  }
  return doc;
}
std::string member(const tolq::JsonObject& doc, const std::string& section, const std::string& name) {
  auto s = doc.find(section);
  if (s == doc.end() || s->second.kind != tolq::JsonValue::Kind::kObject) return "";
  auto m = s->second.object.find(name);
  return m == s->second.object.end() ? "" : m->second.string;
}

class ScreenSizesTest : public ::testing::Test {
 protected:
  // The sample, imported and analysed once for the suite.
  static void SetUpTestSuite() {
    dir_ = new base::ScopedTempDir();
    const std::string home = dir_->path() + "/home";
    ASSERT_FALSE(base::MkdirAll(home, 0755));
    package_ = new std::string(dir_->path() + "/Kestrel.tolq");
    runTool(home, {"parser", "parse", "--output", *package_, sample()});
    for (const char* run : {"analyze-all-scenes", "analyze-all-characters", "analyze-all-locations"}) {
      runTool(home, {"bot", run, "--provider", "mock", *package_});
    }
  }
  static void TearDownTestSuite() {
    delete package_;
    delete dir_;
  }
  static std::string sample() { return std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain"; }

  // A copy of the analysed package in this test's projects folder.
  std::string copyPackage(const std::string& name) {
    const std::string to = projects_ + "/" + name;
    std::filesystem::copy(*package_, to, std::filesystem::copy_options::recursive);
    return to;
  }

  ScreenSizesTest() {
    EXPECT_FALSE(base::MkdirAll(projects_, 0755));
    EXPECT_FALSE(base::MkdirAll(home_.path() + "/.zarnu", 0700));
  }

  static base::ScopedTempDir* dir_;
  static std::string* package_;
  base::ScopedTempDir home_;
  const std::string projects_ = home_.path() + "/projects";
};

base::ScopedTempDir* ScreenSizesTest::dir_ = nullptr;
std::string* ScreenSizesTest::package_ = nullptr;

TEST_F(ScreenSizesTest, EveryScreenOfAWalkFits) {
  copyPackage("Kestrel.tolq");
  // The wrapper holds each import until the go-file appears, so that the
  // running import's page can be seen.
  const std::string bin = home_.path() + "/bin", go = home_.path() + "/go";
  writeHoldingWrapper(bin, "[ \"$1\" = parser ]", go, true);
  for (auto [width, height] : {std::pair{80, 24}, std::pair{100, 30}, std::pair{120, 40}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    std::unique_ptr<loop::TmuxSession> tmux = startProgram(home_.path(), projects_, bin, width, height);
    ASSERT_TRUE(tmux->WaitFor("Projects ("));
    expectFits(*tmux, width, height, kWelcomeHelp, size + "-welcome");

    // The wizard's pages, the file typed key by key.
    tmux->SendKeys({"c"});
    ASSERT_TRUE(tmux->WaitFor("Step 1 of 2"));
    expectFits(*tmux, width, height, kFileHelp, size + "-file");
    tmux->SendText(sample());
    tmux->SendKeys({"Enter"});
    ASSERT_TRUE(tmux->WaitFor("Step 2 of 2"));
    expectFits(*tmux, width, height, kFileHelp, size + "-title");
    tmux->SendText("Fresh " + size);
    tmux->SendKeys({"Enter"});
    ASSERT_TRUE(tmux->WaitFor("Confirm destination"));
    expectFits(*tmux, width, height, kFileHelp, size + "-confirm");
    tmux->SendKeys({"Escape"});
    ASSERT_TRUE(tmux->WaitFor("Step 2 of 2"));
    tmux->SendKeys({"C-u"});
    tmux->SendText("Kestrel");
    tmux->SendKeys({"Enter"});
    ASSERT_TRUE(tmux->WaitFor("Resolve name collision"));
    expectFits(*tmux, width, height, kCollisionHelp, size + "-collision");
    tmux->SendKeys({"Down", "Enter"});  // the first free name
    ASSERT_TRUE(tmux->WaitFor("Import in progress"));
    expectFits(*tmux, width, height, kRunningHelp, size + "-running");
    std::ofstream(go) << "go\n";
    ASSERT_TRUE(tmux->WaitFor("Import Successful", std::chrono::seconds(60)));
    expectFits(*tmux, width, height, kResultHelp, size + "-result");
    // Back on the list once it names the new project beside the old one.
    tmux->SendKeys({"Enter"});
    ASSERT_TRUE(tmux->WaitFor("Projects (2)"));

    // The analysed project (the older of the two, so the last), each
    // section and a pane.
    tmux->SendKeys({"End", "Enter"});
    ASSERT_TRUE(tmux->WaitFor("Focus: navigation", std::chrono::seconds(30)));
    expectFits(*tmux, width, height, listHelp("scene", "A analyze all scenes"), size + "-scenes");
    tmux->SendKeys({"c"});
    expectFits(*tmux, width, height, listHelp("character", "C analyze all characters"), size + "-characters");
    tmux->SendKeys({"l"});
    expectFits(*tmux, width, height, listHelp("location", "L analyze all locations"), size + "-locations");
    tmux->SendKeys({"Tab", "Enter"});
    ASSERT_TRUE(tmux->WaitFor("Analysis:"));
    expectFits(*tmux, width, height, detailHelp("location"), size + "-location-pane");
    tmux->SendKeys({"Escape"});
    ASSERT_TRUE(tmux->WaitFor("Showing 1-"));
    tmux->SendKeys({"Escape"});
    ASSERT_TRUE(tmux->WaitFor("Zarnu Projects"));

    // Settings and the console.
    tmux->SendKeys({"g"});
    ASSERT_TRUE(tmux->WaitFor("Provider/model configuration"));
    expectFits(*tmux, width, height, kSettingsHelp, size + "-settings");
    // No provider description is wrapped after its cut.
    EXPECT_EQ(tmux->Capture().find("Local models via LM\n"), std::string::npos);
    tmux->SendKeys({"Escape"});
    ASSERT_TRUE(tmux->WaitFor("Zarnu Projects"));
    tmux->SendKeys({"C-l"});
    ASSERT_TRUE(tmux->WaitFor("Activity Console"));
    expectFits(*tmux, width, height, kConsoleHelp, size + "-console");
    tmux->SendKeys({"b"});
    ASSERT_TRUE(tmux->WaitFor("Zarnu Projects"));
    tmux->SendKeys({"q"});
    EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));
    std::filesystem::remove_all(projects_ + "/Kestrel_1.tolq");
  }
}

TEST_F(ScreenSizesTest, AnEmptyProjectListSaysNoItemsOnce) {
  for (auto [width, height] : {std::pair{80, 24}, std::pair{120, 40}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    std::unique_ptr<loop::TmuxSession> tmux = startProgram(home_.path(), projects_, toolsFolder(), width, height);
    ASSERT_TRUE(tmux->WaitFor("Projects (0)"));
    expectFits(*tmux, width, height, kWelcomeHelp, size + "-empty");
    const std::string shown = tmux->Capture();
    int said = 0;
    for (size_t at = shown.find("No items"); at != std::string::npos; at = shown.find("No items", at + 1)) ++said;
    EXPECT_EQ(said, 1) << shown;
    EXPECT_EQ(shown.find("No items."), std::string::npos) << "the status bar's words\n" << shown;
    tmux->SendKeys({"q"});
    EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));
  }
}

TEST_F(ScreenSizesTest, WithoutTheToolTheGraphLineSaysWhyNothingRuns) {
  copyPackage("Kestrel.tolq");
  // No zarnu-tools on the program's PATH.
  const std::string bin = home_.path() + "/no tool here";
  ASSERT_FALSE(base::MkdirAll(bin, 0755));
  for (auto [width, height] : {std::pair{80, 24}, std::pair{100, 30}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    std::unique_ptr<loop::TmuxSession> tmux = startProgram(home_.path(), projects_, bin, width, height);
    ASSERT_TRUE(tmux->WaitFor("Projects (1)"));
    tmux->SendKeys({"Enter"});
    ASSERT_TRUE(tmux->WaitFor("Focus: navigation", std::chrono::seconds(30)));
    ASSERT_TRUE(tmux->WaitFor("Showing 1-")) << tmux->Capture();
    const std::string shown = tmux->Capture();
    tmux->Keep(size + "-no-tool");
    expectFitsWithHelpLast(shown, width, height);
    EXPECT_NE(shown.find("Graph: CLI adapter not available"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Showing 1-"), std::string::npos) << "the list beside it\n" << shown;
    tmux->SendKeys({"Escape"});
    ASSERT_TRUE(tmux->WaitFor("Zarnu Projects"));
    tmux->SendKeys({"q"});
    EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));
  }
}

// Opens the one project, then the first location's and the first
// character's panes, and checks that each shows the text of its stored
// document; the dashboard's counts stay complete.
void expectAnalysisPanes(loop::TmuxSession& tmux, const std::string& package, const std::string& step) {
  ASSERT_TRUE(tmux.WaitFor("Projects (1)"));
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("Focus: navigation", std::chrono::seconds(30)));
  const std::regex id_line("ID: ((location|character)_[0-9A-Z]+)");
  struct Pane {
    const char* key;
    const char* kind;
    const char* heading;                                       // the rendered document's
    std::vector<std::pair<std::string, std::string>> members;  // section, member shown
    const char* count;
  };
  const Pane panes[] = {
      {"l", "location", "Location Analysis", {{"story", "summary"}, {"setting", "atmosphere"}}, "Locations: complete "},
      {"c", "character", "Character Analysis", {{"story", "summary"}}, "Characters: complete "},
  };
  for (const Pane& pane : panes) {
    SCOPED_TRACE(pane.kind);
    tmux.SendKeys({pane.key});
    ASSERT_TRUE(tmux.WaitFor("Showing 1-"));
    tmux.SendKeys({"Tab", "Enter"});
    ASSERT_TRUE(tmux.WaitFor("Analysis:  COMPLETE", std::chrono::seconds(30)));
    ASSERT_TRUE(tmux.WaitFor(pane.heading, std::chrono::seconds(30))) << "the document read and rendered";
    std::smatch id;
    std::string shown = tmux.Capture();
    ASSERT_TRUE(std::regex_search(shown, id, id_line)) << shown;
    const tolq::JsonObject doc =
        readDocument(package + "/analysis/" + pane.kind + "/" + id[1].str() + "/" + pane.kind + ".json");
    // The pane scrolls to the analysis.
    for (const auto& [section, name] : pane.members) {
      const std::string text = member(doc, section, name);
      ASSERT_FALSE(text.empty()) << section << "." << name;
      // Line by line from the top, each step once the last is drawn (a
      // pane's text arriving meanwhile may let two steps go at once, which
      // a window of many lines still shows whole), until the text or the
      // pane's last line is in view.
      tmux.SendKeys({"Home"});
      ASSERT_TRUE(tmux.WaitFor("Analysis:  COMPLETE"));
      bool seen = false;
      for (int line = 0; line < 200; ++line) {
        const std::string before = tmux.Capture();
        seen = before.find(text) != std::string::npos;
        if (seen || before.find("Press esc to close detail.") != std::string::npos) break;
        tmux.SendKeys({"j"});
        for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(3));
             tmux.Capture() == before && std::chrono::steady_clock::now() < end;) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
      EXPECT_TRUE(seen) << section << "." << name << ": " << text << "\n" << tmux.Capture();
    }
    tmux.Keep(step + "-" + pane.kind);
    EXPECT_EQ(tmux.Capture().find("Analysis:  PENDING"), std::string::npos);
    tmux.SendKeys({"Escape"});
    ASSERT_TRUE(tmux.WaitFor("Showing 1-"));
    // Every row read is analysed still.
    shown = tmux.Capture();
    std::smatch count;
    ASSERT_TRUE(std::regex_search(shown, count, std::regex(std::string(pane.count) + "(\\d+)  pending 0"))) << shown;
    EXPECT_GT(std::stoi(count[1].str()), 0);
  }
}

TEST_F(ScreenSizesTest, AnalysisPanesWithoutTheDaemon) {
  const std::string package = copyPackage("Kestrel.tolq");
  std::unique_ptr<loop::TmuxSession> tmux = startProgram(home_.path(), projects_, toolsFolder(), 120, 40);
  expectAnalysisPanes(*tmux, package, "no-daemon");
  tmux->SendKeys({"q"});
  EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));
}

TEST_F(ScreenSizesTest, AnalysisPanesThroughTheDaemon) {
  const std::string package = copyPackage("Kestrel.tolq");
  runTool(home_.path(), {"providers", "install"});
  ZarnudProcess daemon(home_.path(), toolsFolder() + ":/usr/bin:/bin");
  ASSERT_TRUE(daemon.ok());
  std::unique_ptr<loop::TmuxSession> tmux = startProgram(home_.path(), projects_, toolsFolder(), 120, 40, false);
  expectAnalysisPanes(*tmux, package, "daemon");
  tmux->SendKeys({"q"});
  EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));
  // The panes came from the daemon, with no fallback to the tool.
  base::Result<std::string> log = base::ReadFile(home_.path() + "/.zarnu/logs/zarnu-tui.log");
  ASSERT_TRUE(log.ok());
  EXPECT_NE(log->find("zarnud backend: connected"), std::string::npos) << *log;
  EXPECT_EQ(log->find("falling back to CLI"), std::string::npos) << *log;
  EXPECT_NE(daemon.Log().find("GET /api/dashboard/detail 200"), std::string::npos) << daemon.Log();
  EXPECT_EQ(daemon.Stop(), 0) << daemon.Log();
}

// How many times text is in shown.
int occurrences(const std::string& shown, const std::string& text) {
  int n = 0;
  for (size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + text.size())) ++n;
  return n;
}

// The status line of the project item titled title, or "" when shown
// lists none.
std::string statusOf(const std::string& shown, const std::string& title) {
  const std::vector<std::string> rows = lines(shown);
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    if (base::TrimWhiteSpace(rows[i]).ends_with(title) && rows[i + 1].find("parsed:") != std::string::npos) {
      return rows[i + 1];
    }
  }
  return "";
}

TEST_F(ScreenSizesTest, TheProjectListBesideTheDaemon) {
  // A package copied into the projects folder before the start, one the
  // daemon has opened there, one it has opened elsewhere, and one not yet
  // parsed (so not ingested) that it has opened there.
  copyPackage("Copied.tolq");
  const std::string opened = copyPackage("Opened.tolq");
  const std::string elsewhere = home_.path() + "/elsewhere.tolq";
  std::filesystem::copy(*package_, elsewhere, std::filesystem::copy_options::recursive);
  const std::string unparsed = projects_ + "/Unparsed.tolq";
  ASSERT_FALSE(base::MkdirAll(unparsed + "/story", 0755));
  std::ofstream(unparsed + "/info.json") << R"({"id": "story_01MB5389PZRDVW7W4VAN39SJSX", "title": "Unparsed", )"
                                         << R"("mediaType": "screenplay", "createdAt": "2026-12-30T10:00:00Z", )"
                                         << R"("updatedAt": "2026-12-30T10:00:00Z"})";

  // Without the daemon: the folder's three, each package's own state.
  {
    std::unique_ptr<loop::TmuxSession> tmux = startProgram(home_.path(), projects_, toolsFolder(), 120, 40);
    ASSERT_TRUE(tmux->WaitFor("Projects (3)"));
    const std::string shown = tmux->Capture();
    tmux->Keep("listed-alone");
    EXPECT_EQ(occurrences(shown, "ingested:complete"), 2) << shown;
    EXPECT_NE(statusOf(shown, "Unparsed").find("ingested:pending"), std::string::npos) << shown;
    tmux->SendKeys({"q"});
    EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));
  }

  runTool(home_.path(), {"providers", "install"});
  ZarnudProcess daemon(home_.path(), toolsFolder() + ":/usr/bin:/bin");
  ASSERT_TRUE(daemon.ok());
  base::Result<zarnud::Discovery> found = zarnud::DiscoverFromPath(home_.path() + "/.zarnu/runtime.json");
  ASSERT_TRUE(found.ok()) << found.error().message();
  httplib::Client http(found->base_url);
  for (const std::string& path : {opened + "/", elsewhere, unparsed}) {
    httplib::Result r = http.Post("/api/projects/open", {{"Authorization", "Bearer " + found->token}},
                                  R"({"path": ")" + path + "\"}", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }
  // The daemon's rows say nothing of ingestion.
  httplib::Result rows = http.Get("/api/projects/", {{"Authorization", "Bearer " + found->token}});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->status, 200) << rows->body;
  EXPECT_EQ(rows->body.find("\"ingested\""), std::string::npos) << rows->body;

  std::unique_ptr<loop::TmuxSession> tmux = startProgram(home_.path(), projects_, toolsFolder(), 120, 40, false);
  ASSERT_TRUE(tmux->WaitFor("Projects (4)")) << "three of the daemon's, one of the disk";
  std::string shown = tmux->Capture();
  tmux->Keep("listed");
  // The daemon's rows come first with their own fields (its title), then
  // the disk's; each package shows the ingest state it shows without the
  // daemon.
  EXPECT_EQ(occurrences(shown, "THE KESTREL FREQUENCY"), 2) << shown;
  EXPECT_EQ(occurrences(shown, "ingested:complete"), 3) << shown;
  EXPECT_EQ(occurrences(shown, "ingested:pending"), 1) << shown;
  EXPECT_NE(statusOf(shown, "Unparsed").find("ingested:pending"), std::string::npos) << shown;
  EXPECT_NE(statusOf(shown, "Copied").find("ingested:complete"), std::string::npos) << shown;
  EXPECT_EQ(occurrences(shown, "Copied"), 1) << shown;
  EXPECT_EQ(occurrences(shown, "Opened"), 0) << "the daemon's row stands for it";
  EXPECT_GT(shown.find("Copied"), shown.rfind("THE KESTREL FREQUENCY"));
  EXPECT_GT(shown.find("Copied"), shown.find("Unparsed"));

  // A project imported through the wizard is listed on the way back, once.
  tmux->SendKeys({"c"});
  ASSERT_TRUE(tmux->WaitFor("Step 1 of 2"));
  tmux->SendText(sample());
  tmux->SendKeys({"Enter"});
  ASSERT_TRUE(tmux->WaitFor("Step 2 of 2"));
  tmux->SendText("Fresh Import");
  tmux->SendKeys({"Enter", "Enter"});
  ASSERT_TRUE(tmux->WaitFor("Import Successful", std::chrono::seconds(60)));
  tmux->SendKeys({"Enter"});
  ASSERT_TRUE(tmux->WaitFor("Projects (5)"));
  shown = tmux->Capture();
  tmux->Keep("imported");
  EXPECT_EQ(occurrences(shown, "Fresh_Import"), 1) << shown;
  EXPECT_EQ(occurrences(shown, "Copied"), 1) << shown;
  EXPECT_LT(shown.find("Fresh_Import"), shown.find("Copied")) << "newest first after the daemon's rows";
  tmux->SendKeys({"q"});
  EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));
  EXPECT_EQ(daemon.Stop(), 0) << daemon.Log();
}

// The first and last rows shown and the count, from the list's footer;
// zeros without one.
std::array<int, 3> footer(const std::string& shown) {
  std::smatch m;
  if (!std::regex_search(shown, m, std::regex("Showing (\\d+)-(\\d+) of (\\d+)"))) return {0, 0, 0};
  return {std::stoi(m[1].str()), std::stoi(m[2].str()), std::stoi(m[3].str())};
}

TEST_F(ScreenSizesTest, TheSceneListKeepsSixRowsAndItsWindow) {
  copyPackage("Kestrel.tolq");
  for (auto [width, height] : {std::pair{80, 24}, std::pair{120, 40}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    std::unique_ptr<loop::TmuxSession> tmux = startProgram(home_.path(), projects_, toolsFolder(), width, height);
    ASSERT_TRUE(tmux->WaitFor("Projects (1)"));
    tmux->SendKeys({"Enter"});
    ASSERT_TRUE(tmux->WaitFor("Focus: navigation", std::chrono::seconds(30)));
    tmux->SendKeys({"Tab"});
    ASSERT_TRUE(tmux->WaitFor("\u25b6 \u25cf analyzed EXT. CLIFF ROAD - DUSK"));
    std::string shown = tmux->Capture();
    tmux->Keep(size + "-first-row");
    const auto [from, rows, count] = footer(shown);
    ASSERT_EQ(from, 1) << shown;
    EXPECT_GE(rows, 6) << shown;
    EXPECT_GT(count, rows) << "a list longer than its window";
    const int top = rowOf(lines(shown), "\u25b6 \u25cf ");
    // Down through the rows in view: the mark moves, the window stays; one
    // more and the window moves by one row.
    for (int cursor = 1; cursor <= rows; ++cursor) {
      SCOPED_TRACE(cursor);
      tmux->SendKeys({"Down"});
      const int at = top + std::min(cursor, rows - 1);
      const std::array<int, 3> window = {cursor < rows ? 1 : 2, cursor < rows ? rows : rows + 1, count};
      EXPECT_TRUE(waitUntil(*tmux, [&](const std::string& screen) {
        shown = screen;
        return rowOf(lines(screen), "\u25b6 \u25cf ") == at && footer(screen) == window;
      })) << shown;
    }
    tmux->Keep(size + "-window-moved");
    tmux->SendKeys({"q"});
    EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));
  }
}

TEST_F(ScreenSizesTest, AFailedRunShowsItsCauseInOneLine) {
  copyPackage("Kestrel.tolq");
  // Each run of the analysed package, the bulk ones first (a failed scene
  // would close the character and location gates): the keys that lead to
  // it, what shows once it can start, its key, its error line and the cause
  // in the tool's verdict there, after the contexts that lead to it. On a
  // provider this home has no account for, each ends with what to do.
  const std::string no_account =
      "account not defined; install the provider definitions with `zarnu-tools providers install`";
  struct Run {
    std::vector<std::string> before;
    std::string ready, key, label, cause;
  };
  const Run runs[] = {
      {{}, "A analyze all scenes", "A", "Analyze-all-scenes error: ", no_account},
      {{"c"}, "C analyze all characters", "C", "Analyze-all-characters error: ", no_account},
      {{"l"}, "L analyze all locations", "L", "Analyze-all-locations error: ", no_account},
      {{"s", "Tab"},
       "\u25b6 \u25cf analyzed EXT. CLIFF ROAD",
       "a",
       "Analyze-scene error: ",
       "provider initialization failed: resolve openai API key: credentials: openai: " + no_account},
  };
  for (bool daemon : {false, true}) {
    for (auto [width, height] : {std::pair{80, 24}, std::pair{120, 40}}) {
      const std::string step =
          std::string(daemon ? "daemon-" : "") + std::to_string(width) + "x" + std::to_string(height);
      SCOPED_TRACE(step);
      std::filesystem::remove_all(home_.path() + "/.zarnu");
      ASSERT_FALSE(base::MkdirAll(home_.path() + "/.zarnu", 0700));
      // The daemon of this home has no route for the analyses: it refuses
      // each run, which the tool then runs and fails.
      std::unique_ptr<ZarnudProcess> zarnud;
      if (daemon) {
        zarnud = std::make_unique<ZarnudProcess>(home_.path(), toolsFolder() + ":/usr/bin:/bin");
        ASSERT_TRUE(zarnud->ok());
      }
      std::ofstream(home_.path() + "/.zarnu/config.json")
          << R"({"provider": "openai", "onboarding_complete": true, "projects_root": ")" << projects_ << "\"}";
      auto tmux = std::make_unique<loop::TmuxSession>(
          programInTmux(home_.path(), toolsFolder() + ":/usr/bin:/bin",
                        daemon ? std::vector<std::string>{} : std::vector<std::string>{"--no-daemon"}, width, height));
      ASSERT_TRUE(tmux->ok());
      ASSERT_TRUE(tmux->WaitFor("Projects (1)"));
      tmux->SendKeys({"Enter"});
      ASSERT_TRUE(tmux->WaitFor("Focus: navigation", std::chrono::seconds(30)));
      for (const Run& run : runs) {
        SCOPED_TRACE(run.label);
        if (!run.before.empty()) tmux->SendKeys(run.before);
        ASSERT_TRUE(tmux->WaitFor(run.ready, std::chrono::seconds(30)));
        tmux->SendKeys({run.key});
        ASSERT_TRUE(tmux->WaitFor(run.label, std::chrono::seconds(60)));
        const std::string shown = tmux->Capture();
        tmux->Keep(step + "-" + run.key);
        // One line in the dashboard's box: the cause, its middle cut when
        // too wide, so that its start and what to do stay (whole from 120
        // columns on); the screen still fits with its help line last.
        const std::string held =
            expectCauseLine(shown, run.label, run.cause, width - 4 - look::DisplayWidth(run.label));
        if (width >= 120) {
          EXPECT_TRUE(held.ends_with("`zarnu-tools providers install`")) << shown;
        }
        expectFitsWithHelpLast(shown, width, height);
        EXPECT_NE(shown.find("Showing 1-"), std::string::npos) << "the list's footer, a failed row beside it\n"
                                                               << shown;
      }
      tmux->SendKeys({"Escape"});
      ASSERT_TRUE(tmux->WaitFor("Zarnu Projects"));
      tmux->SendKeys({"q"});
      EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));
      // The activity log keeps the run's error; the daemon refused each run
      // before the tool ran it.
      base::Result<std::string> log = base::ReadFile(home_.path() + "/.zarnu/logs/zarnu-tui.log");
      ASSERT_TRUE(log.ok());
      EXPECT_NE(log->find("zarnu-tools cmd failed op=analyze-all-scenes"), std::string::npos) << *log;
      if (daemon) {
        for (const char* op : {"AnalyzeAllScenes", "AnalyzeAllCharacters", "AnalyzeAllLocations", "AnalyzeScene"}) {
          EXPECT_NE(log->find(std::string("falling back to CLI op=") + op), std::string::npos) << op << "\n" << *log;
        }
        EXPECT_NE(zarnud->Log().find("POST /api/analysis/all 400"), std::string::npos) << zarnud->Log();
        EXPECT_NE(zarnud->Log().find("POST /api/analysis/scene 400"), std::string::npos) << zarnud->Log();
        EXPECT_EQ(zarnud->Stop(), 0) << zarnud->Log();
      }
    }
  }
}

}  // namespace
}  // namespace tui::cmd
