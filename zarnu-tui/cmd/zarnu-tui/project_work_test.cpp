// Working in a project in the built program in tmux: the sample imported
// but not analysed, a wrapper of the tool on PATH that holds every analysis
// run until a go-file appears (queries run at once), the detail panes, the
// runs followed to their documents, the file watch that brings an analysis
// written by another program onto the screen (the tool's, before the first
// analysis and after it; a run accepted by the stand-in daemon; one that
// the built zarnud carries out), and a quit while a run, a read of the
// package or a read from the daemon is held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "base/fileio.h"
#include "base/mkdirall.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "zarnu-tui/cmd/zarnu-tui/project_testing.h"
#include "zarnu-tui/cmd/zarnu-tui/zarnud_process_testing.h"
#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/loop/tmux_testing.h"
#include "zarnu-tui/internal/zarnud/client.h"
#include "zarnu-tui/internal/zarnud/runtime.h"
#include "zarnu-tui/internal/zarnud/zarnud_testing.h"

namespace tui::cmd {
namespace {

constexpr char kPrimaryFg[] = "38;2;155;143;255";
// The shell condition of the tool's analysis runs ("bot analyze-...").
constexpr char kAnalysisRun[] = "[ \"$1\" = bot ] && case \"$2\" in analyze-*) true;; *) false;; esac";

class ProjectWorkTest : public ::testing::Test {
 protected:
  ProjectWorkTest() {
    EXPECT_FALSE(base::MkdirAll(dir_.path() + "/projects", 0755));
    EXPECT_FALSE(base::MkdirAll(home_.path() + "/.zarnu", 0700));
  }

