// The bot front end in process: the hand parser and its canonical vector
// through a recording router, the refusal line, and the call time-out.
#include "zarnu-tools/code/cmd/zarnu-tools/botfront.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/format.h"
#include "base/tempdir_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/io_testing.h"
#include "zarnu-tools/code/src/bot/providers/factory.h"
#include "zarnu-tools/code/src/common/ux/refusal.h"

namespace tools::cmd {
namespace {

namespace commands = botcmd::commands;

// Stands in for a real command: Execute does no work and returns the stored error, where a
// default-made error means success.
class stubCommand : public commands::Command {
 public:
  explicit stubCommand(base::Error err) : err_(std::move(err)) {}
  base::Error Execute(const base::Context&, const commands::CommandOptions&) override { return err_; }

 private:
  base::Error err_;
};

// A router that records what it is asked and hands out a command failing
// with err (or succeeding).
struct Recorder {
  // Holds what the latest call passed in. calls staying at 0 shows that a line was refused before
  // routing.
  std::string name;
  commands::CommandOptions options;
  int calls = 0;
  base::Error err;
  BotRouteFunc route() {
    // Captures the Recorder by pointer, so the Recorder must outlive the function it hands out.
    // err is read at call time, so a test sets it before running the line.
    return [this](const base::Context&, const std::string& n, std::shared_ptr<logging::Writer>,
                  const commands::CommandOptions& o) -> base::Result<std::shared_ptr<commands::Command>> {
      ++calls;
      name = n;
      options = o;
      return std::shared_ptr<commands::Command>(std::make_shared<stubCommand>(err));
    };
  }
};

using Args = std::vector<std::string>;

// Runs each line through the whole of handleBotCommandWithHandler and compares the routed name and
// the rebuilt arguments, so normalising, parsing and buildCommandArgs are tested together.
TEST(BotFrontTest, CanonicalVector) {
  struct Case {
    Args args;
    std::string name;
    Args vector;
  };
  // In the first row --scene-id T replaces the positional S. The row with "--api-key --json" shows
  // a value flag swallowing what looks like a switch: "--json" becomes the key and JSON stays off.
  // " Analyze-Scene " shows that the subcommand is trimmed and lower-cased, and "-x" that one dash
  // makes a positional.
  const Case cases[] = {
      {{"analyze-scene", "pkg", "S", "--scene-id", "T"}, "analyze-scene", {"pkg", "T"}},
      {{"analyze-scene", "pkg", "help"}, "analyze-scene", {"pkg", "help"}},
      {{"query", "pkg", "scene", "id"}, "query-analysis", {"pkg", "scene", "id"}},
      {{"binding", "a", "b", "c", "--fail-on", "mis-bound"}, "binding", {"--fail-on", "mis-bound", "a", "b", "c"}},
      {{"extract-entities", "--no-save", "pkg"}, "extract-entities", {"--save=false", "pkg"}},
      {{"extract-entities", "--no-save", "--save", "pkg"}, "extract-entities", {"pkg"}},
      {{"analyze-scene", "--provider", "OpenAI", "pkg"}, "analyze-scene", {"--provider", "openai", "pkg"}},
      {{"analyze-scene", "--api-key", "--json", "pkg"}, "analyze-scene", {"--api-key", "--json", "pkg"}},
      {{"analyze-scene", "--workers", "4", "pkg"}, "analyze-scene", {"--workers", "4", "pkg"}},
      {{" Analyze-Scene ", "pkg", "-x"}, "analyze-scene", {"pkg", "-x"}},
      {{"analyze-character", "--reasoning-tokens", "5", "pkg"},
       "analyze-character",
       {"--reasoning-tokens", "5", "pkg"}},
      // Consumed by the front end and never passed on.
      {{"analyze-scene", "--config", "c.json", "--log-level", "DEBUG", "--log-format", "text", "--call-timeout", "10m",
        "pkg"},
       "analyze-scene",
       {"pkg"}},
      {{"binding", "--recursive", "--state", "stale", "a"}, "binding", {"--recursive", "--state", "stale", "a"}},
  };
  for (const Case& c : cases) {
    Recorder r;
    CapturedIO io;
    std::string line;
    // The brackets keep empty arguments and surrounding blanks visible in a failure message.
    for (const std::string& a : c.args) line += "[" + a + "]";
    base::Error err = handleBotCommandWithHandler(c.args, r.route(), io.io().out, io.io());
    ASSERT_FALSE(err) << line << ": " << err.message();
    EXPECT_EQ(r.name, c.name) << line;
    EXPECT_EQ(r.options.Args, c.vector) << line;
  }
}

// Looks at the fields of CommandOptions, not at Args: the log settings reach the command only
// through these fields, since buildCommandArgs leaves them out. "WARN" and "JSON" must arrive in
// lower case, the file path unchanged.
TEST(BotFrontTest, OptionsRecordCarriesTheSwitchesAndLogSettings) {
  Recorder r;
  CapturedIO io;
  base::ScopedTempDir dir;
  const std::string log = dir.path() + "/run.log";
  ASSERT_FALSE(handleBotCommandWithHandler({"staleness", "--json", "--force", "--no-save", "--log-level", "WARN",
                                            "--log-format", "JSON", "--log-file", log, "pkg"},
                                           r.route(), io.io().out, io.io()));
  EXPECT_TRUE(r.options.JSON);
  EXPECT_TRUE(r.options.Force);
  EXPECT_FALSE(r.options.Save);
  EXPECT_FALSE(r.options.Verbose);
  EXPECT_EQ(r.options.LogLevel, "warn");
  EXPECT_EQ(r.options.LogFormat, "json");
  EXPECT_EQ(r.options.LogFile, log);
}

// Random orders and repetitions of every table row: the vector is always in
// table order, the last value wins and a switch appears once.
TEST(BotFrontTest, ShuffledAndRepeatedFlagsGiveTheTableOrder) {
  // The rows stand in the order in which buildCommandArgs emits them, and the expected vector is
  // built by walking them, so a change of order there has to be made here too. --reasoning-tokens
  // has no row because the test runs binding, which refuses it.
  struct Row {
    std::string token;
    bool value;
  };
  const std::vector<Row> rows = {
      {"--provider", true},       {"--api-key", true},           {"--model", true},
      {"--json", false},          {"--no-save", false},          {"--force", false},
      {"--verbose", false},       {"--verbose-prompts", false},  {"--stale-only", false},
      {"--refresh-stale", false}, {"--allow-incomplete", false}, {"--workers", true},
      {"--chunk-size", true},     {"--min-weight", true},        {"--recursive", false},
      {"--state", true},          {"--fail-on", true},           {"--entity", true},
  };
  // The fixed seed repeats the same rounds on each run with the same standard library, so the
  // round number in a failure leads back to its input.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<Args> pieces;
    std::map<std::string, std::string> last;
    for (const Row& row : rows) {
      // Gives 0, 1 or 2 occurrences, which covers absent, single and repeated flags.
      int times = static_cast<int>(rng() % 3);
      for (int k = 0; k < times; ++k) {
        std::string v = base::Sprintf("v%d", static_cast<int>(rng() % 100));
        // A flag and its value form one piece, so the shuffle cannot part them. The value is never
        // empty, which matters because buildCommandArgs drops empty ones.
        pieces.push_back(row.value ? Args{row.token, v} : Args{row.token});
      }
    }
    pieces.push_back({"pkg"});
    std::shuffle(pieces.begin(), pieces.end(), rng);
    // Filled after the shuffle, because the shuffled order decides which value comes last. With
    // "--model v3" before "--model v8" the map ends at v8.
    for (const Args& p : pieces) {
      if (p.size() == 2) last[p[0]] = p[1];
      if (p.size() == 1 && p[0] != "pkg") last[p[0]] = "";
    }
    // binding is the one subcommand that accepts --recursive, --state and --fail-on, so all rows
    // can appear on a single line.
    Args args{"binding"};
    for (const Args& p : pieces) args.insert(args.end(), p.begin(), p.end());
    Args want;
    for (const Row& row : rows) {
      if (!last.count(row.token)) continue;
      // The one row whose output differs from its input token. --save has no row, as the outcome
      // would then hang on which of the two came last, and the map does not record order between
      // different tokens.
      if (row.token == "--no-save") {
        want.push_back("--save=false");
      } else {
        want.push_back(row.token);
        if (row.value) want.push_back(last[row.token]);
      }
    }
    want.push_back("pkg");
    Recorder r;
    CapturedIO io;
    ASSERT_FALSE(handleBotCommandWithHandler(args, r.route(), io.io().out, io.io()));
    ASSERT_EQ(r.options.Args, want) << "round " << round;
  }
}

// One printing is visible here, from handleBotCommandWithHandler; the second comes from
// runBotSubcommand, which prints the returned error and is not called in this test.
TEST(BotFrontTest, ParseFailuresPrintTwiceWithTheHelp) {
  struct Case {
    Args args;
    std::string text;
  };
  // The two --bogus rows differ only in whether an argument follows, which decides between
  // "requires a value" and "unknown flag". In the first row --scene-id has filled the entity slot
  // before S arrives, so S is one positional too many.
  const Case cases[] = {
      {{"analyze-scene", "--scene-id", "T", "pkg", "S"}, "too many positional arguments"},
      {{"analyze-scene", "--provider=openai", "pkg"}, "unknown flag: --provider=openai"},
      {{"analyze-scene", "pkg", "--model"}, "flag --model requires a value"},
      {{"analyze-scene", "pkg", "--bogus"}, "flag --bogus requires a value"},
      {{"analyze-scene", "--bogus", "x", "pkg"}, "unknown flag: --bogus"},
      {{"analyze-scene", "--recursive", "pkg"}, "unknown flag: --recursive"},
      {{"analyze-location", "--reasoning-tokens", "5", "pkg"}, "unknown flag: --reasoning-tokens"},
      {{"binding", "pkg", "--state"}, "flag --state requires a value"},
      // A key joined to its flag is never echoed.
      {{"analyze-scene", "--api-key=sk-SECRET", "pkg"}, "unknown flag: --api-key=***"},
      {{"analyze-scene", "pkg", "--api-key=sk-SECRET"}, "flag --api-key=*** requires a value"},
      {{"analyze-scene", "--", "pkg"}, "unknown flag: --"},
  };
  for (const Case& c : cases) {
    Recorder r;
    CapturedIO io;
    base::Error err = handleBotCommandWithHandler(c.args, r.route(), io.io().out, io.io());
    const std::string full = "parseBotArgs: parseBotPositionalAndFlags: " + c.text;
    // The returned message carries one prefix more than the printed one, since
    // handleBotCommandWithHandler adds its own name after printing.
    EXPECT_EQ(err.message(), "handleBotCommandWithHandler: " + full);
    EXPECT_EQ(io.err(), "✗ " + full + "\n");
    EXPECT_NE(io.out().find(" - "), std::string::npos) << "the subcommand's help";
    EXPECT_EQ(io.err().find("SECRET"), std::string::npos);
    EXPECT_EQ(r.calls, 0);
  }
  // Kept out of the table because the missing screenplay is found after the loop over the
  // arguments and so lacks the two inner prefixes.
  Recorder r;
  CapturedIO io;
  EXPECT_EQ(handleBotCommandWithHandler({"analyze-scene", "--json"}, r.route(), io.io().out, io.io()).message(),
            "handleBotCommandWithHandler: missing screenplay argument");
}

// "suggest pkg" parses without error and fails only at the route table check, so neither stream
// receives anything and the router is never asked.
TEST(BotFrontTest, UnknownCommandShowsNoHelp) {
  Recorder r;
  CapturedIO io;
  EXPECT_EQ(handleBotCommandWithHandler({"suggest", "pkg"}, r.route(), io.io().out, io.io()).message(),
            "unknown command: suggest");
  EXPECT_EQ(io.out(), "");
  EXPECT_EQ(io.err(), "");
  EXPECT_EQ(r.calls, 0);
}

// The payload sits one %w level down, so the test also shows that the refusal is found through a
// wrapped error.
TEST(BotFrontTest, RefusalLineOnlyUnderTheJSONLogFormat) {
  const base::Error refusal =
      base::Errorf("scene analysis: %w",
                   base::Error::WithPayload("not ready", ux::Refusal{"not_ready", "not ready", ux::NotReady{}}));
  // Upper-case "JSON" is used on purpose: the line appears only if the parser has lower-cased the
  // format first.
  for (const std::string format : {"JSON", "text"}) {
    Recorder r;
    r.err = refusal;
    CapturedIO io;
    base::Error err =
        handleBotCommandWithHandler({"analyze-scene", "--log-format", format, "pkg"}, r.route(), io.io().out, io.io());
    EXPECT_EQ(err.message(), "handleBotCommandWithHandler: scene analysis: not ready");
    // Matches just the start of the line, so fields after the code may change without breaking the
    // test.
    const bool line = io.err().find("{\"type\":\"refusal\",\"code\":\"not_ready\"") != std::string::npos;
    EXPECT_EQ(line, format == "JSON") << io.err();
  }
}

// The factory is shared by the whole process, so the order matters: the refused rows leave its
// time-out alone, and the last row sets the 90 minutes that are checked after the loop.
TEST(BotFrontTest, CallTimeoutOverride) {
  struct Case {
    Args args;
    std::string err;
  };
  const Case cases[] = {
      {{"analyze-scene", "pkg"}, ""},
      {{"analyze-scene", "pkg", "--call-timeout"}, "flag --call-timeout requires a value"},
      {{"analyze-scene", "--call-timeout", "0", "pkg"}, "invalid --call-timeout value \"0\": must be positive"},
      {{"analyze-scene", "--call-timeout", "-5s", "pkg"}, "invalid --call-timeout value \"-5s\": must be positive"},
      {{"analyze-scene", "--call-timeout", "x", "pkg"},
       "invalid --call-timeout value \"x\": want a duration such as 30m, 10m or 90s: invalid value \"x\" for flag "
       "-call-timeout: invalid duration \"x\""},
      {{"analyze-scene", "--call-timeout", "1h30m", "--call-timeout", "x", "pkg"}, ""},
  };
  // An empty message stands for success, so one comparison covers both kinds of row.
  for (const Case& c : cases) EXPECT_EQ(applyCallTimeoutOverride(c.args).message(), c.err);
  auto& factory = tools::bot::providers::ProcessFactory();
  EXPECT_EQ(factory.CallTimeoutFor("openai", {}), std::chrono::minutes(90));
  // The scan starts at the first argument and does not interpret the others, so "x" is mere
  // filler. 1.5us must come out as 1 ms and not as 0.
  ASSERT_FALSE(applyCallTimeoutOverride({"x", "--call-timeout", "1.5us"}));
  EXPECT_EQ(factory.CallTimeoutFor("openai", {}), std::chrono::milliseconds(1));
  ASSERT_FALSE(applyCallTimeoutOverride({"x", "--call-timeout", "500ms"}));
  // Asks for another provider name than before: the override is a default for providers in
  // general, not a setting of one of them.
  EXPECT_EQ(factory.CallTimeoutFor("ollama", {}), std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace tools::cmd
