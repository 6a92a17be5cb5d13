// The built program, run as a child the way the daemon and the terminal UI
// run it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/child.h"
#include "base/context.h"
#include "base/fileio.h"
#include "base/process_testing.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/git/git_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/cmd/zarnu-tools/child_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"
#include "zarnu-tools/code/src/pdftext/pdfwriter_testing.h"
#include "zarnu-tools/code/src/pdftext/standin_testing.h"

namespace tools::cmd {
namespace {

using Outcome = ChildOutcome;

// Runs the program in dir with args; extra_env entries ("NAME=value") are
// added to this process's environment.
Outcome runTool(const std::vector<std::string>& args, const std::string& dir = "",
                const std::vector<std::string>& extra_env = {}) {
  std::map<std::string, std::string> env;
  // Splits at the first "=", so a value may contain more of them, as a URL with a query does.
  for (const std::string& e : extra_env) env[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
  std::vector<std::string> argv = {ZARNU_TOOLS_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, dir, env);
}

// The commit that the source folder stands at, or an empty string when git cannot be run or the
// folder is not a checkout.
std::string sourceRevision() {
  base::ChildSpec spec;
  spec.argv = {"git", "-C", ZARNU_SOURCE_DIR, "rev-parse", "HEAD"};
  base::ChildRun run;
  if (base::RunChild(base::Background(), spec, &run)) return "";
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  // git ends its output with a newline, which would spoil the search for the revision inside a
  // longer line.
  return run.out;
}

TEST(ProgramTest, VersionCarriesTheCheckoutsCommit) {
  Outcome v = runTool({"--version"});
  EXPECT_EQ(v.code, 0);
  // Reading by words takes the name and the version from the front of the line, whatever follows
  // them.
  std::istringstream words(v.out);
  std::string name, version;
  words >> name >> version;
  EXPECT_EQ(name, "zarnu-tools");
  EXPECT_EQ(version, "0.84.0");
  const std::string revision = sourceRevision();
  // Without a revision to compare with, the program must not claim one. With one, the match stops
  // after "built: " because the time that follows differs between builds.
  if (revision.empty()) {
    EXPECT_EQ(v.out.find("commit:"), std::string::npos) << v.out;
  } else {
    EXPECT_NE(v.out.find("(commit: " + revision + ", built: "), std::string::npos) << v.out;
  }
  EXPECT_EQ(v.out.back(), '\n');
  // Together with the check above this means exactly one line: one newline, and it is the last
  // character.
  EXPECT_EQ(std::count(v.out.begin(), v.out.end(), '\n'), 1);
}

// The program stopped while its Git run hangs, as the daemon's runner stops
// it (SIGTERM to the program's group, SIGKILL after the runner's grace) or
// a terminal does: the Git run, which has a process group of its own, ends
// with it, even one that ignores SIGTERM, and the program ends by the
// signal that stopped it, before the runner's SIGKILL.
TEST(ProgramTest, AStoppedProgramStopsItsGitRun) {
  // One way of stopping the program, and whether the Git run resists it.
  struct Case {
    const char* name;
    bool git_ignores_stop;
    int signal;  // sent to the program; 0: the runner's stop
  } cases[] = {
      {"the runner's stop", false, 0},
      {"the runner's stop, git ignores SIGTERM", true, 0},
      {"SIGINT", false, SIGINT},
      {"SIGHUP, git ignores it", true, SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    const std::string bin = dir.path() + "/bin";
    const std::string pids = dir.path() + "/pids";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    tolq::gittest::Hanging how;
    how.ignore_stop = c.git_ignores_stop;
    // Puts a script named git into the bin folder. It hangs, and records its own process id and
    // the program's in the pids file.
    tolq::gittest::writeHangingScript(bin + "/git", pids, how);

    base::ChildSpec spec;
    spec.argv = {ZARNU_TOOLS_BINARY, "tolq", "alternative", "compare", dir.path(), "--name", "x"};
    // The bin folder comes first in PATH, so the program finds the script before a real git; the
    // system folders stay for what the script itself may need.
    spec.env = std::vector<std::string>{"PATH=" + bin + ":/usr/bin:/bin", "HOME=" + dir.path()};
    auto [ctx, cancel] = base::WithCancel(base::Background());
    std::atomic<bool> done{false};
    // RunChild below blocks until the program has ended, so stopping it has to happen on another
    // thread. cancel is captured by copy under its own name because a structured binding cannot be
    // captured by reference before C++20.
    std::thread stopper([&, cancel = cancel] {
      // Waits until the pids file exists, which means that the Git run has begun. The time limit
      // and the done flag keep the thread from waiting on for a program that never got that far.
      for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::minutes(1));
           !done && !tolq::gittest::exists(pids) && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Cancelling the context makes RunChild stop the program the way the daemon's runner does;
      // the other cases signal the program directly.
      if (c.signal == 0) {
        cancel();
      } else if (pid_t program = tolq::gittest::readPids(pids).second; program > 0) {
        // Reached only with a positive id: kill with 0 would signal this test's own process group.
        kill(program, c.signal);
      }
    });
    base::ChildRun run;
    (void)base::RunChild(ctx, spec, &run);
    // Set before the join, or a program that ended without starting git would leave the thread
    // polling until its time limit.
    done = true;
    stopper.join();
    auto [git, program] = tolq::gittest::readPids(pids);
    // Without a recorded git process the checks below would prove nothing.
    ASSERT_GT(git, 0) << run.err_tail;
    // For the runner's stop the signal has to be SIGTERM. SIGKILL here would mean that the program
    // outlasted the grace period while waiting for git.
    EXPECT_EQ(run.signal, c.signal == 0 ? SIGTERM : c.signal);
    EXPECT_TRUE(base::ProcessGone(git));
  }
}

TEST(ProgramTest, UnknownWordAndStatus) {
  Outcome bad = runTool({"frobnicate"});
  EXPECT_EQ(bad.code, 1);
  // The message goes to standard error and the usage to standard output, unlike an unknown word
  // after "parser", which prints no usage.
  EXPECT_EQ(bad.err, "✗ unknown subcommand: frobnicate\n");
  EXPECT_EQ(bad.out.rfind("zarnu-tools - Screenplay Analysis Framework\n", 0), 0u);
}

const std::string kSamples = std::string(ZARNU_SOURCE_DIR) + "/samples/";
// Built from kSamples, which is initialized first because it stands above it in the same file.
const std::string kFountain = kSamples + "the-kestrel-frequency.fountain";

bool exists(const std::string& path) {
  // Any failure of stat counts as absent, a folder on the way that cannot be read included.
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The members of the JSON result, as the import reports them.
struct ResultJSON {
  std::string changeId;
  int64_t characterCount = 0;
  // Kept as raw JSON, because the tests look at the names in the output text and not through this
  // record.
  jsonx::RawValue introducedNames;
  int64_t locationCount = 0;
  // Starts as false, so a true value can only have come from the output.
  bool ok = false;
  std::string outputPath;
  int64_t sceneCount = 0;
  int64_t sequence = 0;
  std::string storyId;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("changeId", &ResultJSON::changeId),
        jsonx::Field("characterCount", &ResultJSON::characterCount),
        jsonx::Field("introducedNames", &ResultJSON::introducedNames),
        jsonx::Field("locationCount", &ResultJSON::locationCount),
        jsonx::Field("ok", &ResultJSON::ok),
        jsonx::Field("outputPath", &ResultJSON::outputPath),
        jsonx::Field("sceneCount", &ResultJSON::sceneCount),
        jsonx::Field("sequence", &ResultJSON::sequence),
        jsonx::Field("storyId", &ResultJSON::storyId),
    });
    return *d;
  }
};

TEST(ImportCommandTest, EachFormatAsJSON) {
  struct Case {
    std::string file;
    // The number of scenes in that sample; the three samples are not the same length.
    int64_t scenes;
  };
  const Case cases[] = {
      {"the-kestrel-frequency.fountain", 26},
      {"the-kestrel-frequency.fdx", 8},
      {"the-kestrel-frequency.sbx", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    base::ScopedTempDir dir;
    const std::string pkg = dir.path() + "/story.tolq";
    Outcome o = runTool({"parser", "parse", "--json", "--output", pkg, kSamples + c.file}, dir.path());
    ASSERT_EQ(o.code, 0) << o.err;
    ResultJSON r;
    ASSERT_FALSE(jsonx::Unmarshal(o.out, &r)) << o.out;
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.sceneCount, c.scenes);
    EXPECT_GT(r.characterCount, 0);
    EXPECT_GT(r.locationCount, 0);
    // A first import into a new package is its change number 1.
    EXPECT_EQ(r.sequence, 1);
    EXPECT_EQ(r.changeId.rfind("change_", 0), 0u);
    EXPECT_EQ(r.storyId.rfind("story_", 0), 0u);
    EXPECT_EQ(r.outputPath, pkg);
    EXPECT_EQ(o.out.back(), '\n');
    // The whole of standard error is the progress line, since the names and the "Imported" line
    // belong to the text report.
    EXPECT_EQ(Lines(o.err), std::vector<std::string>{"Parsing " + kSamples + c.file + "..."}) << o.err;
  }
}

TEST(ImportCommandTest, FountainSampleIntroducesNamesAndReimports) {
  base::ScopedTempDir dir;
  const std::string pkg = dir.path() + "/k.tolq";
  Outcome first = runTool({"parser", "parse", "--json", "--output", pkg, kFountain}, dir.path());
  ASSERT_EQ(first.code, 0) << first.err;
  // Matches the indentation too, and a first entry, so at least one name was derived from the
  // sample.
  EXPECT_NE(first.out.find("\"derived\": [\n      {\n        \"character\": "), std::string::npos) << first.out;
  // The same script into the same package, which makes this a re-import.
  Outcome again = runTool({"parser", "parse", "--json", "--output", pkg, kFountain}, dir.path());
  ASSERT_EQ(again.code, 0) << again.err;
  ResultJSON r;
  ASSERT_FALSE(jsonx::Unmarshal(again.out, &r)) << again.out;
  // The sequence grows although the script is unchanged, while the scene count below stays at 26:
  // the scenes are matched with those already there and not added again.
  EXPECT_EQ(r.sequence, 2);
  EXPECT_EQ(r.sceneCount, 26);
}

TEST(ImportCommandTest, OnlyOutputCountsAfterTheInput) {
  base::ScopedTempDir dir;
  // --json after the input is ignored: the text report follows.
  Outcome o =
      runTool({"parser", "parse", kFountain, "--json", "--threshold", "0.9", "--output", "out.tolq"}, dir.path());
  ASSERT_EQ(o.code, 0) << o.err;
  // Empty because --json stood after the input, where flag parsing has already stopped. --output
  // is still found there, by the separate scan for it.
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(exists(dir.path() + "/out.tolq/story/story.json"));
  const std::vector<std::string> ls = Lines(o.err);
  ASSERT_GE(ls.size(), 2u);
  EXPECT_EQ(ls.front(), "Parsing " + kFountain + "...");
  EXPECT_EQ(ls.back().rfind("✓ Imported out.tolq (change change_", 0), 0u) << ls.back();
  // Checks the lines between the first and the last; with only those two the loop does not run.
  for (size_t i = 1; i + 1 < ls.size(); ++i) {
    const bool named = ls[i].rfind("Introduced name \"", 0) == 0 || ls[i].rfind("Dropped introduced name \"", 0) == 0;
    EXPECT_TRUE(named) << ls[i];
  }
}

TEST(ImportCommandTest, DefaultOutputBesideTheInput) {
  base::ScopedTempDir dir;
  {
    // The streams live in a block of their own, so the copy is written out and closed before the
    // program reads it.
    std::ifstream in(kFountain);
    std::ofstream out(dir.path() + "/pilot.fountain");
    out << in.rdbuf();
  }
  // The input is relative and the program runs in dir, so the default output lands there too.
  Outcome o = runTool({"parser", "parse", "pilot.fountain"}, dir.path());
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(exists(dir.path() + "/pilot.tolq/story/story.json"));
}

TEST(ImportCommandTest, DaemonAndTerminalUIVectors) {
  base::ScopedTempDir dir;
  const std::string daemon_pkg = dir.path() + "/daemon.tolq";
  Outcome daemon = runTool({"parser", "parse", "--log-format", "json", "--output", daemon_pkg, kFountain}, dir.path());
  EXPECT_EQ(daemon.code, 0) << daemon.err;
  EXPECT_TRUE(exists(daemon_pkg + "/story/story.json"));
  // Without --json the report is text on standard error, also under --log-format json, which
  // concerns the log and not the result.
  EXPECT_EQ(daemon.out, "");

  const std::string tui_pkg = dir.path() + "/tui.tolq";
  Outcome tui = runTool({"parser", "parse", "--output", tui_pkg, kFountain}, dir.path());
  EXPECT_EQ(tui.code, 0) << tui.err;
  EXPECT_NE(tui.err.find("✓ Imported " + tui_pkg + " (change change_"), std::string::npos) << tui.err;
}

TEST(ImportCommandTest, RefusedImportsPrintOneFailureLine) {
  base::ScopedTempDir dir;
  {
    std::ofstream big(dir.path() + "/big.pdf");
    // 4 * 1024 * 1024 + 1 = 4194305 bytes, one more than the limit. The content is no real PDF;
    // the size alone decides.
    big << std::string(4 * 1024 * 1024 + 1, '%');
  }
  // The format is in capitals, so this also covers the lowering of the word before it is compared.
  Outcome json = runTool({"parser", "parse", "--log-format", "JSON", "--output", "b.tolq", "big.pdf"}, dir.path());
  EXPECT_EQ(json.code, 1);
  EXPECT_EQ(json.out, "");
  const std::vector<std::string> ls = Lines(json.err);
  // The progress line, the refusal line and the failure line, in that order.
  ASSERT_EQ(ls.size(), 3u) << json.err;
  EXPECT_EQ(ls[0], "Parsing big.pdf...");
  EXPECT_EQ(ls[1].rfind("{\"type\":\"refusal\",\"code\":\"TOO_LARGE\",\"message\":\"This PDF is over 4 MB", 0), 0u)
      << ls[1];
  EXPECT_EQ(ls[2].rfind("✗ parser parse: ", 0), 0u) << ls[2];
  EXPECT_NE(ls[2].find("This PDF is over 4 MB"), std::string::npos) << ls[2];
  EXPECT_FALSE(exists(dir.path() + "/b.tolq/story/story.json"));

  // A log format the logger does not know: text logging, no refusal line.
  Outcome text = runTool({"parser", "parse", "--log-format", "yaml", "--output", "b.tolq", "big.pdf"}, dir.path());
  EXPECT_EQ(text.code, 1);
  EXPECT_EQ(text.err.find("\"type\":\"refusal\""), std::string::npos) << text.err;
  // The refusal line is missing, which leaves the progress line and the failure line.
  EXPECT_EQ(Lines(text.err).size(), 2u) << text.err;

  Outcome unsupported = runTool({"parser", "parse", "--format", "docx", "--output", "d.tolq", kFountain}, dir.path());
  EXPECT_EQ(unsupported.code, 1);
  const std::vector<std::string> failed = Lines(unsupported.err);
  // A forced format is judged by the import itself, so the progress line has been written by then.
  ASSERT_EQ(failed.size(), 2u) << unsupported.err;
  EXPECT_EQ(failed[1].rfind("✗ parser parse: ", 0), 0u);
  EXPECT_NE(failed[1].find("unsupported format: docx"), std::string::npos) << failed[1];

  Outcome missing = runTool({"parser", "parse", "--output", "m.tolq", "nope.fountain"}, dir.path());
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("✗ parser parse: "), std::string::npos) << missing.err;
}

