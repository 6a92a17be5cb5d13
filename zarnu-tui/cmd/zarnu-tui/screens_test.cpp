// The screens outside a project, in the built program in tmux at 100x30:
// the first-run tour, the daemon's question, an import of the sample with
// the built tool, the project list, the settings and the console.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/fileio.h"
#include "base/mkdirall.h"
#include "base/tempdir_testing.h"
#include "zarnu-tui/cmd/zarnu-tui/program_testing.h"
#include "zarnu-tui/internal/loop/tmux_testing.h"
#include "zarnu-tui/internal/zarnud/zarnud_testing.h"

namespace tui::cmd {
namespace {

// The program with args in tmux at 100x30, the built tool's folder on its
// PATH.
loop::TmuxSession::Options screens(const std::string& home, const std::vector<std::string>& args) {
  // The tools folder comes first on PATH, so a program found both there and in the system folders
  // is taken from the build.
  return programInTmux(home, toolsFolder() + ":/usr/bin:/bin", args, 100, 30);
}

// Call this before the session starts, so that the program finds the file when it opens. The
// return type has to stay void, because ASSERT_FALSE leaves the function with a plain return.
void writeConfig(const std::string& home, const std::string& json) {
  ASSERT_FALSE(base::MkdirAll(home + "/.zarnu", 0700));
  std::ofstream(home + "/.zarnu/config.json") << json;
}

// A log that cannot be read comes back as an empty string, so a search in it fails as an ordinary
// expectation.
std::string readLog(const std::string& home) {
  base::Result<std::string> log = base::ReadFile(home + "/.zarnu/logs/zarnu-tui.log");
  return log.ok() ? *log : "";
}

TEST(ScreensTest, FirstRunTourWithoutADaemon) {
  // The home starts empty, with no config.json in it, which is what brings up the tour.
  base::ScopedTempDir home;
  loop::TmuxSession tmux(screens(home.path(), {"--no-daemon"}));
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.WaitFor("Welcome to Zarnu TUI"));
  EXPECT_TRUE(tmux.WaitFor("\u2014 1 / 5 \u2014  Enter next \u2022 P previous \u2022 S skip tour"));
  tmux.Keep("page-1");
  // The first page has none before it, so P has to leave the tour at 1 / 5.
  tmux.SendKeys({"p"});
  EXPECT_TRUE(tmux.WaitFor("\u2014 1 / 5 \u2014"));
  // Four presses lead from page 1 to page 5. The count relies on P having stayed on page 1.
  for (int i = 0; i < 4; ++i) tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("You're Ready!"));
  tmux.Keep("page-5");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("Zarnu Projects"));
  EXPECT_TRUE(tmux.WaitFor("Projects (0)"));
  tmux.Keep("projects");
  // Leaving the last page is what records the tour as done, so the file is read only once the
  // project list is up.
  EXPECT_NE(base::ReadFile(home.path() + "/.zarnu/config.json")->find("\"onboarding_complete\": true"),
            std::string::npos);

  // The console: the log of this run, cleared, and back.
  tmux.SendKeys({"C-l"});
  ASSERT_TRUE(tmux.WaitFor("Activity Console"));
  EXPECT_TRUE(tmux.WaitFor("app initialized view=welcome"));
  tmux.Keep("console");
  tmux.SendKeys({"c"});
  EXPECT_TRUE(tmux.WaitFor("activity log cleared"));
  tmux.SendKeys({"b"});
  EXPECT_TRUE(tmux.WaitFor("Zarnu Projects"));
  tmux.SendKeys({"g"});
  ASSERT_TRUE(tmux.WaitFor("Provider/model configuration for analysis commands."));
  tmux.Keep("settings");
  tmux.SendKeys({"q"});
  EXPECT_TRUE(tmux.WaitFor("tui-ended 0"));
}

TEST(ScreensTest, TheDaemonsQuestion) {
  base::ScopedTempDir home;
  writeConfig(home.path(), R"({"provider": "mock"})");
  // Kept to compare with the file after the question is dismissed.
  const std::string before = *base::ReadFile(home.path() + "/.zarnu/config.json");
  // The daemon and its routes are set up before the session starts, so the program's first
  // requests already find their answers.
  zarnud::FakeDaemon daemon(home.path());
  daemon.Route("GET /api/health", 200, R"({"ok":true})");
  daemon.Route("GET /api/welcome/status", 200, R"({"ok":true,"data":{"welcomed_at":""}})");
  daemon.Route("GET /api/projects/", 200, "[]");
  // No preference is set yet, so the suggestion is preselected: "hybrid" shows as "Both". Of the
  // three reasons the screen gives the first and counts the rest, 3 - 1 = "2 more".
  daemon.Route(
      "GET /api/settings", 200,
      R"({"config":{"projects_root":")" + home.path() +
          R"(/p"},"inference":{"preference":null,)"
          R"("suggested":"hybrid","because":["an Apple Silicon machine","local models found","it saves money"]}})");
  daemon.Route("PUT /api/settings", 422, R"({"error":{"message":"Running AI locally needs the advanced setup."}})");
  daemon.Route("POST /api/welcome/dismissed", 200, R"({"ok":true,"data":{"welcomed_at":"2026-12-28T00:00:00Z"}})");
  loop::TmuxSession tmux(screens(home.path(), {}));
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.WaitFor("How do you want to run AI?"));
  EXPECT_TRUE(tmux.WaitFor("(\u2022) Both"));
  EXPECT_TRUE(tmux.WaitFor("Suggested because an Apple Silicon machine, and 2 more."));
  tmux.Keep("question");
  // The last reason is the one to wait for, as the short line shows only the first.
  tmux.SendKeys({"w"});
  EXPECT_TRUE(tmux.WaitFor("\u2022 it saves money"));
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("zarnud did not save that: Running AI locally needs the advanced setup."));
  tmux.Keep("refused");
  bool put = false;
  // The daemon's list also holds the program's other requests, so the loop looks for one PUT whose
  // body matches to the letter.
  for (const zarnud::FakeRequest& r : daemon.Requests()) {
    put = put || (r.method == "PUT" && r.body == R"({"inference":{"preference":"hybrid"}})");
  }
  EXPECT_TRUE(put);
  // After the refusal the question is still open, and S leaves it without a saved preference.
  tmux.SendKeys({"s"});
  ASSERT_TRUE(tmux.WaitFor("Zarnu Projects"));
  bool dismissed = false;
  for (const zarnud::FakeRequest& r : daemon.Requests()) dismissed = dismissed || r.path == "/api/welcome/dismissed";
  EXPECT_TRUE(dismissed);
  // With no daemon the end of the tour writes onboarding_complete to this file; here the file must
  // stay the same byte for byte.
  EXPECT_EQ(*base::ReadFile(home.path() + "/.zarnu/config.json"), before) << "the daemon keeps the welcome";
  tmux.SendKeys({"C-c"});
  EXPECT_TRUE(tmux.WaitFor("tui-ended 0"));
}

