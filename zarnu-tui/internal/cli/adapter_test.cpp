// The adapter against the scripted stand-in for zarnu-tools: the argument
// lists, the error texts and logs of failed runs, the combined output, the
// streamed lines, cancellation and the graph reads.
#include "zarnu-tui/internal/cli/adapter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "base/child.h"
#include "base/env_testing.h"
#include "base/fileio.h"
#include "base/format.h"
#include "base/process_testing.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "zarnu-tui/internal/activity/activity.h"
#include "zarnu-tui/internal/cli/cli_error.h"
#include "zarnu-tui/internal/cli/runner.h"

namespace tui::cli {
namespace {

using Args = std::vector<std::string>;

// These go into the expected argument lists as they stand. kScene also serves as a character id
// and a location id below, since the adapter passes ids on without looking at their prefix.
const std::string kPkg = "/p/story.tolq";
const std::string kScene = "scene_01MAXJ4KQ0GY2VRQMCJFFDMXNA";

// Runs the adapter against a scripted program steered through the environment: FAKE_TOOLS_ARGV
// names the file where it records its arguments, FAKE_TOOLS_SCRIPT holds the steps it performs.
// The activity log is shared by the process, so the constructor clears it, and logged() then sees
// only lines of the current test.
class FakeToolTest : public ::testing::Test {
 protected:
  FakeToolTest() : argv_file_(dir_.path() + "/argv"), record_("FAKE_TOOLS_ARGV", argv_file_.c_str()) {
    activity::Clear();
  }

  // The fake's steps for the next runs.
  void script(const std::string& steps) {
    // The old ScopedEnv is destroyed before the new one is made, so its clean-up cannot undo the
    // new setting.
    script_.reset();
    script_.emplace("FAKE_TOOLS_SCRIPT", steps.c_str());
  }

  // The argument lists of the runs so far.
  std::vector<Args> runs() const {
    std::vector<Args> out;
    base::Result<std::string> text = base::ReadFile(argv_file_);
    // No file means that no run has been recorded, which is an empty list and not a test failure.
    if (!text.ok()) return out;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      Args args;
      std::istringstream fields(line);
      // Each line is one run, its arguments separated by the byte 0x1f. An argument may therefore
      // contain spaces, but a newline inside one would read as a second run. An empty argument at
      // the very end of a line is lost by getline.
      for (std::string a; std::getline(fields, a, '\x1f');) args.push_back(a);
      out.push_back(args);
    }
    return out;
  }
  void forgetRuns() { std::remove(argv_file_.c_str()); }