  // The sample imported as Kestrel.tolq.
  std::string import() {
    const std::string package = dir_.path() + "/projects/Kestrel.tolq";
    runTool(home_.path(), {"parser", "parse", "--output", package,
                           std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain"});
    return package;
  }

  // The program at width x height without a daemon, the holding wrapper
  // first on PATH.
  std::unique_ptr<loop::TmuxSession> start(int width, int height) {
    const std::string bin = home_.path() + "/bin";
    writeHoldingWrapper(bin, kAnalysisRun, go_, true);
    return startProgram(home_.path(), dir_.path() + "/projects", bin, width, height);
  }

  // Opens the one project and waits for the end of its boot.
  static void open(loop::TmuxSession& tmux) {
    ASSERT_TRUE(tmux.WaitFor("Projects (1)"));
    tmux.SendKeys({"Enter"});
    ASSERT_TRUE(tmux.WaitFor("Focus: navigation", std::chrono::seconds(30)));
  }

  // Lets one held analysis run go.
  void release() { std::ofstream(go_) << "go\n"; }

  base::ScopedTempDir dir_, home_;
  const std::string go_ = home_.path() + "/go";
};

TEST_F(ProjectWorkTest, PanesAndRunsInTheSample) {
  import();
  // Tall enough for the dashboard above a pane that shows a whole scene.
  std::unique_ptr<loop::TmuxSession> tmux = start(120, 110);
  open(*tmux);

  // The scene pane.
  tmux->SendKeys({"Tab", "Enter"});
  ASSERT_TRUE(tmux->WaitFor("Scene Number: 1"));
  ASSERT_TRUE(tmux->WaitFor("Scene text"));
  tmux->Keep("scene-pane");
  std::string shown = tmux->Capture();
  EXPECT_NE(shown.find("Heading: EXT. CLIFF ROAD - DUSK"), std::string::npos) << shown;
  const size_t text_at = shown.find("Scene text");
  ASSERT_NE(text_at, std::string::npos);
  EXPECT_NE(shown.find("EXT. CLIFF ROAD - DUSK", text_at), std::string::npos) << "the text with its slugline";
  // The voice-over's extension, stored as "(V.O.)", shows with one pair of
  // parentheses.
  EXPECT_NE(shown.find("(V.O.)", text_at), std::string::npos) << shown;
  EXPECT_EQ(shown.find("(("), std::string::npos) << shown;

  tmux->SendKeys({"a"});
  ASSERT_TRUE(tmux->WaitFor("Running scene analysis with zarnu-tools bot..."));
  shown = tmux->Capture();
  EXPECT_TRUE(std::regex_search(shown, std::regex("Analysis: +ANALYZING +RUNNING"))) << shown;
  tmux->Keep("scene-analyzing");
  release();
  ASSERT_TRUE(tmux->WaitFor("Analysis source: zarnu-tools bot query-analysis.", std::chrono::seconds(60)));
  EXPECT_TRUE(tmux->WaitFor("COMPLETE"));
  tmux->Keep("scene-analysed");
  look::Cells cells = look::ReadCells(tmux->CaptureStyled());
  auto [row, col] = look::Find(cells, "Scene Analysis");
  ASSERT_GE(row, 0);
  EXPECT_TRUE(cells[row][col].bold);
  EXPECT_EQ(cells[row][col].fg, kPrimaryFg);
  // The pane's own "Heading: " line is plain; the document's is bold.
  bool bold_heading = false;
  for (const std::vector<look::Cell>& line : cells) {
    const auto [r, c] = look::Find({line}, "Heading:");
    if (c >= 0 && line[c].bold) bold_heading = true;
  }
  EXPECT_TRUE(bold_heading);

  // esc closes the pane; "A" runs every scene.
  tmux->SendKeys({"Escape"});
  ASSERT_TRUE(tmux->WaitFor("Showing 1-"));
  tmux->SendKeys({"A"});
  ASSERT_TRUE(tmux->WaitFor("analyze-all-scenes"));
  EXPECT_TRUE(tmux->WaitFor("RUNNING"));
  tmux->Keep("all-scenes-running");
  shown = tmux->Capture();
  std::smatch counts;
  ASSERT_TRUE(std::regex_search(shown, counts, std::regex("Counts: scenes (\\d+)")));
  release();
  ASSERT_TRUE(tmux->WaitFor("Scenes: complete " + counts[1].str() + "  pending 0", std::chrono::seconds(240)));
  tmux->Keep("all-scenes-done");

  // A character: its analysis and its scenes with their own numbers.
  tmux->SendKeys({"c"});
  ASSERT_TRUE(tmux->WaitFor("Showing 1-"));
  tmux->SendKeys({"Enter"});
  ASSERT_TRUE(tmux->WaitFor("Dialogue Share: "));
  ASSERT_TRUE(tmux->WaitFor("Press a to analyze this character."));
  tmux->SendKeys({"a"});
  ASSERT_TRUE(tmux->WaitFor("Running character analysis with zarnu-tools bot..."));
  release();
  ASSERT_TRUE(tmux->WaitFor("Character Analysis", std::chrono::seconds(60)));
  ASSERT_TRUE(tmux->WaitFor("Press a to re-analyze this character."));
  tmux->Keep("character-analysed");
  shown = tmux->Capture();
  std::smatch related;
  ASSERT_TRUE(std::regex_search(shown, related, std::regex("Scenes \\((\\d+)\\)"))) << shown;
  EXPECT_GT(std::stoi(related[1].str()), 0);
  EXPECT_TRUE(std::regex_search(shown, std::regex("\\b\\d+\\. (INT|EXT)\\. ")));

  // The screenplay pane scrolls.
  tmux->SendKeys({"f"});
  ASSERT_TRUE(tmux->WaitFor(" bytes as authored"));
  EXPECT_TRUE(std::regex_search(tmux->Capture(), std::regex("\\d+ bytes as authored")));
  tmux->Keep("source");
  for (const char* key : {"j", "PageDown"}) {
    const std::string before = tmux->Capture();
    tmux->SendKeys({key});
    bool moved = false;
    for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(3));
         !moved && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      moved = tmux->Capture() != before;
    }
    EXPECT_TRUE(moved) << key;
  }
  EXPECT_EQ(tmux->Capture().find(" bytes as authored"), std::string::npos) << "scrolled past the first line";
  tmux->Keep("source-scrolled");

  // esc closes the pane, a second esc leaves the screen.
  tmux->SendKeys({"Escape"});
  ASSERT_TRUE(tmux->WaitFor("Showing 1-"));
  tmux->SendKeys({"Escape"});
  EXPECT_TRUE(tmux->WaitFor("Zarnu Projects"));
  tmux->SendKeys({"q"});
  EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));
}

// The scene ids of package in story order, as its story document lists them.
std::vector<std::string> sceneIDs(const std::string& package) {
  base::Result<std::string> read = base::ReadFile(package + "/story/story.json");
  EXPECT_TRUE(read.ok());
  const std::string story = read.ok() ? *read : "";
  std::vector<std::string> ids;
  const std::regex scene_id("\"(scene_[0-9A-Z]+)\"");
  for (std::sregex_iterator it(story.begin(), story.end(), scene_id), end; it != end; ++it) ids.push_back((*it)[1]);
  return ids;
}

