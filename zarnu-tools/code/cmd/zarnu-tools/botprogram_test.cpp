// The bot front end as the daemon and the terminal UI meet it: the built
// program run as a child, its status, standard output and error stream.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/child.h"
#include "base/context.h"
#include "base/tempdir_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/child_testing.h"

namespace tools::cmd {
namespace {

using Outcome = ChildOutcome;

// The prompts of the source tree, used unless a test changes env before it runs the program.
const std::string kPromptTree = std::string(ZARNU_SOURCE_DIR) + "/zarnu-tools/code/src/bot/prompts/tree";

// A scratch home and working directory, and the prompt tree as the prompt
// directory unless a test says otherwise.
struct Scratch {
  // Must stay the first member: home and work are built from its path, and members are initialised
  // in the order of their declaration.
  base::ScopedTempDir tmp;
  std::string home = tmp.path() + "/home";
  std::string work = tmp.path() + "/work";
  // Open to the tests, which may change it between runs; each run reads it anew.
  std::map<std::string, std::string> env;
  Scratch() {
    ::mkdir(home.c_str(), 0755);
    ::mkdir(work.c_str(), 0755);
    env = {{"HOME", home}, {"ZARNU_HOME", ""}, {"ZARNU_PROMPTS_DIR", kPromptTree}, {"NO_COLOR", "1"}};
  }
  // Takes what follows "bot" on the command line. The call is const, but the child may still leave
  // files in home and work for later calls on the same Scratch.
  Outcome bot(std::vector<std::string> args) const {
    args.insert(args.begin(), {ZARNU_TOOLS_BINARY, "bot"});
    return runProgram(args, work, env);
  }
};

// Runs in a Scratch of its own, so a broken config or other file in the caller's folder cannot
// affect the text. Status and error stream are dropped.
std::string helpOf(const std::string& name) {
  Scratch s;
  return s.bot({name, "--help"}).out;
}

TEST(BotProgramTest, HelpAndUsage) {
  Scratch s;
  // A trap in the working folder: a command that loads the provider config must complain about it.
  std::ofstream(s.work + "/provider-config.json") << "{not json";
  // Taken from the program and then used as the expected value. This test is about which command
  // lines lead to help; the wording is checked only by its first line.
  const std::string usage = s.bot({"help"}).out;
  ASSERT_EQ(usage.rfind("zarnu-tools bot - AI-Powered Screenplay Analysis\n", 0), 0u);
  const std::string scene_help = helpOf("analyze-scene");
  ASSERT_NE(scene_help.find("analyze-scene - Analyze Scene Dynamics"), std::string::npos);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  // With no arguments the usage is printed as for help, but the status is 1. After a subcommand, a
  // help word is found in second place or after the positional arguments, and the subcommand's
  // name may be in mixed case.
  const Case cases[] = {
      {{}, 1, usage},
      {{"help"}, 0, usage},
      {{"-h"}, 0, usage},
      {{"-help"}, 0, usage},
      {{"--help"}, 0, usage},
      {{"analyze-scene", "--help"}, 0, scene_help},
      {{"analyze-scene", "pkg", "-h"}, 0, scene_help},
      {{"Analyze-Scene", "help"}, 0, scene_help},
      {{"analyze-scene", "pkg", "scene_1", "-help"}, 0, scene_help},
  };
  for (const Case& c : cases) {
    std::string line;
    // Builds a label such as [analyze-scene][pkg][-h], so a failure names its case and an empty
    // command line is still distinct from an empty argument.
    for (const std::string& a : c.args) line += "[" + a + "]";
    Outcome o = s.bot(c.args);
    EXPECT_EQ(o.code, c.code) << line;
    EXPECT_EQ(o.out, c.out) << line;
    // The invalid provider-config.json is never read for help.
    EXPECT_EQ(o.err, "") << line;
  }
  // The counterpart: an ordinary run does meet the broken file. Without this, the empty error
  // streams above could also mean that the file was never looked for in this folder.
  Outcome run = s.bot({"suggest", "pkg"});
  EXPECT_NE(run.err.find("failed to load provider config"), std::string::npos) << run.err;
}

TEST(BotProgramTest, RefusedCommandLines) {
  Scratch s;
  const std::string prefix = "handleBotCommandWithHandler: parseBotArgs: parseBotPositionalAndFlags: ";
  // A parse error is reported twice, first by the parser and then with the handler's prefix in
  // front. Both lines are compared in full, so a change in either shows.
  auto twice = [&](const std::string& text) {
    return "✗ parseBotArgs: parseBotPositionalAndFlags: " + text + "\n✗ " + prefix + text + "\n";
  };
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // "help:<name>" for that subcommand's help
    std::string err;
  };
  // In the third case --scene-id already supplies the identifier, so S after pkg is one too many;
  // without the flag, a package and an identifier are accepted. Values must follow their flag as a
  // separate argument, which is why --provider=openai counts as an unknown flag. Parse errors also
  // print the help to standard output, whereas an invalid timeout prints none and has a different
  // second prefix.
  const Case cases[] = {
      {{"suggest", "pkg"}, 1, "", "✗ unknown command: suggest\n"},
      {{"suggest", "pkg", "--prompt", "a scene"},
       1,
       "Unknown command: suggest\n\nUse 'zarnu-tools bot help' to see all available commands.\n",
       twice("unknown flag: --prompt")},
      {{"analyze-scene", "--scene-id", "T", "pkg", "S"},
       1,
       "help:analyze-scene",
       twice("too many positional arguments")},
      {{"analyze-scene", "--provider=openai", "pkg"},
       1,
       "help:analyze-scene",
       twice("unknown flag: --provider=openai")},
      {{"analyze-scene", "pkg", "--model"}, 1, "help:analyze-scene", twice("flag --model requires a value")},
      {{"query-analysis", "--recursive", "pkg", "scene", "id"},
       1,
       "help:query-analysis",
       twice("unknown flag: --recursive")},
      {{"analyze-scene", "--call-timeout", "0", "pkg"},
       1,
       "",
       "✗ invalid --call-timeout value \"0\": must be positive\n"
       "✗ HandleBotCommand: invalid --call-timeout value \"0\": must be positive\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += "[" + a + "]";
    Outcome o = s.bot(c.args);
    EXPECT_EQ(o.code, c.code) << line;
    // "help:analyze-scene" is cut after its 5-character mark and replaced by the text the program
    // prints for that name; other values are compared as they are.
    EXPECT_EQ(o.out, c.out.rfind("help:", 0) == 0 ? helpOf(c.out.substr(5)) : c.out) << line;
    EXPECT_EQ(o.err, c.err) << line;
  }
  Outcome bad = s.bot({"analyze-scene", "--call-timeout", "x", "pkg"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("✗ HandleBotCommand: invalid --call-timeout value \"x\": want a duration such as 30m, "
                         "10m or 90s"),
            std::string::npos)
      << bad.err;
  // Under a second: a warning, and the run goes on.
  Outcome quick = s.bot({"suggest", "--call-timeout", "500ms", "pkg"});
  EXPECT_NE(quick.err.find("call timeout is under one second"), std::string::npos) << quick.err;
  EXPECT_NE(quick.err.find("call_timeout=500ms"), std::string::npos) << quick.err;
  EXPECT_NE(quick.err.find("✗ unknown command: suggest"), std::string::npos) << quick.err;
}

TEST(BotProgramTest, CharacterDetectionAfterItsChecks) {
  Scratch s;
  // "pkg" is given but detection still reports the path as missing. With --json this is a result:
  // status 0, an object on standard output and no final newline. Without it the same condition is
  // an error with status 1.
  Outcome json = s.bot({"detect-characters", "--json", "pkg"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, "{\n  \"error\": \"Screenplay path not provided\"\n}");
  Outcome text = s.bot({"detect-characters", "pkg"});
  EXPECT_EQ(text.code, 1);
  EXPECT_EQ(WithoutBudgetNotices(text.err),
            "✗ handleBotCommandWithHandler: character detection requires screenplay path\n");
  // The provider error replaces the one about the path, so the provider check comes first. The
  // comparison is of the whole stream, which also shows that the key is not printed.
  Outcome codex = s.bot({"detect-characters", "--provider", "openai-codex", "--api-key", "sk-KEY-1", "pkg"});
  EXPECT_EQ(codex.code, 1);
  EXPECT_EQ(codex.err,
            "✗ handleBotCommandWithHandler: createCharacterDetectionCommand: provider initialization failed: "
            "unsupported provider type: openai-codex\n");
}

// The guarded check creates its ollama provider without touching the
// network: it passes in a namespace that has no network at all.
TEST(BotProgramTest, GuardedCheckNeedsNoNetwork) {
  Scratch s;
  std::vector<std::string> argv = {"unshare", "-rn", ZARNU_TOOLS_BINARY, "bot", "detect-characters", "--json", "pkg"};
  // Creating a user and network namespace needs the kernel's permission, which containers often
  // withhold. Trying it with "true" first separates that refusal from a failure of the program,
  // and the test is skipped instead of failing.
  Outcome probe = runProgram({"unshare", "-rn", "true"}, s.work, s.env);
  if (probe.code != 0) GTEST_SKIP() << "unshare -rn is refused here: " << probe.err;
  Outcome o = runProgram(argv, s.work, s.env);
  EXPECT_EQ(o.code, 0) << o.err;
  // The same result as with a network, so creating the provider made no connection that had to
  // succeed.
  EXPECT_EQ(o.out, "{\n  \"error\": \"Screenplay path not provided\"\n}");
}

// The first identifier, in byte order, of a package's story folder of kind
// ("scene", ...).
std::string firstID(const std::string& pkg, const std::string& kind) {
  std::vector<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator(pkg + "/story/" + kind)) ids.push_back(e.path().filename());
  std::sort(ids.begin(), ids.end());
  // ASSERT cannot be used in a function that returns a value, so an empty folder is recorded as a
  // failure and "" returned, without touching ids[0].
  EXPECT_FALSE(ids.empty()) << kind;
  return ids.empty() ? "" : ids[0];
}

// A copy of the program installed far from any prompt directory, on a fresh
// home: the seven guarded commands pass their prompt check on the embedded
// prompts, which the commands read too, and run with the mock provider.
// Journeys fail only where the mock's answers miss the summary's fields. A
// prompt directory that ZARNU_PROMPTS_DIR names, or one the search finds,
// is still the one checked.
TEST(BotProgramTest, AnInstalledCopyChecksTheEmbeddedPrompts) {
  Scratch s;
  const std::string bin = s.tmp.path() + "/bin";
  ::mkdir(bin.c_str(), 0755);
  std::filesystem::copy_file(ZARNU_TOOLS_BINARY, bin + "/zarnu-tools");
  // Scratch points this variable at the source tree, which would hide the embedded prompts;
  // emptied, it lets the program search for itself. Emptying XDG_CACHE_HOME puts the cache under
  // the scratch home, where it is looked for below.
  s.env["ZARNU_PROMPTS_DIR"] = "";
  s.env["XDG_CACHE_HOME"] = "";
  // Holds the Scratch by reference, so the changes made to env further down apply to the runs that
  // follow them.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {bin + "/zarnu-tools", "bot"});
    return runProgram(args, s.work, s.env);
  };
  const std::string pkg = s.work + "/k.tolq";
  // The smallest script that gives each kind of entity asked for below: one scene, its location
  // and two speaking characters.
  std::ofstream(s.work + "/k.fountain") << "INT. KITCHEN - NIGHT\n\nThe kettle sings.\n\nANNA\nTea?\n\nBOB\nAlways.\n";
  Outcome imported =
      runProgram({bin + "/zarnu-tools", "parser", "parse", "--output", pkg, "k.fountain"}, s.work, s.env);
  ASSERT_EQ(imported.code, 0) << imported.err;
  const std::string scene = firstID(pkg, "scene");
  const std::string location = firstID(pkg, "location");
  const std::string character = firstID(pkg, "character");

  struct Case {
    std::vector<std::string> args;
    std::string out;  // a part of the standard output
    std::string err;  // a part of the error stream
  };
  // The order counts: query-analysis reads back the scene analysis saved by the first case. An
  // empty expected part is found in any string, so it leaves that stream unchecked.
  const Case cases[] = {
      {{"analyze-scene", "--json", "--provider", "mock", pkg, scene}, "\"run_id\": ", ""},
      {{"analyze-character", "--json", "--provider", "mock", pkg, character}, "\"run_id\": ", ""},
      {{"analyze-location", "--json", "--provider", "mock", pkg, location}, "\"run_id\": ", ""},
      {{"detect-characters", "--json", "--provider", "mock", pkg}, "\"error\": \"Screenplay path not provided\"", ""},
      {{"query-analysis", "--json", "--provider", "mock", pkg, "scene", scene}, "\"_provenance\":", ""},
      {{"analyze-character-journey", "--json", "--provider", "mock", pkg},
       "",
       "chunk-summary response missing required field(s)"},
      {{"synthesize-relationships", "--json", "--provider", "mock", pkg}, "", "Relationship synthesis complete: "},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.args);
    // The journey case also ends with status 0, though its error stream reports the missing
    // fields.
    EXPECT_EQ(o.code, 0) << c.args[0] << ": " << o.err;
    EXPECT_NE(o.out.find(c.out), std::string::npos) << c.args[0] << ": " << o.out;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << c.args[0] << ": " << o.err;
    EXPECT_EQ(o.err.find("prompt registry"), std::string::npos) << c.args[0] << ": " << o.err;
  }
  // The search would find this folder, so it must be absent for the runs above to have tested the
  // embedded prompts.
  EXPECT_FALSE(std::filesystem::exists(s.home + "/.zarnu/prompts"));
  EXPECT_TRUE(std::filesystem::exists(s.home + "/.cache/zarnu-tools")) << "the embedded prompts are written there";

