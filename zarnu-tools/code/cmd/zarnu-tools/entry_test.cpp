/*
 * Pins the words, output texts and exit statuses of the command line by running commands in this
 * process against captured streams and comparing what they wrote. The entry tests go through run
 * and the version printer and never through Main, so no build identity is recorded and the process
 * tables are not filled for them. The later tests call the helpers that the command groups share
 * for flags, exit codes and usage, and then the process tables, which that test fills itself.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/entry.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "zarnu-tools/code/cmd/zarnu-tools/commands.h"
#include "zarnu-tools/code/cmd/zarnu-tools/io_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/parser.h"
#include "zarnu-tools/code/cmd/zarnu-tools/tables.h"

namespace tools::cmd {
namespace {

// Compared byte for byte, so a changed description or example must be changed here too. Words are
// padded to 12 characters: "parser" gets six spaces, while "relationships" has 13 letters and gets
// just the one separating space. The word "machine" is accepted by run but is not listed.
const char kMainUsage[] =
    "zarnu-tools - Screenplay Analysis Framework\n"
    "\n"
    "Usage:\n"
    "  zarnu-tools <subcommand> [options] [arguments]\n"
    "\n"
    "Subcommands:\n"
    "  parser      Parse screenplay files and query TOLQ packages\n"
    "  graph       Manage story graph structure (nodes and edges)\n"
    "  bot         Analyze screenplay entities using AI providers\n"
    "  tolq        TOLQ project data operations (read/write/patch assets)\n"
    "  voice       Voice profile operations (list, create, resolve TTS voices)\n"
    "  catalog     Text artifact catalog (prompts, schemas, system messages)\n"
    "  providers   Shared provider catalog (endpoints, health, fallback, remediation)\n"
    "  storage     zarnu-storage credential management (backs tolq clone, tolq link and tolq push)\n"
    "  relationships Deterministic relationship extractors (pre-LLM)\n"
    "  version     Show version information\n"
    "  help        Show this help message\n"
    "\n"
    "Examples:\n"
    "  zarnu-tools parser parse --output story.tolq screenplay.fountain\n"
    "  zarnu-tools graph ingest all --tolq story.tolq\n"
    "  zarnu-tools graph query entities story.tolq\n"
    "  zarnu-tools bot analyze-scene story.tolq scene_123\n"
    "\n"
    "For more information on a subcommand, use:\n"
    "  zarnu-tools <subcommand> help\n";

// Taken from the parser group itself, so the table below checks when and on which stream this
// usage appears, not its wording.
std::string parserUsageText() {
  CapturedIO c;
  parserUsage(c.io());
  return c.out();
}

TEST(EntryTest, MainUsage) {
  CapturedIO c;
  printMainUsage(c.io());
  EXPECT_EQ(c.out(), kMainUsage);
}

// Every top-level word: its status and both streams. "usage" stands for the
// main usage and "parser usage" for the parser group's.
TEST(EntryTest, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // Ends where the flag listing starts, so flags can be added to the parse command without
  // touching these cases.
  const std::string kParseHelp = "Usage: zarnu-tools parser parse [options] <input-file>\n\nOptions:\n";
  // Words are matched exactly: "Bot" and " parser" are unknown, and the latter's leading space
  // shows up as a double space in the message. No arguments at all give the usage with status 1
  // and no error line, while an empty word is reported as unknown. For parse, a bad flag prints
  // the help on standard output and the reason on the error stream, but a missing input file
  // prints the reason alone.
  const Case cases[] = {
      {{}, 1, "usage", ""},
      {{"help"}, 0, "usage", ""},
      {{"-h"}, 0, "usage", ""},
      {{"-help"}, 0, "usage", ""},
      {{"--help"}, 0, "usage", ""},
      {{"Bot"}, 1, "usage", "✗ unknown subcommand: Bot\n"},
      {{""}, 1, "usage", "✗ unknown subcommand: \n"},
      {{" parser"}, 1, "usage", "✗ unknown subcommand:  parser\n"},
      // The identity is recorded by Main; unset here.
      {{"version"}, 0, "zarnu-tools 0.84.0\n", ""},
      {{"-version", "x"}, 0, "zarnu-tools 0.84.0\n", ""},
      {{"--version", "--json"},
       0,
       "{\n  \"ok\": true,\n  \"tool\": \"zarnu-tools\",\n  \"version\": \"0.84.0\"\n}\n",
       ""},
      {{"Version"}, 1, "usage", "✗ unknown subcommand: Version\n"},
      {{"parser"}, 1, "parser usage", ""},
      {{"parser", "help"}, 0, "parser usage", ""},
      {{"parser", "-h"}, 1, "", "✗ unknown parser command: -h\n"},
      {{"parser", "--help"}, 1, "", "✗ unknown parser command: --help\n"},
      {{"parser", "migrate", "--json", "x.tolq"}, 1, "", "✗ unknown parser command: migrate\n"},
      {{"parser", "version"}, 0, "parser version 1.1.0\n", ""},
      {{"parser", "version", "x", "--json"},
       0,
       "{\n  \"component\": \"parser\",\n  \"ok\": true,\n  \"version\": \"1.1.0\"\n}\n",
       ""},
      {{"parser", "version", "--JSON"}, 0, "parser version 1.1.0\n", ""},
      {{"parser", "parse", "-h"}, 0, kParseHelp, ""},
      {{"parser", "parse", "--help"}, 0, kParseHelp, ""},
      {{"parser", "parse", "-x"}, 1, kParseHelp, "✗ parserParseCommand: parse: flag provided but not defined: -x\n"},
      {{"parser", "parse", "--threshold", "high", "a.fountain"},
       1,
       kParseHelp,
       "✗ parserParseCommand: parse: invalid value \"high\" for flag -threshold: invalid syntax\n"},
      {{"parser", "parse", "--json=maybe", "a.fountain"},
       1,
       kParseHelp,
       "✗ parserParseCommand: parse: invalid boolean value \"maybe\" for -json: invalid syntax\n"},
      {{"parser", "parse", "--output"},
       1,
       kParseHelp,
       "✗ parserParseCommand: parse: flag needs an argument: -output\n"},
      {{"parser", "parse"}, 1, "", "✗ input file required\n"},
      {{"parser", "parse", "--json", "--"}, 1, "", "✗ input file required\n"},
  };
  for (const Case& c : cases) {
    CapturedIO io;
    std::string line;
    // Brackets keep empty and padded words visible in a failure: {""} shows as "[]" and {} as
    // nothing.
    for (const std::string& a : c.args) line += "[" + a + "]";
    EXPECT_EQ(run(c.args, io.io()), c.status) << line;
    if (c.out == "usage") {
      EXPECT_EQ(io.out(), kMainUsage) << line;
    } else if (c.out == "parser usage") {
      EXPECT_EQ(io.out(), parserUsageText()) << line;
    } else if (c.out.rfind("Usage:", 0) == 0) {
      // Output shorter than the expected prefix gives a shorter substring, so it fails the
      // comparison and does not throw.
      EXPECT_EQ(io.out().substr(0, c.out.size()), c.out) << line;
    } else {
      EXPECT_EQ(io.out(), c.out) << line;
    }
    // Checked for each case, so a successful command that writes a stray warning fails too.
    EXPECT_EQ(io.err(), c.err) << line;
  }
}

TEST(EntryTest, VersionTextForms) {
  const std::string rev = "0123456789abcdef0123456789abcdef01234567";
  // The four combinations of revision and build time: an empty part is left out together with its
  // label, and the parentheses go when both are empty. The 40-character revision is printed whole.
  EXPECT_EQ(VersionText({rev, "2026-05-01T10:00:00Z"}), "0.84.0 (commit: " + rev + ", built: 2026-05-01T10:00:00Z)");
  EXPECT_EQ(VersionText({rev, ""}), "0.84.0 (commit: " + rev + ")");
  EXPECT_EQ(VersionText({"", "2026-05-01T10:00:00Z"}), "0.84.0 (built: 2026-05-01T10:00:00Z)");
  EXPECT_EQ(VersionText({"", ""}), "0.84.0");

  CapturedIO plain;
  EXPECT_EQ(runVersionSubcommand({"--version"}, {}, plain.io()), 0);
  EXPECT_EQ(plain.out(), "zarnu-tools 0.84.0\n");
}

TEST(EntryTest, VersionJSONWhereverTheFlagStands) {
  const BuildIdentity id{"0123456789abcdef0123456789abcdef01234567", "2026-05-01T10:00:00Z"};
  // The JSON form carries no build time, although the identity passed in has one.
  const std::string with_revision =
      "{\n  \"ok\": true,\n  \"revision\": \"0123456789abcdef0123456789abcdef01234567\",\n"
      "  \"tool\": \"zarnu-tools\",\n  \"version\": \"0.84.0\"\n}\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--version", "--json"}, {"version", "--json"}, {"version", "x", "--json"}, {"-version", "--json", "y"}}) {
    CapturedIO c;
    EXPECT_EQ(runVersionSubcommand(args, id, c.io()), 0);
    EXPECT_EQ(c.out(), with_revision) << args[0];
  }
  // An empty revision drops its member altogether; it is not written as an empty string.
  CapturedIO no_revision;
  EXPECT_EQ(runVersionSubcommand({"version", "--json"}, {"", "2026-05-01T10:00:00Z"}, no_revision.io()), 0);
  EXPECT_EQ(no_revision.out(), "{\n  \"ok\": true,\n  \"tool\": \"zarnu-tools\",\n  \"version\": \"0.84.0\"\n}\n");
  // The flag is case-sensitive: "--JSON" is ignored like any other extra word, and the text form
  // is printed with status 0.
  CapturedIO upper;
  EXPECT_EQ(runVersionSubcommand({"version", "--JSON"}, id, upper.io()), 0);
  EXPECT_EQ(upper.out(), "zarnu-tools " + VersionText(id) + "\n");
}

TEST(CommandsTest, ParseInterspersed) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> positionals;
    bool json;
  };
  // The first "--" ends the flags and is dropped, so a second one is a positional: {"a", "--",
  // "--", "b"} gives a, --, b. A lone "-" is a positional as well. In "-name -v" the string flag
  // takes "-v" as its value, which is why that undefined flag raises no error.
  const Case cases[] = {
      {{"a", "--json", "b"}, {"a", "b"}, true},
      {{"--", "-dash", "--json"}, {"-dash"}, true},
      {{"-", "x"}, {"-", "x"}, false},
      {{"a", "--", "--", "b"}, {"a", "--", "b"}, false},
      {{"--json=false", "a", "-name", "-v", "b"}, {"a", "b"}, false},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    // A new set and new targets for each case, so a --json from one case cannot carry over to the
    // next.
    base::FlagSet fs("t");
    bool json = false;
    std::string name;
    fs.Bool("json", &json, false, "JSON");
    fs.String("name", &name, "", "A name");
    base::Result<std::vector<std::string>> got = parseInterspersed(fs, c.args);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.positionals);
    EXPECT_EQ(json, c.json);
  }
  base::FlagSet fs("t");
  base::Result<std::vector<std::string>> bad = parseInterspersed(fs, {"a", "--nope"});
  ASSERT_FALSE(bad.ok());
  // The message names the flag with one dash even though it was given with two.
  EXPECT_EQ(bad.error().message(), "parse flags: flag provided but not defined: -nope");
  base::Result<std::vector<std::string>> help = parseInterspersed(fs, {"a", "-h"});
  ASSERT_FALSE(help.ok());
  // The help request is recognised through the wrapped error, not by its text; commandExitCode
  // depends on this to tell it from a failure.
  EXPECT_TRUE(base::Is(help.error(), base::ErrHelp()));
}

TEST(CommandsTest, ExitCodesAndSubcommandUsage) {
  CapturedIO c;
  int usage_calls = 0;
  auto usage = [&] { usage_calls++; };
  // No error means status 0 without the usage; a help error, even a wrapped one, also gives 0 but
  // runs the usage once. A null usage is accepted. Nothing has been written to either stream up to
  // the "boom" error, which gives status 1, is printed, and leaves the count at 1.
  EXPECT_EQ(commandExitCode({}, usage, c.io()), 0);
  EXPECT_EQ(commandExitCode(base::Errorf("sub: %w", base::ErrHelp()), usage, c.io()), 0);
  EXPECT_EQ(usage_calls, 1);
  EXPECT_EQ(commandExitCode(base::ErrHelp(), nullptr, c.io()), 0);
  EXPECT_EQ(c.out() + c.err(), "");
  EXPECT_EQ(commandExitCode(base::Error::New("boom"), usage, c.io()), 1);
  EXPECT_EQ(c.err(), "✗ boom\n");
  EXPECT_EQ(usage_calls, 1);

  // A subcommand with no flags prints its line alone; with flags, the
  // listing follows. A -h passed to the group's usage prints both.
  base::FlagSet none("list");
  CapturedIO bare;
  // subcommandUsage returns a function that can serve as a flag set's usage; the trailing
  // parentheses call it at once.
  subcommandUsage(none, "Usage: zarnu-tools relationships list <tolq-path> [--json]", bare.io())();
  EXPECT_EQ(bare.out(), "Usage: zarnu-tools relationships list <tolq-path> [--json]\n");

  base::FlagSet fs("list");
  bool json = false;
  fs.Bool("json", &json, false, "Output JSON");
  CapturedIO listed;
  fs.SetUsage(subcommandUsage(fs, "Usage: zarnu-tools relationships list <tolq-path> [--json]", listed.io()));
  // The -h after the positional makes the flag set print its own usage first; the group usage
  // follows when commandExitCode handles the returned error. The expected text below fixes that
  // order.
  base::Result<std::vector<std::string>> got = parseInterspersed(fs, {"x.tolq", "-h"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(commandExitCode(
                got.error(), [&] { writeLine(*listed.io().out, "group usage"); }, listed.io()),
            0);
  EXPECT_EQ(listed.out(),
            "Usage: zarnu-tools relationships list <tolq-path> [--json]\n\nOptions:\n  -json\n    \tOutput JSON\n"
            "group usage\n");
}

TEST(TablesTest, FilledAtStart) {
  // Main does this before it calls run; here it has to come before the lookups.
  initProcessTables();
  EXPECT_EQ(graphIngestWaitError().message(), "graph ingest did not finish within 60s");
  // The wait error must still be recognised after a caller has wrapped it with more context.
  EXPECT_TRUE(base::Is(base::Errorf("graph ingest: %w", graphIngestWaitError()), graphIngestWaitError()));
  // Two workflows share the "audio" domain. An unknown name, which includes one in another letter
  // case, gives an empty string and not an error.
  EXPECT_EQ(staleDomainForWorkflow("mark-analysis-stale"), "analysis");
  EXPECT_EQ(staleDomainForWorkflow("generate-audition"), "audio");
  EXPECT_EQ(staleDomainForWorkflow("reassemble-audio"), "audio");
  EXPECT_EQ(staleDomainForWorkflow("Reassemble-Audio"), "");
}

}  // namespace
}  // namespace tools::cmd