TEST_F(ProjectWorkTest, TextIsLaidOutAtThePanesWidthAndHeight) {
  const std::string package = import();
  for (auto [width, height] : {std::pair{80, 24}, std::pair{120, 40}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    std::filesystem::remove_all(package + "/analysis");
    std::unique_ptr<loop::TmuxSession> tmux = start(width, height);
    ASSERT_NO_FATAL_FAILURE(open(*tmux));

    // "a" on the first scene in the list; the held run goes once the
    // screen shows it running.
    tmux->SendKeys({"Tab"});
    ASSERT_TRUE(tmux->WaitFor("\u25b6 \u25cf pending EXT. CLIFF ROAD - DUSK"));
    tmux->SendKeys({"a"});
    ASSERT_TRUE(tmux->WaitFor("analyzing EXT. CLIFF ROAD - DUSK"));
    release();
    ASSERT_TRUE(tmux->WaitFor("\u25b6 \u25cf analyzed EXT. CLIFF ROAD - DUSK", std::chrono::seconds(60)));
    tmux->Keep(size + "-list");
    std::vector<std::string> shown = lines(tmux->Capture());
    // The list fills its box: the footer is its last row, the box's bottom
    // edge (and the sidebar's) the next; the legend's entries stand whole.
    const int footer = rowOf(shown, "Showing 1-");
    ASSERT_GE(footer, 0);
    ASSERT_LT(footer + 1, static_cast<int>(shown.size()));
    const std::string& edge = shown[footer + 1];
    EXPECT_NE(edge.find("\u2570", edge.find("\u2570") + 1), std::string::npos) << tmux->Capture();
    EXPECT_EQ(rowOf(shown, "of 26"), footer) << "a list longer than its box";
    for (const char* entry : {"\u25cf blocked", "\u25cf pending", "\u25cf querying", "\u25cf analyzing",
                              "\u25cf complete", "\u25cf failed"}) {
      EXPECT_GE(rowOf(shown, entry), 0) << entry << "\n" << tmux->Capture();
    }

    // Its pane: the summary, read from the stored document, is laid out at
    // the pane's width (whole on a row, as it is shorter than the pane).
    const std::string id = sceneIDs(package)[0];
    base::Result<std::string> doc = base::ReadFile(package + "/analysis/scene/" + id + "/scene.json");
    ASSERT_TRUE(doc.ok());
    std::smatch found;
    ASSERT_TRUE(std::regex_search(*doc, found, std::regex("\"summary\": *\"([^\"]+)\""))) << *doc;
    const std::string summary = found[1].str();
    ASSERT_LT(static_cast<int>(summary.size()), width - 10) << "a summary shorter than the pane";
    tmux->SendKeys({"Enter"});
    ASSERT_TRUE(tmux->WaitFor("Scene Number: 1"));
    // At its end once its loads are done (the analysis is in, no fetch is
    // running): the pane keeps its offset as text arrives, so End goes
    // again until then. Then line by line up until the summary's first
    // words show.
    ASSERT_TRUE(waitUntil(*tmux, [&](const std::string& screen) {
      const bool settled = screen.find("Analysis source: zarnu-tools bot query-analysis.") != std::string::npos &&
                           screen.find("Background fetch in progress...") == std::string::npos;
      if (!settled) tmux->SendKeys({"End"});
      return settled;
    }));
    const std::string opening = summary.substr(0, 20);
    for (int line = 0; line < 60 && tmux->Capture().find(opening) == std::string::npos; ++line) {
      const std::string before = tmux->Capture();
      tmux->SendKeys({"k"});
      ASSERT_TRUE(waitUntil(*tmux, [&](const std::string& screen) { return screen != before; }));
    }
    tmux->Keep(size + "-pane");
    const std::string pane = tmux->Capture();
    ASSERT_NE(pane.find(opening), std::string::npos) << pane;
    EXPECT_NE(pane.find(summary), std::string::npos) << "wrapped narrower than the pane\n" << pane;
    tmux->SendKeys({"Escape"});
    ASSERT_TRUE(tmux->WaitFor("Showing 1-"));
    tmux->SendKeys({"q"});
    EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));
  }
}