  // A prompt directory named or found is checked as it stands.
  const std::string none = s.tmp.path() + "/none";
  // "none" is never created while "empty" is, which leads to two different errors: the path is
  // missing, or it exists without a registry.json.
  const std::string empty = s.tmp.path() + "/empty";
  const std::string found = s.home + "/.zarnu/prompts";
  ::mkdir(empty.c_str(), 0755);
  const std::string failed =
      "✗ handleBotCommandWithHandler: createCharacterDetectionCommand: prompt registry "
      "initialization failed at ";
  const std::string unread = ": NewFileSystemPromptRegistry: failed to read registry metadata: open ";
  // An empty err means that the folder passes; the expected status is derived from it. The last
  // row shows that a complete tree in the same variable is accepted.
  const struct {
    std::string env;
    std::string err;
  } folders[] = {
      {none, failed + none + ": registry path does not exist: " + none + "\n"},
      {empty, failed + empty + ": failed to load registry from " + empty + unread + empty +
                  "/registry.json: no such file or directory\n"},
      {kPromptTree, ""},
  };
  for (const auto& f : folders) {
    s.env["ZARNU_PROMPTS_DIR"] = f.env;
    Outcome o = run({"detect-characters", "--json", pkg});
    EXPECT_EQ(o.code, f.err.empty() ? 0 : 1) << f.env;
    EXPECT_EQ(WithoutBudgetNotices(o.err), f.err) << f.env;
  }
  s.env["ZARNU_PROMPTS_DIR"] = "";
  // Created only now, because its mere existence changes the result: the search stops at this
  // folder although it is empty, and does not fall back to the embedded prompts that served the
  // earlier runs.
  ASSERT_TRUE(std::filesystem::create_directories(found));
  Outcome o = run({"detect-characters", "--json", pkg});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(WithoutBudgetNotices(o.err), failed + found + ": failed to load registry from " + found + unread + found +
                                             "/registry.json: no such file or directory\n");
}

TEST(BotProgramTest, KeysAreNeverEchoed) {
  Scratch s;
  // The joined form is the delicate one: an unknown flag is normally quoted whole, as with
  // --provider=openai above, and here that would print the key. It is tried before and after the
  // package, and the other cases cover a surplus argument and a refused provider.
  const std::vector<std::vector<std::string>> lines = {
      {"analyze-scene", "--api-key", "sk-KEY-1", "pkg", "a", "b"},
      {"analyze-scene", "--api-key=sk-KEY-1", "pkg"},
      {"analyze-scene", "pkg", "--api-key=sk-KEY-1"},
      {"detect-characters", "--provider", "openai-codex", "--api-key", "sk-KEY-1", "pkg"},
      {"detect-characters", "--provider", "openai-codex", "--api-key=sk-KEY-1", "pkg"},
  };
  for (const auto& args : lines) {
    Outcome o = s.bot(args);
    EXPECT_EQ(o.code, 1) << args[1];
    EXPECT_EQ(o.err.find("sk-KEY-1"), std::string::npos) << o.err;
  }
}

}  // namespace
}  // namespace tools::cmd