TEST(ScreensTest, ImportTheSampleAndListIt) {
  base::ScopedTempDir home;
  const std::string projects = home.path() + "/projects";
  // With onboarding_complete set the program opens on the project list. The projects root lies
  // inside the temporary home, so the import writes nothing into a real projects folder.
  writeConfig(home.path(), R"({"provider": "mock", "onboarding_complete": true, "projects_root": ")" + projects +
                               R"(", "zarnu_tools_path": ")" + ZARNU_TOOLS_BINARY + "\"}");
  loop::TmuxSession tmux(screens(home.path(), {"--no-daemon"}));
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.WaitFor("Projects (0)"));
  tmux.SendKeys({"c"});
  ASSERT_TRUE(tmux.WaitFor("native file picker is only implemented on macOS"));
  EXPECT_TRUE(tmux.WaitFor("enter confirm  |  ctrl+l console  |  esc cancel"));
  // Capture looks at the screen once, without waiting. The footer has to be seen first, or a
  // half-drawn screen would pass for one without the offer.
  EXPECT_EQ(tmux.Capture().find("o browse native picker"), std::string::npos) << "no chooser to offer";
  tmux.Keep("wizard");
  // Typed key by key, the letters "o" of the path ("fountain") reach the
  // field: there is no chooser for them to ask. The box wraps the path when
  // the checkout is deep.
  const std::string sample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";
  tmux.SendText(sample);
  ASSERT_TRUE(tmux.WaitForWrapped("> " + sample));
  tmux.Keep("typed");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("Enter project title:"));
  tmux.SendText("Kestrel Frequency");
  tmux.SendKeys({"Enter"});
  // The title becomes the folder name: "Kestrel Frequency" gets an underscore for its space and
  // the ending .tolq.
  ASSERT_TRUE(tmux.WaitForWrapped("Import to " + projects + "/Kestrel_Frequency.tolq?"));
  tmux.Keep("confirm");
  tmux.SendKeys({"Enter"});
  // The import runs the real tool on the whole sample, hence the longer limit.
  ASSERT_TRUE(tmux.WaitFor("Import Successful", std::chrono::seconds(60)));
  tmux.Keep("imported");
  std::string log = readLog(home.path());
  EXPECT_NE(log.find("zarnu-tools parser line=\"Parsing " + sample + "...\""), std::string::npos) << log;
  // The search stops at "change_", so the rest of the id is left open.
  EXPECT_NE(log.find("Imported " + projects + "/Kestrel_Frequency.tolq (change change_"), std::string::npos);
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("Projects (1)"));
  EXPECT_TRUE(tmux.WaitFor("parsed:complete  ingested:complete  |  scenes:"));
  tmux.Keep("listed");

  // The same title again meets the package it made.
  tmux.SendKeys({"c"});
  ASSERT_TRUE(tmux.WaitFor("native file picker"));
  tmux.Paste(sample);
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("Enter project title:"));
  tmux.SendText("Kestrel Frequency");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("A project already exists at this path. Choose an action:"));
  EXPECT_TRUE(tmux.WaitFor("Rename to: Kestrel_Frequency_1"));
  tmux.Keep("collision");
  // Escape goes back one step at a time, first to the title and then to the list, where the count
  // is still 1 because nothing was imported.
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(tmux.WaitFor("Enter project title:"));
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(tmux.WaitFor("Projects (1)"));

  // Filter, then delete the match.
  tmux.SendText("/kes");
  // Enter closes the filter's input, so the "d" that follows is the delete command and not a
  // fourth letter after "kes".
  tmux.SendKeys({"Enter"});
  tmux.SendKeys({"d"});
  ASSERT_TRUE(tmux.WaitFor("Delete 'Kestrel_Frequency'? y confirm  |  n cancel"));
  tmux.Keep("delete");
  tmux.SendKeys({"y"});
  ASSERT_TRUE(tmux.WaitFor("Deleted project: Kestrel_Frequency.tolq"));
  // The message alone does not show that the disk changed, so the test also tries to read a file
  // from inside the package.
  EXPECT_FALSE(base::ReadFile(projects + "/Kestrel_Frequency.tolq/text.fountain").ok());
  tmux.SendKeys({"q"});
  EXPECT_TRUE(tmux.WaitFor("tui-ended 0"));
}

}  // namespace
}  // namespace tui::cmd