TEST_F(ProjectWorkTest, ARefusedSceneShowsTheStartOfItsRefusal) {
  import();
  // The built tool itself: it refuses the third scene of a package none of
  // whose scenes is analysed at once, in a verdict longer than the line.
  std::unique_ptr<loop::TmuxSession> tmux =
      startProgram(home_.path(), dir_.path() + "/projects", toolsFolder(), 80, 24);
  ASSERT_NO_FATAL_FAILURE(open(*tmux));
  tmux->SendKeys({"Tab"});
  ASSERT_TRUE(tmux->WaitFor("\u25b6 \u25cf pending EXT. CLIFF ROAD - DUSK"));
  tmux->SendKeys({"Down", "Down", "a"});
  const std::string label = "Analyze-scene error: ";
  ASSERT_TRUE(tmux->WaitFor(label, std::chrono::seconds(60)));
  const std::string shown = tmux->Capture();
  tmux->Keep("refused");
  // The label, the refusal's start in at least half the room after it,
  // "...", the refusal's end; inside the dashboard's box.
  const std::string refusal =
      "scene 3 cannot be analysed yet: 2 earlier scene(s) have no analysis (scene 1, scene 2). Scenes are analysed "
      "in order so each is grounded in what precedes it";
  const std::string held = expectCauseLine(shown, label, refusal, 80 - 4 - look::DisplayWidth(label));
  EXPECT_EQ(held.rfind("scene 3 cannot be analysed", 0), 0u) << shown;
  expectFitsWithHelpLast(shown, 80, 24);
  tmux->SendKeys({"Escape"});
  ASSERT_TRUE(tmux->WaitFor("Zarnu Projects"));
  tmux->SendKeys({"q"});
  EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));
}

TEST_F(ProjectWorkTest, TheWatchBringsAnAnalysisWrittenElsewhere) {
  const std::string package = import();
  const std::vector<std::string> ids = sceneIDs(package);
  ASSERT_GE(ids.size(), 2u);
  runTool(home_.path(), {"bot", "analyze-scene", "--save", "--provider", "mock", package, ids[0]});

  std::unique_ptr<loop::TmuxSession> tmux = start(120, 90);
  open(*tmux);
  ASSERT_TRUE(tmux->WaitFor("Scenes: complete 1  pending "));
  ASSERT_TRUE(tmux->WaitFor("Watch:  ACTIVE "));
  tmux->Keep("watch-before");

  runTool(home_.path(), {"bot", "analyze-scene", "--save", "--provider", "mock", package, ids[1]});
  EXPECT_TRUE(tmux->WaitFor("Scenes: complete 2  pending ", std::chrono::seconds(5)));
  // The list as a refresh leaves it (a later event may have it reloading).
  std::string shown;
  EXPECT_TRUE(waitUntil(*tmux, [&](const std::string& screen) {
    shown = screen;
    return screen.find("Scenes: complete 2  pending ") != std::string::npos &&
           screen.find("Showing 1-") != std::string::npos;
  }));
  int analysed_rows = 0;
  for (const std::string& line : lines(shown)) {
    if (line.find("\u25cf analyzed") != std::string::npos) ++analysed_rows;
  }
  EXPECT_EQ(analysed_rows, 2) << shown;
  EXPECT_NE(shown.find("Watch:  ACTIVE "), std::string::npos);
  tmux->Keep("watch-after");
}

// The package has no analysis folder when the screen opens: the tool's runs
// from outside make analysis/, its kinds' folders and a folder per entity,
// and each run's results show without a key, within two seconds of its end.
TEST_F(ProjectWorkTest, AnalysesRunElsewhereShowWhenTheScreenOpenedBeforeTheFirst) {
  const std::string package = import();
  ASSERT_FALSE(std::filesystem::exists(package + "/analysis"));
  std::unique_ptr<loop::TmuxSession> tmux = start(120, 40);
  open(*tmux);
  ASSERT_TRUE(tmux->WaitFor("Watch:  ACTIVE "));
  std::smatch counts;
  const std::string opened = tmux->Capture();
  ASSERT_TRUE(
      std::regex_search(opened, counts, std::regex("Counts: scenes (\\d+)  characters (\\d+)  locations (\\d+)")))
      << opened;
  ASSERT_NE(opened.find("Scenes: complete 0  pending " + counts[1].str()), std::string::npos) << opened;
  tmux->Keep("before-any-analysis");
  const struct {
    const char* command;
    std::string shows;
  } runs[] = {
      {"analyze-all-scenes", "Scenes: complete " + counts[1].str() + "  pending 0"},
      {"analyze-all-characters", "Characters: complete " + counts[2].str() + "  pending 0"},
      {"analyze-all-locations", "Locations: complete " + counts[3].str() + "  pending 0"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.command);
    runTool(home_.path(), {"bot", run.command, "--provider", "mock", package});
    EXPECT_TRUE(tmux->WaitFor(run.shows, std::chrono::seconds(2)));
    tmux->Keep(std::string("after-") + run.command);
  }
  tmux->SendKeys({"q"});
  EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));
}