  // Finds the needle anywhere in a line, so a test need not know what the log puts before or after
  // it.
  bool logged(const std::string& needle) const {
    for (const std::string& line : activity::History()) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  // The declaration order matters: argv_file_ is built from dir_, and record_ takes its value from
  // argv_file_, and members are initialised in this order whatever the constructor's list says.
  base::ScopedTempDir dir_;
  std::string argv_file_;
  base::ScopedEnv record_;
  // Empty until a test calls script().
  std::optional<base::ScopedEnv> script_;
  base::Context ctx_ = base::Background();
  Adapter adapter_{FAKE_TOOLS_BINARY, "", ""};
};

// Each row sets the options, makes one call and compares the complete argument lists of the runs
// it caused, so an extra run, a missing one or a flag out of place fails the row.
TEST_F(FakeToolTest, ArgumentLists) {
  struct Case {
    std::string name;
    std::string provider, model;
    std::function<base::Error(Adapter&)> op;
    std::vector<Args> want;
  };
  const base::Context ctx = ctx_;
  // Reduces a Result of whatever type to an Error, so every row can share one function type. A
  // default base::Error means success.
  auto ok = [](auto r) { return r.ok() ? base::Error() : r.error(); };
  const Args bot = {"--json", "--save", "--log-format", "json"};
  // Puts the flags after the four fixed options and before the package: bot analyze-scene --json
  // --save --log-format json --provider ollama --model qwen3, then the package and the id. Bulk
  // commands leave the id out.
  auto analysis = [&](const std::string& cmd, Args flags, bool with_id) {
    Args a = {"bot", cmd};
    a.insert(a.end(), bot.begin(), bot.end());
    a.insert(a.end(), flags.begin(), flags.end());
    a.push_back(kPkg);
    if (with_id) a.push_back(kScene);
    return a;
  };
  // The openai row has a model of one space, which trims to nothing and so selects the default.
  // The stored-analysis and import rows set a provider and still expect no flag for it, because
  // only the runs that make analyses carry the options.
  const Case cases[] = {
      {"a provider's default model",
       "ollama",
       "",
       [&](Adapter& a) { return a.AnalyzeScene(ctx, kPkg, kScene); },
       {analysis("analyze-scene", {"--provider", "ollama", "--model", "qwen3"}, true)}},
      {"the whole package",
       "ollama",
       "",
       [&](Adapter& a) { return a.AnalyzeAllLocations(ctx, kPkg); },
       {analysis("analyze-all-locations", {"--provider", "ollama", "--model", "qwen3"}, false)}},
      {"openai's default",
       " openai ",
       " ",
       [&](Adapter& a) { return a.AnalyzeAllScenes(ctx, kPkg); },
       {analysis("analyze-all-scenes", {"--provider", "openai", "--model", "gpt-4o-mini"}, false)}},
      {"a model alone",
       "",
       "m1",
       [&](Adapter& a) { return ok(a.AnalyzeCharacter(ctx, kPkg, kScene)); },
       {analysis("analyze-character", {"--model", "m1"}, true)}},
      {"a provider without a default model",
       "mock",
       "",
       [&](Adapter& a) { return ok(a.AnalyzeLocation(ctx, kPkg, kScene)); },
       {analysis("analyze-location", {"--provider", "mock"}, true)}},
      {"neither",
       "",
       "",
       [&](Adapter& a) { return a.AnalyzeAllCharacters(ctx, kPkg); },
       {analysis("analyze-all-characters", {}, false)}},
      {"a stored analysis",
       "mock",
       "",
       [&](Adapter& a) { return ok(a.QuerySceneAnalysis(ctx, kPkg, kScene)); },
       {{"bot", "query-analysis", kPkg, "scene", kScene, "--json"}}},
      {"the graph summary",
       "",
       "",
       [&](Adapter& a) { return ok(a.QueryGraphSummary(ctx, kPkg)); },
       {{"graph", "query", "entities", kPkg}, {"graph", "query", "edges", kPkg}}},
      {"the scenes of a character",
       "",
       "",
       [&](Adapter& a) { return ok(a.QuerySceneIDsByCharacterID(ctx, kPkg, "character_1")); },
       {{"graph", "query", "edges", kPkg}}},
      {"the ingest", "", "", [&](Adapter& a) { return a.IngestGraph(ctx, kPkg); }, {{"graph", "ingest", kPkg}}},
      {"an import",
       "ollama",
       "",
       [&](Adapter& a) { return a.ParseScreenplay(ctx, "/in.fountain", kPkg, nullptr); },
       {{"parser", "parse", "--output", kPkg, "/in.fountain"}}},
  };
  // One answer serves every row: it is a JSON object with both lists, so the entity run and the
  // edge run of the graph summary can each read their own key from it.
  script("out {\"entities\": [], \"relationships\": []}\n");
  for (const Case& c : cases) {
    // The record is removed before each row, so runs() returns only what that row started.
    forgetRuns();
    // The same adapter is used throughout, so the flags must follow the latest options and not
    // those given at construction.
    adapter_.SetAnalysisOptions(c.provider, c.model);
    EXPECT_FALSE(c.op(adapter_)) << c.name;
    EXPECT_EQ(runs(), c.want) << c.name;
  }
  EXPECT_EQ(adapter_.GetCLIPath(), FAKE_TOOLS_BINARY);
}

TEST_F(FakeToolTest, EmptyArgumentsStartNothing) {
  // With two arguments empty, the message shows which check comes first: AnalyzeScene complains of
  // the path, QuerySceneIDsByLocationID of the id.
  const std::pair<std::function<base::Error()>, std::string> cases[] = {
      {[&] { return adapter_.AnalyzeScene(ctx_, "", ""); }, "tolq path is required"},
      {[&] { return adapter_.AnalyzeScene(ctx_, kPkg, ""); }, "scene id is required"},
      {[&] { return adapter_.AnalyzeCharacter(ctx_, kPkg, "").error(); }, "character id is required"},
      {[&] { return adapter_.AnalyzeLocation(ctx_, kPkg, "").error(); }, "location id is required"},
      {[&] { return adapter_.AnalyzeAllScenes(ctx_, ""); }, "tolq path is required"},
      {[&] { return adapter_.QueryCharacterAnalysis(ctx_, "", "").error(); }, "tolq path is required"},
      {[&] { return adapter_.QueryLocationAnalysis(ctx_, kPkg, "").error(); }, "location id is required"},
      {[&] { return adapter_.QueryGraphSummary(ctx_, "").error(); }, "tolq path is required"},
      {[&] { return adapter_.IngestGraph(ctx_, ""); }, "tolq path is required"},
      {[&] { return adapter_.QuerySceneIDsByLocationID(ctx_, "", "").error(); }, "location id is required"},
      {[&] { return adapter_.QuerySceneIDsByCharacterID(ctx_, "", "c").error(); }, "tolq path is required"},
      {[&] { return adapter_.ParseScreenplay(ctx_, "", kPkg, nullptr); }, "input and output paths are required"},
  };
  for (const auto& [op, want] : cases) EXPECT_EQ(op().message(), want);
  // The recording file appears with the first run, so failing to read it shows that nothing was
  // started.
  EXPECT_FALSE(base::ReadFile(argv_file_).ok()) << "no child ran";

  base::Result<std::vector<domain::SceneSummary>> scenes = adapter_.QueryScenes(ctx_, kPkg);
  ASSERT_FALSE(scenes.ok());
  EXPECT_EQ(scenes.error().message(), "QueryScenes: " + ErrRetiredQuery().message());
  // base::Is looks through the wrapping, so callers can test for a retired read without comparing
  // text.
  EXPECT_TRUE(base::Is(scenes.error(), ErrRetiredQuery()));
  EXPECT_TRUE(base::Is(adapter_.QueryProjectSummary(ctx_, kPkg).error(), ErrRetiredQuery()));
  EXPECT_FALSE(base::ReadFile(argv_file_).ok());
}

// A run asked for once its context has ended (after the quit) starts no
// child and logs no start: it fails with the context's error.
TEST_F(FakeToolTest, AnEndedContextStartsNothing) {
  auto [ended, cancel] = base::WithCancel(ctx_);
  cancel();
  // One operation of each kind: an analysis, a stored read, the two-run summary, an edge scan and
  // the streamed import. The import is the one that does not go through the usual collected run.
  const std::function<base::Error()> ops[] = {
      [&] { return adapter_.AnalyzeScene(ended, kPkg, kScene); },
      [&] { return adapter_.QueryCharacterAnalysis(ended, kPkg, "character_1").error(); },
      [&] { return adapter_.QueryGraphSummary(ended, kPkg).error(); },
      [&] { return adapter_.QuerySceneIDsByCharacterID(ended, kPkg, "character_1").error(); },
      [&] { return adapter_.ParseScreenplay(ended, "/in.fountain", kPkg, nullptr); },
  };
  for (const auto& op : ops) {
    base::Error err = op();
    // Checked with base::Is and not by exact text, since an operation may wrap the context's error
    // in words of its own.
    EXPECT_TRUE(base::Is(err, base::ErrCanceled())) << err.message();
  }
  EXPECT_FALSE(base::ReadFile(argv_file_).ok()) << "no child ran";
  EXPECT_FALSE(logged("cmd start"));
}

TEST_F(FakeToolTest, FailedRunsCarryTheToolsWords) {
  // A tool that fails without printing leaves no words to quote, so "command failed" takes their
  // place between the context and the exit status.
  script("exit 1\n");
  base::Error err = adapter_.AnalyzeScene(ctx_, kPkg, kScene);
  EXPECT_EQ(err.message(), "analyze-scene: command failed: exit status 1");
  const CLIError* e = AsCLIError(err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->context, "analyze-scene");
  EXPECT_EQ(e->message, "command failed");
  EXPECT_TRUE(base::Is(err, base::ErrChildFailed()));

  // The message keeps all the tool said; the log keeps 1,200 characters.
  script("out  " + std::string(1300, 'x') + " \\n\nexit 1\n");
  activity::Clear();
  err = adapter_.QueryCharacterAnalysis(ctx_, kPkg, "character_1").error();
  // The spaces and the newline around the output are trimmed, but all 1300 characters stay in the
  // message, followed by the exit status.
  EXPECT_EQ(err.message(), "QueryCharacterAnalysis: " + std::string(1300, 'x') + ": exit status 1");
  // 1197 characters and three dots make up the limit of 1200.
  const std::string want_log =
      "zarnu-tools cmd failed op=QueryCharacterAnalysis error=\"exit status 1\" output=" + std::string(1197, 'x') +
      "...";
  EXPECT_TRUE(logged(want_log));
  // The newest log line must end with this text. Only its end is compared, so whatever the log
  // puts in front is left open.
  EXPECT_EQ(activity::History().back().substr(activity::History().back().size() - want_log.size()), want_log);
  // A run of 1198 would mean that the cut came later, or that another line logged the output in
  // full.
  EXPECT_FALSE(logged(std::string(1198, 'x')));
  EXPECT_FALSE(logged("zarnu-tools cmd ok"));

  // Output of white space only: nothing to show, and still a success.
  script("out  \\n \\n\n");
  activity::Clear();
  ASSERT_FALSE(adapter_.IngestGraph(ctx_, kPkg));
  EXPECT_TRUE(logged("zarnu-tools cmd start op=IngestGraph args=\"graph ingest " + kPkg + "\""));
  EXPECT_TRUE(logged("zarnu-tools cmd ok op=IngestGraph"));
  EXPECT_FALSE(logged("zarnu-tools cmd output"));

  // A stored analysis that is not JSON.
  script("out no analysis here\n");
  // The tool exits with status 0 here, so the error must come from reading its output.
  // rfind(prefix, 0) yields 0 only when the text starts with the prefix; the parser's own detail
  // after it is not fixed.
  EXPECT_EQ(adapter_.QuerySceneAnalysis(ctx_, kPkg, kScene)
                .error()
                .message()
                .rfind("failed to parse scene analysis response: ", 0),
            0u);
}

// FailureLine reduces a failed run to one line for display, while the error's message keeps the
// rest of the output. Each row checks both: want is the whole line, kept is a piece that must
// survive in the message.
TEST_F(FakeToolTest, AFailureInOneLine) {
  struct Case {
    const char* name;
    std::string script;
    std::string want;
    std::string kept;  // still in the error's own text
  };
  // In a script, a doubled backslash and n stands for a newline the tool prints, while a real
  // newline ends the step. In the first row two marked lines compete and the last wins, without
  // its surrounding spaces. In the second, "call: refused" is cut at the newline before "retried",
  // and the error of s2 is ignored. With no marked line, the context and the first output line are
  // used.
  const Case cases[] = {
      // The tool's verdict, its last "✗ " line, under its log lines.
      {"verdict",
       "err {\"level\":\"error\",\"msg\":\"call failed\"}\\n\nout [\\n]\\n\n"
       "err \u2717 parseBotArgs: bad flag\\n  \u2717 handleBotCommandWithHandler: bad flag  \\n\nexit 1\n",
       "\u2717 handleBotCommandWithHandler: bad flag", "\"call failed\"}\n[\n]\n\u2717 parseBotArgs"},
      // A bulk run's verdict counts the failures: the first one's error
      // follows it.
      {"first failure",
       "err {\"type\":\"progress\",\"entity_id\":\"s1\",\"status\":\"analyzing\"}\\n"
       "{\"type\":\"progress\",\"entity_id\":\"s1\",\"status\":\"failed\",\"error\":\"call: refused\\\\nretried\"}\\n"
       "{\"type\":\"progress\",\"entity_id\":\"s2\",\"status\":\"failed\",\"error\":\"s1 comes first\"}\\n"
       "\u2717 handleBotCommandWithHandler: 2 of 2 scenes failed; see the run's output for each failure\\n\nexit 1\n",
       "\u2717 handleBotCommandWithHandler: 2 of 2 scenes failed; see the run's output for each failure; first: call: "
       "refused",
       "s1 comes first"},
      {"first line", "out  first words\\nsecond\\n\nexit 1\n", "analyze-scene: first words", "words\nsecond"},
      {"silent", "exit 3\n", "analyze-scene: command failed: exit status 3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.script);
    const base::Error err = adapter_.AnalyzeScene(ctx_, kPkg, kScene);
    EXPECT_EQ(FailureLine(err), c.want);
    // An empty kept is found in every text, so the silent row checks only the line.
    EXPECT_NE(err.message().find(c.kept), std::string::npos) << err.message();
  }
  // An error that is not a CLIError is shortened too, simply by stopping at its first newline.
  EXPECT_EQ(FailureLine(base::Errorf("load: %w", base::Error::New("one\ntwo"))), "load: one");
}

TEST(FailureCauseTest, TheContextsBeforeTheCauseGo) {
  struct Case {
    std::string line, want;
  };
  // A colon alone does not mark a part to drop: "read package model: tolq: document not found"
  // comes back whole, whereas "open: no such file or directory" loses its "open: ". In the second
  // row, "call: " stays because it belongs to the failure quoted after the verdict.
  const Case cases[] = {
      {"\u2717 handleBotCommandWithHandler: scene analysis: Execute: Analyze: scene 3 cannot be analysed yet: 2 "
       "earlier scene(s) have no analysis (scene 1, scene 2)",
       "scene 3 cannot be analysed yet: 2 earlier scene(s) have no analysis (scene 1, scene 2)"},
      {"\u2717 handleBotCommandWithHandler: 2 of 2 scenes failed; first: call: refused",
       "2 of 2 scenes failed; first: call: refused"},
      {"callLLMWithRetry: dial tcp 127.0.0.1:9: connection refused", "dial tcp 127.0.0.1:9: connection refused"},
      {"read package model: tolq: document not found", "read package model: tolq: document not found"},
      {"provider down", "provider down"},
      {"open: no such file or directory", "no such file or directory"},
      {"Execute: Analyze: ", "Analyze: "},  // nothing after the contexts: the last one stays
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureCause(c.line), c.want) << c.line;
}

// The limit counts characters: 700 two-byte letters are 1400 bytes, and the result is 597 letters
// and three dots, 600 characters in 1197 bytes. A cut by bytes would keep far fewer letters and
// could split one in half.
TEST(ShortenForLogTest, CountsCharactersNotBytes) {
  std::string accents;
  for (int i = 0; i < 700; ++i) accents += "\xc3\xa9";  // é
  std::string want;
  for (int i = 0; i < 597; ++i) want += "\xc3\xa9";
  EXPECT_EQ(shortenForLog(accents, 600), want + "...");
  // White space is trimmed around the text, and a text of exactly 600 characters is within the
  // limit, so it gets no dots.
  EXPECT_EQ(shortenForLog("  short \n", 600), "short");
  EXPECT_EQ(shortenForLog(std::string(600, 'a'), 600), std::string(600, 'a'));
}

TEST_F(FakeToolTest, CombinedOutputKeepsTheOrderWritten) {
  script("out a\\n\nerr b\\n\nout c\n");
  // The script alternates between standard output and standard error, so the expected text holds
  // only if both are collected in the order they were written.
  CombinedRun run = runCombined(ctx_, FAKE_TOOLS_BINARY, "order", {"x"});
  EXPECT_FALSE(run.err);
  EXPECT_EQ(run.output, "a\nb\nc");
}

// StreamCommand over the fake, collecting lines.
struct Streamed {
  std::vector<std::string> lines;
  base::Error err;
};
// The optional callback runs after the line has been stored, so a line whose callback fails still
// appears in lines.
Streamed stream(const base::Context& ctx, const std::function<base::Error(const std::string&)>& also = nullptr) {
  Streamed s;
  base::ChildSpec spec;
  spec.argv = {FAKE_TOOLS_BINARY};
  // Lines of the two output streams may be delivered from different threads, so the vector is
  // filled under a lock. The callback runs under it as well.
  std::mutex mu;
  s.err = StreamCommand(ctx, spec, [&](const std::string& line) {
    std::lock_guard<std::mutex> hold(mu);
    s.lines.push_back(line);
    return also ? also(line) : base::Error();
  });
  return s;
}

TEST_F(FakeToolTest, StreamedLines) {
  script("out one\\r\\n\nerr warn\\n\nout two\n");
  Streamed s = stream(ctx_);
  EXPECT_FALSE(s.err) << s.err.message();
  // The order between standard output and standard error is not fixed, so the lines are sorted
  // before comparing. "one" has lost its carriage return, and "two" is delivered although no
  // newline ends it.
  std::sort(s.lines.begin(), s.lines.end());
  EXPECT_EQ(s.lines, (std::vector<std::string>{"one", "two", "warn"}));

  // A callback failure wins over the child's status 0; the megabyte the
  // child writes afterwards is still read, so it ends.
  script("out first\\n\noutfill 1048576 y\nout \\nlast\\n\n");
  s = stream(ctx_, [](const std::string&) { return base::Error::New("screen gone"); });
  EXPECT_EQ(s.err.message(), "streaming error: screen gone");
  // After the failing callback neither the filler nor "last" is delivered, even though the child
  // went on writing.
  EXPECT_EQ(s.lines, std::vector<std::string>{"first"});

  // A line over the limit on standard output is a read failure.
  script("out short\\n\noutfill 70000 z\nout \\nafter\\n\n");
  s = stream(ctx_);
  // 70000 characters without a newline pass the limit of 65535 bytes. The line is not delivered in
  // pieces, and the "after" that follows it is not delivered either, but "short", read earlier,
  // stays.
  EXPECT_EQ(s.err.message(), "streaming error: reading standard output: a line is longer than 65535 bytes");
  EXPECT_EQ(s.lines, std::vector<std::string>{"short"});

  // The child's own failure comes back as it is.
  script("out x\\n\nexit 3\n");
  s = stream(ctx_);
  // No prefix is added, which sets a child that ran and failed apart from one that could not be
  // started, checked next.
  EXPECT_EQ(s.err.message(), "exit status 3");
  base::ChildSpec missing;
  // The temporary directory is the test's own, so no program of this name can exist in it.
  missing.argv = {dir_.path() + "/no-such-tool"};
  EXPECT_EQ(StreamCommand(ctx_, missing, [](const std::string&) { return base::Error(); })
                .message()
                .rfind("failed to start command: ", 0),
            0u);
}

TEST_F(FakeToolTest, ImportLinesReachTheCallerAndTheLog) {
  script("out Parsing in.fountain...\\n\\n\nerr \\xe2\\x9c\\x93 Imported out (change c1)\n");
  std::vector<std::string> lines;
  ASSERT_FALSE(adapter_.ParseScreenplay(ctx_, "/in.fountain", kPkg, [&](const std::string& line) {
    lines.push_back(line);
    return base::Error();
  }));
  // The caller also gets the empty line, so it can show the output with its original spacing; only
  // the log leaves blank lines out.
  EXPECT_EQ(lines, (std::vector<std::string>{"Parsing in.fountain...", "", "\xe2\x9c\x93 Imported out (change c1)"}));
  EXPECT_TRUE(logged("zarnu-tools parser line=\"Parsing in.fountain...\""));
  EXPECT_TRUE(logged("cli parse completed output=" + kPkg));
  int parser_lines = 0;
  for (const std::string& line : activity::History())
    parser_lines += line.find("zarnu-tools parser") != std::string::npos;
  EXPECT_EQ(parser_lines, 2) << "the empty line is not logged";

  // Without a callback every line is still logged; a failure names the import.
  script("err \\xe2\\x9c\\x97 parser parse: no such file\\n\nexit 1\n");
  activity::Clear();
  base::Error err = adapter_.ParseScreenplay(ctx_, "/in.fountain", kPkg, nullptr);
  // Unlike a collected run, a failed import does not quote the tool in its error. The tool's words
  // reach only the callback and the log, which is why the log is checked next.
  EXPECT_EQ(err.message(), "ParseScreenplay: failed to execute parse command: exit status 1");
  EXPECT_TRUE(logged("parser parse: no such file"));
  EXPECT_TRUE(logged("cli parse failed"));
}

// The scripted tool starts a process of its own and would then sleep for 30 seconds. A second
// thread cancels the context during that sleep; the import must return early with the context's
// error, and neither process may be left running.
TEST_F(FakeToolTest, CancellingAnImportKillsTheToolAndItsChildren) {
  std::string pidfile = dir_.path() + "/grandchild";
  script("grandchild " + pidfile + "\nout started\\n\nsleep 30000\n");
  auto [ctx, cancel] = base::WithCancel(ctx_);
  // cancel is a structured binding, which a C++17 lambda cannot capture directly, so the capture
  // makes a named copy of it.
  std::thread canceller([&, cancel = cancel] {
    // Waits until the grandchild's file can be read, so that the cancel finds both processes
    // running. The wait is bounded, so the import is cancelled even if the file never appears.
    for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(5));
         !base::ReadFile(pidfile).ok() && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A file that can be read may still be empty, so this leaves a moment for the process id to be
    // written before the kill.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  base::Error err = adapter_.ParseScreenplay(ctx, "/in.fountain", kPkg, nullptr);
  // Joined before any assertion that could leave the test, since destroying a joinable thread ends
  // the program.
  canceller.join();
  // Well below the tool's 30-second sleep, so returning in time shows that the cancel ended the
  // run.
  EXPECT_LT(std::chrono::steady_clock::now() - start, base::ScaledBound(std::chrono::seconds(10)));
  // The cause is the cancelled context and not the signal or exit status of the killed tool.
  EXPECT_EQ(err.message(), "ParseScreenplay: failed to execute parse command: context canceled");
  base::Result<std::string> pid = base::ReadFile(pidfile);
  ASSERT_TRUE(pid.ok());
  // Killing the tool alone would leave this process running, so the kill has to reach its
  // descendants too.
  EXPECT_TRUE(base::ProcessGone(static_cast<pid_t>(std::stol(*pid))));
}

TEST_F(FakeToolTest, GraphSummaryCounts) {
  // Lets the two runs of one summary answer differently: the third argument of "graph query
  // entities" or "graph query edges" selects the variable whose name ends in that word.
  base::ScopedEnv key("FAKE_TOOLS_SCRIPT_KEY", "3");
  struct Case {
    std::string entities, edges;
    int64_t total_entities, total_edges;
    std::map<std::string, int64_t> entity_types;
  };
  // Five entities: two of type Scene, one Character, one with an empty type and one whose type is
  // two spaces.
  const std::string four =
      R"([{"id":"a","type":"Scene"},{"id":"b","type":"Scene"},{"id":"c","type":"Character"},{"id":"d","type":""},{"id":"e","type":"  "}])";
  // A total above zero wins over the list, so the first row reports 10 entities for a list of
  // five. Without one the list is counted, giving 5, and an edge total of 0 gives way to the
  // metadata's 7. The types are counted from the list in both rows and add up to 5. An empty type
  // becomes "Unknown"; one of spaces is kept as it is.
  const Case cases[] = {
      {"{\"entities\": " + four + ", \"total\": 10, \"metadata\": {\"total_count\": 0}}",
       R"({"relationships": [{"id":"r","type":"APPEARS_IN","from_id":"c","to_id":"a"}]})",
       10,
       1,
       {{"Scene", 2}, {"Character", 1}, {"Unknown", 1}, {"  ", 1}}},
      {"{\"entities\": " + four + "}",
       R"({"relationships": [], "total": 0, "metadata": {"total_count": 7}})",
       5,
       7,
       {{"Scene", 2}, {"Character", 1}, {"Unknown", 1}, {"  ", 1}}},
  };
  for (const Case& c : cases) {
    // Set anew for each row and kept until the row ends, because the tool reads its variables when
    // the query starts it.
    base::ScopedEnv entities("FAKE_TOOLS_SCRIPT_entities", ("out " + c.entities + "\n").c_str());
    base::ScopedEnv edges("FAKE_TOOLS_SCRIPT_edges", ("out " + c.edges + "\n").c_str());
    base::Result<domain::GraphSummary> summary = adapter_.QueryGraphSummary(ctx_, kPkg);
    ASSERT_TRUE(summary.ok()) << summary.error().message();
    EXPECT_EQ(summary->total_entities, c.total_entities);
    EXPECT_EQ(summary->total_relationships, c.total_edges);
    EXPECT_EQ(summary->entity_types, c.entity_types);
  }
  base::ScopedEnv entities("FAKE_TOOLS_SCRIPT_entities", "out {\"entities\": []}\n");
  // The edge answer has a line of text before its JSON, which is refused and not skipped. The
  // entity answer is valid, so the error must name the relationships.
  base::ScopedEnv edges("FAKE_TOOLS_SCRIPT_edges", "out renamed, see docs\\n{\"relationships\": []}\n");
  EXPECT_EQ(adapter_.QueryGraphSummary(ctx_, kPkg)
                .error()
                .message()
                .rfind("failed to parse graph relationships response: failed to parse graph relationships: ", 0),
            0u);
  // The unreadable edge answer is still in place, so this also shows that a failed entity run is
  // reported ahead of it. The ".entities" suffix tells which of the two runs failed.
  base::ScopedEnv failing("FAKE_TOOLS_SCRIPT_entities", "err no graph\\n\nexit 2\n");
  EXPECT_EQ(adapter_.QueryGraphSummary(ctx_, kPkg).error().message(),
            "QueryGraphSummary.entities: no graph: exit status 2");
}

TEST_F(FakeToolTest, ScenesLinkedToAnEntity) {
  const std::string ch = "character_01MAXJ5T54M72YC85CAX7C8G82";
  const std::string s1 = "scene_01MAXJ4KQ0GY2VRQMCJFFDMXNB";
  const std::string s2 = "scene_01MAXJ4KQ0GY2VRQMCJFFDMXNA";
  std::string lower = ch;
  // The query uses the lower-case form while the edges hold the original, so a match depends on
  // ignoring case.
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  // Five edges touch the character. The first and third link s1 in opposite directions, the second
  // has spaces around s2, the fourth leads to a location, and the last to a scene id that is not
  // well formed. Only s1 and s2 should remain, s1 once.
  script("out {\"relationships\": [" + std::string("{\"type\":\"APPEARS_IN\",\"from_id\":\"") + ch + "\",\"to_id\":\"" +
         s1 + "\"}," + "{\"type\":\"APPEARS_IN\",\"from_id\":\"" + ch + "\",\"to_id\":\" " + s2 + " \"}," +
         "{\"type\":\"HAS_CHARACTER\",\"from_id\":\"" + s1 + "\",\"to_id\":\"" + ch + "\"}," +
         "{\"type\":\"CO_OCCURS_WITH\",\"from_id\":\"" + ch + "\",\"to_id\":\"location_01MAXJ4KQ0WX6EDMMZ26APCBN1\"}," +
         "{\"type\":\"X\",\"from_id\":\"" + ch + "\",\"to_id\":\"scene_bad\"}]}\n");
  base::Result<std::vector<std::string>> ids = adapter_.QuerySceneIDsByCharacterID(ctx_, kPkg, lower);
  ASSERT_TRUE(ids.ok()) << ids.error().message();
  // s2 ends in A and s1 in B, so sorting reverses the order in which the edges name them.
  EXPECT_EQ(*ids, (std::vector<std::string>{s2, s1}));
  base::Result<std::vector<std::string>> none =
      adapter_.QuerySceneIDsByLocationID(ctx_, kPkg, "location_01MAXJ4KQ0PKJ5MTRWZS68MJK9");
  // An entity that no edge mentions gives an empty list and not an error.
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(ResolveTargetPathTest, UsesTheFileNameStem) {
  // The colon and the space each become an underscore, hence two in a row. A title that leaves
  // nothing usable, such as "***", falls back to "project".
  EXPECT_EQ(ResolveTargetPath("/home/u/zarnu/projects", "Act: One"), "/home/u/zarnu/projects/Act__One.tolq");
  EXPECT_EQ(ResolveTargetPath("/p", "***"), "/p/project.tolq");
}

TEST(NewAdapterTest, ResolvesTheToolPath) {
  domain::Config config;
  config.zarnu_tools_path = FAKE_TOOLS_BINARY;
  config.provider = " mock ";
  base::Result<std::unique_ptr<Adapter>> a = NewAdapter(config);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ((*a)->GetCLIPath(), FAKE_TOOLS_BINARY);
  // The provider is trimmed on construction, and "mock" has no default model, so no --model
  // follows.
  EXPECT_EQ((*a)->analysisFlagArgs(), (std::vector<std::string>{"--provider", "mock"}));
  // With PATH empty, a tool installed on the machine cannot satisfy the search, so the unusable
  // override must end in an error.
  base::ScopedEnv path("PATH", "");
  config.zarnu_tools_path = "/no/such/zarnu-tools";
  EXPECT_EQ(NewAdapter(config).error().message().rfind(
                "failed to resolve CLI path: zarnu-tools not found in PATH and no override configured: ", 0),
            0u);
}

}  // namespace
}  // namespace tui::cli