TEST(ImportCommandTest, PDFThroughTheTextService) {
  // Stands in for the text service on this machine; the program is pointed at it through its
  // environment below.
  pdftext::StandIn service;
  base::Result<std::string> fountain = base::ReadFile(kFountain);
  ASSERT_TRUE(fountain.ok());
  base::ScopedTempDir dir;
  {
    std::ofstream pdf(dir.path() + "/kestrel.pdf");
    // The PDF is made from the Fountain sample's text, which is why the same 26 scenes are
    // expected back.
    pdf << pdftext::TextPDF(*fountain);
  }
  Outcome o = runTool({"parser", "parse", "--json", "--output", "k.tolq", "kestrel.pdf"}, dir.path(),
                      {"ZARNU_PDF2TXT_URL=" + service.URL()});
  ASSERT_EQ(o.code, 0) << o.err;
  ResultJSON r;
  ASSERT_FALSE(jsonx::Unmarshal(o.out, &r)) << o.out;
  EXPECT_EQ(r.sceneCount, 26);
  // One import must make one request, with no retry after a success.
  ASSERT_EQ(service.Requests().size(), 1u);
  EXPECT_EQ(service.Requests()[0].content_type, "application/pdf");
  EXPECT_EQ(service.Requests()[0].user_agent, "zarnu-tools/0.84.0");

  // A refusal of the service reaches the daemon's refusal line.
  service.Script({200, {}, ""});
  // Uses the reply scripted just above. --log-format json is what makes the program print the
  // refusal's code.
  Outcome scan = runTool({"parser", "parse", "--log-format", "json", "--output", "s.tolq", "kestrel.pdf"}, dir.path(),
                         {"ZARNU_PDF2TXT_URL=" + service.URL()});
  EXPECT_EQ(scan.code, 1);
  EXPECT_NE(scan.err.find("{\"type\":\"refusal\",\"code\":\"NO_TEXT\""), std::string::npos) << scan.err;
}

}  // namespace
}  // namespace tools::cmd