// A quit while a tool run the program started is held ends that run: the
// held wrapper (the run's process) is gone once the program has ended, 0.
TEST_F(ProjectWorkTest, AQuitStopsTheToolRunItStarted) {
  import();
  const std::string bin = home_.path() + "/bin", pid_file = home_.path() + "/run.pid";
  writeHoldingWrapper(bin, "echo $$ > '" + pid_file + "'; " + kAnalysisRun, go_, true);
  std::unique_ptr<loop::TmuxSession> tmux = startProgram(home_.path(), dir_.path() + "/projects", bin, 120, 40);
  open(*tmux);
  tmux->SendKeys({"Tab", "a"});
  ASSERT_TRUE(tmux->WaitFor("analyzing EXT. CLIFF ROAD - DUSK"));
  pid_t run = 0;
  ASSERT_TRUE(waitUntil(*tmux, [&](const std::string&) {
    base::Result<std::string> pid = base::ReadFile(pid_file);
    if (pid.ok() && !pid->empty() && pid->back() == '\n') run = std::stoi(*pid);
    return run > 0;
  }));
  ASSERT_EQ(::kill(run, 0), 0) << "the run is held";
  tmux->SendKeys({"q"});
  EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));
  const bool gone = ::kill(run, 0) != 0 && errno == ESRCH;
  EXPECT_TRUE(gone) << "the run goes on after the quit";
  if (!gone) ::kill(run, SIGKILL);
}

// A quit while a read of the package is held (a document that is a FIFO:
// the program's read waits in it once the test has opened its other end
// and writes nothing) ends 0 under the sanitizers, whether the read then
// ends (the FIFO closed once the screen has gone) or outlives the
// program's wait for it.
TEST_F(ProjectWorkTest, AQuitDuringAHeldReadEndsZero) {
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "the read ends after the quit" : "the read outlives the program");
    const std::string package = import();
    std::string event;
    for (const auto& entry : std::filesystem::directory_iterator(package + "/story/event")) {
      event = entry.path().string() + "/event.json";
      break;
    }
    ASSERT_FALSE(event.empty());
    ASSERT_TRUE(std::filesystem::remove(event));
    ASSERT_EQ(::mkfifo(event.c_str(), 0644), 0);
    std::unique_ptr<loop::TmuxSession> tmux = start(120, 40);
    // The writing end opens only once the program has the reading end open:
    // from then on its read is under way and held.
    int held = -1;
    ASSERT_TRUE(waitUntil(*tmux, [&](const std::string&) {
      held = ::open(event.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return held >= 0;
    }));
    ASSERT_TRUE(tmux->WaitFor("Discovering projects..."));
    tmux->Keep(std::string("held-") + (released ? "released" : "kept"));
    tmux->SendKeys({"q"});
    if (released) {
      EXPECT_TRUE(waitUntil(*tmux, [](const std::string& screen) {
        return screen.find("Discovering projects...") == std::string::npos;
      }));
      ::close(held);
    }
    EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));
    if (!released) ::close(held);
    std::filesystem::remove_all(package);
  }
}

// A quit while the daemon holds a character's analysis read ends that read
// and nothing more: the read is no failure of zarnud, so no fallback is
// warned of, and no tool run starts after the quit (none of the tool's
// analysis reads at all); the program ends 0.
TEST_F(ProjectWorkTest, AQuitDuringADaemonReadStartsNoToolRun) {
  const std::string package = import();
  zarnud::FakeDaemon daemon(home_.path());
  daemon.Route("GET /api/health", 200, R"({"ok":true})");
  daemon.Route("GET /api/welcome/status", 200, R"({"ok":true,"data":{"welcomed_at":"2026-12-28T00:00:00Z"}})");
  daemon.Route("GET /api/projects/", 200,
               R"([{"title":"Kestrel","path":")" + package + R"(","scene_count":26,"parsed":true,"ingested":true}])");
  daemon.Route("GET /api/dashboard/detail", 200, R"({"analysis": null})", 600000);  // held past the test
  const std::string bin = home_.path() + "/bin", ran = home_.path() + "/tool.log";
  writeHoldingWrapper(bin, "echo \"$*\" >> '" + ran + "'; false", go_, false);
  std::unique_ptr<loop::TmuxSession> tmux = startProgram(home_.path(), dir_.path() + "/projects", bin, 120, 40, false);
  open(*tmux);
  tmux->SendKeys({"c"});
  ASSERT_TRUE(tmux->WaitFor("Showing 1-"));
  tmux->SendKeys({"Tab", "Enter"});
  ASSERT_TRUE(waitUntil(*tmux, [&](const std::string&) {
    for (const zarnud::FakeRequest& r : daemon.Requests()) {
      if (r.path == "/api/dashboard/detail" && r.query.find("section=characters") != std::string::npos) return true;
    }
    return false;
  })) << "the pane's read reaches the daemon";
  tmux->Keep("read-held");
  tmux->SendKeys({"q"});
  EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));

  base::Result<std::string> log = base::ReadFile(home_.path() + "/.zarnu/logs/zarnu-tui.log");
  ASSERT_TRUE(log.ok());
  EXPECT_NE(log->find("zarnud backend: connected"), std::string::npos) << *log;
  const size_t quit = log->find("quit requested");
  ASSERT_NE(quit, std::string::npos) << *log;
  EXPECT_EQ(log->find("zarnud call failed"), std::string::npos) << *log;
  EXPECT_EQ(log->find("zarnu-tools cmd start", quit), std::string::npos) << *log;
  base::Result<std::string> runs = base::ReadFile(ran);
  const std::string tool_runs = runs.ok() ? *runs : "";
  EXPECT_EQ(tool_runs.find("query-analysis"), std::string::npos) << tool_runs;
}

// A short script of scenes scenes, each in a room of its own with one line
// of dialogue.
std::string shortScript(int scenes) {
  std::string out = "Title: Eight Rooms\n\n";
  for (int i = 1; i <= scenes; ++i) {
    const std::string n = std::to_string(i);
    out += "INT. ROOM " + n + " - DAY\n\nMARA waits in room " + n + ".\n\nMARA\nThis is room " + n + ".\n\n";
  }
  return out;
}

// A re-import's few file events (its claim file made, the screenplay
// renamed in, the claim removed) come within a few hundred milliseconds, so
// the watch's first refresh reads the package before the import is done:
// each re-import, a cut of one scene and then the whole again, must still
// come onto the screen without a key.
TEST_F(ProjectWorkTest, EveryReimportOfAShortScriptIsShownWithoutAKey) {
  const std::string whole = dir_.path() + "/whole.fountain", cut = dir_.path() + "/cut.fountain";
  std::ofstream(whole) << shortScript(8);
  std::ofstream(cut) << shortScript(7);
  const std::string package = dir_.path() + "/projects/EightRooms.tolq";
  runTool(home_.path(), {"parser", "parse", "--output", package, whole});
  std::unique_ptr<loop::TmuxSession> tmux = start(120, 40);
  open(*tmux);
  ASSERT_TRUE(tmux->WaitFor("Counts: scenes 8  characters "));
  ASSERT_TRUE(tmux->WaitFor("Watch:  ACTIVE "));
  tmux->Keep("opened");
  for (int round = 1; round <= 6; ++round) {
    SCOPED_TRACE(round);
    const bool cutting = round % 2 == 1;
    runTool(home_.path(), {"parser", "parse", "--output", package, cutting ? cut : whole});
    const std::string counts = std::string("Counts: scenes ") + (cutting ? "7" : "8") + "  characters ";
    // The screen showed the other draft's count until now, so this one is
    // a refresh after the import.
    ASSERT_TRUE(waitUntil(
        *tmux,
        [&](const std::string& screen) {
          return screen.find(counts) != std::string::npos && screen.find("Watch:  ACTIVE ") != std::string::npos;
        },
        std::chrono::seconds(5)))
        << counts;
    tmux->Keep("round-" + std::to_string(round));
  }
}

TEST_F(ProjectWorkTest, TheDaemonAcceptsARunAndTheWatchBringsItsDocument) {
  const std::string package = import();
  const std::vector<std::string> ids = sceneIDs(package);
  ASSERT_FALSE(ids.empty());
  zarnud::FakeDaemon daemon(home_.path());
  daemon.Route("GET /api/health", 200, R"({"ok":true})");
  daemon.Route("GET /api/welcome/status", 200, R"({"ok":true,"data":{"welcomed_at":"2026-12-28T00:00:00Z"}})");
  daemon.Route("GET /api/projects/", 200,
               R"([{"title":"Kestrel","path":")" + package + R"(","scene_count":26,"parsed":true,"ingested":true}])");
  daemon.Route("POST /api/analysis/scene", 202, R"({"job_id":"job-1","status":"queued"})");
  daemon.Route("GET /api/dashboard/detail", 200, R"({"analysis": null})");
  // The wrapper notes every command the program runs.
  const std::string bin = home_.path() + "/bin", log = home_.path() + "/tool.log";
  writeHoldingWrapper(bin, "echo \"$*\" >> '" + log + "'; false", go_, false);
  std::unique_ptr<loop::TmuxSession> tmux = startProgram(home_.path(), dir_.path() + "/projects", bin, 120, 90, false);
  open(*tmux);
  ASSERT_TRUE(tmux->WaitFor("Scenes: complete 0  pending "));

  tmux->SendKeys({"Tab", "a"});
  bool posted = false;
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
       !posted && std::chrono::steady_clock::now() < end;) {
    for (const zarnud::FakeRequest& r : daemon.Requests()) {
      if (r.method != "POST" || r.path != "/api/analysis/scene") continue;
      posted = true;
      EXPECT_NE(r.body.find("\"project_path\":\"" + package + "\""), std::string::npos) << r.body;
      EXPECT_NE(r.body.find("\"scene_id\":\"" + ids[0] + "\""), std::string::npos) << r.body;
      EXPECT_EQ(r.headers.at("Authorization"), "Bearer " + daemon.token());
    }
    if (!posted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(posted);
  ASSERT_TRUE(tmux->WaitFor("\u25b6 \u25cf pending EXT. CLIFF ROAD - DUSK")) << "accepted, not written yet";
  tmux->Keep("daemon-accepted");
  base::Result<std::string> ran = base::ReadFile(log);
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(ran->find("analyze-"), std::string::npos) << *ran;
  EXPECT_NE(ran->find("query-analysis"), std::string::npos) << "the read fell back to the tool";

  // The job's document, written by the tool here, comes in with the watch.
  runTool(home_.path(), {"bot", "analyze-scene", "--save", "--provider", "mock", package, ids[0]});
  EXPECT_TRUE(tmux->WaitFor("\u25b6 \u25cf analyzed EXT. CLIFF ROAD - DUSK", std::chrono::seconds(5)));
  tmux->Keep("daemon-written");
}

// Shell lines of a wrapper: the run goes to the tool's mock provider, in
// place of the provider and model the daemon routed it to.
constexpr char kToTheMockProvider[] = R"(n=$#; prev=
for a in "$@"; do
  case "$prev" in --provider) a=mock;; --model) prev=; continue;; esac
  prev=$a
  [ "$a" = --model ] || set -- "$@" "$a"
done
shift "$n"
)";

// A scene run through the built zarnud, from the accepted job to its
// document on the screen. The daemon's route names a local model service,
// which this machine does not have: the wrapper on the daemon's PATH hands
// each run to the mock provider, and holds the analysis until the go-file
// appears, so that the accepted, unwritten scene shows.
TEST_F(ProjectWorkTest, TheRealDaemonRunsAnAnalysisAndTheScreenFollowsIt) {
  const std::string package = import();
  const std::vector<std::string> ids = sceneIDs(package);
  ASSERT_FALSE(ids.empty());
  const std::string daemon_bin = home_.path() + "/daemon-bin", daemon_ran = home_.path() + "/daemon-tool.log";
  writeHoldingWrapper(daemon_bin, "echo \"$*\" >> '" + daemon_ran + "'; " + kAnalysisRun, go_, false,
                      kToTheMockProvider);
  // The daemon's runs need the provider definitions in the home's store.
  runTool(home_.path(), {"providers", "install"});
  ZarnudProcess daemon(home_.path(), daemon_bin + ":/usr/bin:/bin");
  ASSERT_TRUE(daemon.ok());
  base::Result<zarnud::Discovery> found = zarnud::DiscoverFromPath(home_.path() + "/.zarnu/runtime.json");
  ASSERT_TRUE(found.ok()) << found.error().message();
  {
    // The daemon lists the projects opened through it.
    httplib::Client http(found->base_url);
    httplib::Result opened = http.Post("/api/projects/open", {{"Authorization", "Bearer " + found->token}},
                                       R"({"path": ")" + package + "\"}", "application/json");
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->status, 200) << opened->body;
  }
  // The program's own wrapper notes every command it runs.
  const std::string bin = home_.path() + "/bin", ran = home_.path() + "/tool.log";
  writeHoldingWrapper(bin, "echo \"$*\" >> '" + ran + "'; false", go_, false);
  std::unique_ptr<loop::TmuxSession> tmux =
      startProgram(home_.path(), dir_.path() + "/projects", bin, 120, 90, false,
                   R"("provider_profiles": {"analysis.text": {"provider": "ollama", "model": "hermes3:8b"}})");
  ASSERT_NO_FATAL_FAILURE(open(*tmux));
  ASSERT_TRUE(tmux->WaitFor("Scenes: complete 0  pending ", std::chrono::seconds(30)));

  // "a" in the scene's pane: the daemon accepts the run and holds it.
  tmux->SendKeys({"Tab", "Enter"});
  ASSERT_TRUE(tmux->WaitFor("Scene Number: 1"));
  tmux->SendKeys({"a"});
  bool held = false;
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(60));
       !held && std::chrono::steady_clock::now() < end;) {
    base::Result<std::string> log = base::ReadFile(daemon_ran);
    held = log.ok() && log->find("bot analyze-scene ") != std::string::npos;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(held) << "the daemon ran no analysis\n" << daemon.Log();
  const std::string job = *base::ReadFile(daemon_ran);
  EXPECT_NE(job.find("--provider ollama --model hermes3:8b " + package + " " + ids[0]), std::string::npos) << job;
  // The accepted run is over on the screen while the job waits: the scene
  // is pending, with no error and no run of the program's own.
  ASSERT_TRUE(tmux->WaitFor("Press a to analyze this scene.", std::chrono::seconds(60)));
  tmux->Keep("real-daemon-accepted");
  std::string shown = tmux->Capture();
  EXPECT_TRUE(std::regex_search(shown, std::regex("Analysis: +PENDING"))) << shown;
  EXPECT_EQ(shown.find("Analyze error"), std::string::npos) << shown;
  base::Result<std::string> program_ran = base::ReadFile(ran);
  ASSERT_TRUE(program_ran.ok()) << "the program's queries go through the wrapper";
  EXPECT_EQ(program_ran->find("analyze-"), std::string::npos) << *program_ran;
  base::Result<std::string> program_log = base::ReadFile(home_.path() + "/.zarnu/logs/zarnu-tui.log");
  ASSERT_TRUE(program_log.ok());
  EXPECT_EQ(program_log->find("falling back to CLI op=AnalyzeScene"), std::string::npos) << *program_log;

  // The job goes on; the daemon serves its document once written.
  release();
  const zarnud::Client client(found->base_url, found->token);
  bool served = false;
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(120));
       !served && std::chrono::steady_clock::now() < end;) {
    base::Result<domain::SceneAnalysis> doc = client.QuerySceneAnalysis(base::Background(), package, ids[0]);
    served = doc.ok() && !doc->summary.empty();
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(served) << daemon.Log();
  tmux->SendKeys({"Escape"});
  ASSERT_TRUE(tmux->WaitFor("Showing 1-"));
  ASSERT_TRUE(tmux->WaitFor("\u25b6 \u25cf analyzed EXT. CLIFF ROAD - DUSK", std::chrono::seconds(5)));
  tmux->Keep("real-daemon-written");
  tmux->SendKeys({"Enter"});
  ASSERT_TRUE(tmux->WaitFor("Scene Analysis", std::chrono::seconds(30)));
  EXPECT_TRUE(tmux->WaitFor("Press a to re-analyze this scene."));
  tmux->Keep("real-daemon-document");
  EXPECT_TRUE(std::regex_search(tmux->Capture(), std::regex("Analysis: +COMPLETE")));
  tmux->SendKeys({"Escape"});
  ASSERT_TRUE(tmux->WaitFor("Showing 1-"));
  tmux->SendKeys({"Escape"});
  ASSERT_TRUE(tmux->WaitFor("Zarnu Projects"));
  tmux->SendKeys({"q"});
  EXPECT_TRUE(tmux->WaitFor("tui-ended 0"));
  EXPECT_EQ(daemon.Stop(), 0) << daemon.Log();
}

}  // namespace
}  // namespace tui::cmd
