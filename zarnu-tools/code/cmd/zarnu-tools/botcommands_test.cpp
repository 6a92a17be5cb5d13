// binding and query-analysis through the built program, over a package
// imported from the sample screenplay with hand-written analysis documents:
// one character analysis whose prompt names another character (mis-bound)
// and one that names nobody in the story (stale).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/child.h"
#include "base/context.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/cmd/zarnu-tools/child_testing.h"

namespace tools::cmd {
namespace {

using Outcome = ChildOutcome;

// The binary goes in front of the arguments, and the prompt directory is set on every run. A test
// that needs it absent has to start the child itself.
Outcome runIn(const std::string& dir, const std::string& home, std::vector<std::string> args) {
  args.insert(args.begin(), ZARNU_TOOLS_BINARY);
  return runProgram(args, dir,
                    {{"HOME", home},
                     {"ZARNU_HOME", ""},
                     {"NO_COLOR", "1"},
                     {"ZARNU_PROMPTS_DIR", std::string(ZARNU_SOURCE_DIR) + "/zarnu-tools/code/src/bot/prompts/tree"}});
}

// Just the two members of character.json that the set-up needs: the id to place a document, the
// name to put in its prompt.
struct characterDoc {
  std::string id;
  std::string name;
};

// Creates the parent folders first, as an ofstream does not. The temporary stream closes within
// the statement, so a child started next sees the full text.
void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// The "Character: " line of the prompt is the evidence that binding compares with the cast.
// Marshal turns the line breaks and any quotes in the name into valid JSON. "mood" comes before
// "user_prompt", the order QueryAnalysis expects back.
std::string characterAnalysis(const std::string& name) {
  std::string prompt = "## Character Context\n\nCharacter: " + name + "\n\n---\n\n## Analysis Instructions";
  return "{\"mood\": \"wary\", \"user_prompt\": " + *jsonx::Marshal(prompt) + "}";
}

// One imported package shared by the tests of this file.
class BotCommandsTest : public testing::Test {
 protected:
  // Built once. The tests write no documents of their own into this package, so they can run in
  // any order.
  static void SetUpTestSuite() {
    tmp_ = new base::ScopedTempDir();
    home_ = tmp_->path() + "/home";
    work_ = tmp_->path() + "/work";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(work_ + "/sub");
    pkg_ = work_ + "/k.tolq";
    Outcome imported = runIn(work_, home_,
                             {"parser", "parse", "--output", pkg_,
                              std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain"});
    ASSERT_EQ(imported.code, 0) << imported.err;
    std::vector<characterDoc> cast;
    for (const auto& entry : std::filesystem::directory_iterator(pkg_ + "/story/character")) {
      // Only folders hold a character; a plain file at this level is passed over.
      if (!entry.is_directory()) continue;
      std::ifstream in(entry.path() / "character.json");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::map<std::string, jsonx::RawValue> members;
      ASSERT_FALSE(jsonx::Unmarshal(text, &members)) << text;
      characterDoc c;
      ASSERT_FALSE(jsonx::Unmarshal(members["id"].text, &c.id));
      ASSERT_FALSE(jsonx::Unmarshal(members["name"].text, &c.name));
      cast.push_back(c);
    }
    // directory_iterator gives no fixed order, so sorting by id decides which character takes
    // which part.
    std::sort(cast.begin(), cast.end(), [](const characterDoc& a, const characterDoc& b) { return a.id < b.id; });
    // Three different characters are needed: one mis-bound, one it points to and one stale. Fatal,
    // as the indexes below rely on it.
    ASSERT_GE(cast.size(), 3u);
    misbound_ = cast[0].id;
    target_ = cast[1].id;
    stale_ = cast[2].id;
    // Stored under the first character's id while its prompt names the second, so binding should
    // report misbound_ -> target_. The second gets no document and stays unanalyzed.
    writeFile(pkg_ + "/analysis/character/" + misbound_ + "/character.json", characterAnalysis(cast[1].name));
    // This name must match nobody in the cast; otherwise the verdict would be mis-bound instead of
    // stale.
    writeFile(pkg_ + "/analysis/character/" + stale_ + "/character.json", characterAnalysis("NOBODY AT ALL"));
  }
  static void TearDownTestSuite() { delete tmp_; }

  // An empty dir stands for work_, the usual working directory.
  static Outcome bot(std::vector<std::string> args, const std::string& dir = "") {
    args.insert(args.begin(), "bot");
    return runIn(dir.empty() ? work_ : dir, home_, args);
  }

  static base::ScopedTempDir* tmp_;
  // misbound_, target_ and stale_ hold ids, not names, as both the reports and the query arguments
  // use ids.
  static std::string home_, work_, pkg_, misbound_, target_, stale_;
};

base::ScopedTempDir* BotCommandsTest::tmp_ = nullptr;
std::string BotCommandsTest::home_, BotCommandsTest::work_, BotCommandsTest::pkg_, BotCommandsTest::misbound_,
    BotCommandsTest::target_, BotCommandsTest::stale_;

// The message without its "! " mark and newline. It goes with exit code 2, for a scan that
// finished and found something; a command that could not do its work exits with 1.
const std::string kFailOn =
    "handleBotCommandWithHandler: binding: 1 package(s) scanned, binding: one or more "
    "entities matched --fail-on";

TEST_F(BotCommandsTest, BindingVerdictsAndStatus) {
  // The command name is capitalised and --state takes a comma-separated list; both have to be
  // accepted.
  Outcome o = bot({"Binding", "--state", "mis-bound,stale", pkg_});
  // No --fail-on is given, so it is the default that trips on these entities.
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "! " + kFailOn + "\n");
  EXPECT_EQ(o.out.rfind("\n" + pkg_ + "\n  ", 0), 0u) << o.out;
  EXPECT_NE(o.out.find("\n  MIS-BOUND  character  " + misbound_ + " -> " + target_ + "\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("(embedded-prompt, heuristic confidence)\n"), std::string::npos);
  EXPECT_NE(o.out.find("  STALE      character  " + stale_ +
                       " recorded evidence no longer matches this ID, and matches no entity currently in the "
                       "package\n"),
            std::string::npos)
      << o.out;
  // --state hides rows but not totals: no unanalyzed character is listed here, yet the summary
  // checked next still counts them.
  EXPECT_EQ(o.out.find("unanalyzed character"), std::string::npos) << "filtered out";
  // The search ends before the unanalyzed count, which depends on the size of the cast.
  EXPECT_NE(o.out.find("\n1 package(s) scanned, 0 unreadable\n  stale        1\n  mis-bound    1\n  unanalyzed   "),
            std::string::npos)
      << o.out;

  // An empty value is not passed on by the front end: the default holds.
  EXPECT_EQ(bot({"binding", "--fail-on", "", pkg_}).code, 2);
  // The same package with the same verdicts now exits with 0, so "none" changes the exit code
  // alone.
  EXPECT_EQ(bot({"binding", "--fail-on", "none", pkg_}).code, 0);
  Outcome stale = bot({"binding", "--fail-on", "STALE", pkg_});
  EXPECT_EQ(stale.code, 2);
  Outcome none = bot({"binding", "--state", "orphaned", "--json", pkg_});
  // No entity is orphaned, yet the code is 2: --fail-on judges all entities, not just those that
  // --state lets through.
  EXPECT_EQ(none.code, 2);
  // The brace right after "unreadable" shows that the package entry carries no list of entities
  // when the filter leaves none.
  EXPECT_NE(none.out.find("\"path\": \"" + pkg_ + "\",\n      \"unreadable\": false\n    }"), std::string::npos)
      << none.out;
  EXPECT_NE(none.out.find("\"mis-bound\": 1,\n    \"stale\": 1,\n    \"unanalyzed\": "), std::string::npos) << none.out;
}

TEST_F(BotCommandsTest, BindingPackagesAndRefusals) {
  base::ScopedTempDir dir;
  const std::string root = dir.path();
  // The .tolq ending alone makes a folder count as a package; with nothing inside, it is found and
  // then reported as unreadable.
  std::filesystem::create_directories(root + "/a.tolq");
  std::filesystem::create_directories(root + "/b.tolq");
  std::filesystem::create_directories(root + "/nested/c.tolq");
  writeFile(root + "/file.txt", "x");
  // Three unreadable packages (empty folders), found with --recursive.
  Outcome flat = bot({"binding", "--fail-on", "none", root});
  EXPECT_EQ(flat.code, 0) << flat.err;
  // Without --recursive only the folder's direct children are looked at, so nested/c.tolq is not
  // counted.
  EXPECT_NE(flat.out.find("2 package(s) scanned, 2 unreadable"), std::string::npos) << flat.out;
  Outcome deep = bot({"binding", "--recursive", "--fail-on", "none", root, root + "/a.tolq/"});
  // a.tolq is reached twice, through root and by its own path with a trailing slash, but counted
  // once: 3, not 4.
  EXPECT_NE(deep.out.find("3 package(s) scanned, 3 unreadable"), std::string::npos) << deep.out;
  EXPECT_LT(deep.out.find(root + "/a.tolq\n"), deep.out.find(root + "/nested/c.tolq\n"));
  Outcome unreadable = bot({"binding", root + "/a.tolq"});
  // An unreadable package trips the default --fail-on just as a bad verdict does.
  EXPECT_EQ(unreadable.code, 2);
  EXPECT_EQ(unreadable.err, "! " + kFailOn + "\n");
  EXPECT_NE(unreadable.out.find("  UNREADABLE — "), std::string::npos) << unreadable.out;
  Outcome file = bot({"binding", root + "/file.txt"});
  // A path that is not a folder stops the command before any scan, hence 1 and not 2.
  EXPECT_EQ(file.code, 1);
  EXPECT_EQ(file.err, "✗ handleBotCommandWithHandler: failed to resolve tolq paths: resolveTOLQPaths: " + root +
                          "/file.txt is not a directory\n");
  std::filesystem::create_directories(root + "/empty");
  Outcome empty = bot({"binding", root + "/empty"});
  // Finding no package is an error, not a report of zero packages.
  EXPECT_EQ(empty.err, "✗ handleBotCommandWithHandler: no .tolq packages found under the given paths\n");
}

// The binding command needs no prompt directory, unlike the guarded routes.
TEST_F(BotCommandsTest, BindingRunsWithoutPromptDirectory) {
  base::ScopedTempDir dir;
  const std::string bin = dir.path() + "/zarnu-tools";
  // The copy stands alone in an empty folder, so no prompt tree lies beside the binary.
  std::filesystem::copy_file(ZARNU_TOOLS_BINARY, bin);
  base::ChildSpec spec;
  spec.argv = {bin, "bot", "binding", "--fail-on", "none", pkg_};
  // Names no ZARNU_PROMPTS_DIR. runIn always sets it, which is why the child is started directly
  // here.
  spec.env = std::vector<std::string>{"HOME=" + dir.path(), "PATH=/usr/bin:/bin"};
  spec.dir = dir.path();
  spec.keep_stderr = true;
  base::ChildRun run;
  (void)base::RunChild(base::Background(), spec, &run);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("MIS-BOUND"), std::string::npos);
}

TEST_F(BotCommandsTest, QueryAnalysis) {
  Outcome raw = bot({"query-analysis", pkg_, "character", misbound_, "--json"});
  EXPECT_EQ(raw.code, 0) << raw.err;
  // The doubled backslashes stand for the two characters \n, as the output is JSON text with its
  // line breaks still escaped.
  const std::string prompt = "## Character Context\\n\\nCharacter: ";
  // The stored document has a space after each colon and this output has none, so --json writes it
  // anew in compact form with the members in the same order. Fatal, since back() below needs a
  // non-empty string.
  ASSERT_EQ(raw.out.rfind("{\"mood\":\"wary\",\"user_prompt\":\"" + prompt, 0), 0u) << raw.out;
  EXPECT_EQ(raw.out.back(), '\n');
  // The alias, a file of the package standing for it, and the indented form.
  Outcome pretty = bot({"query", pkg_ + "/info.json", "character", misbound_});
  EXPECT_EQ(pretty.code, 0) << pretty.err;
  // Without --json the same document comes out indented by two spaces. The path named info.json
  // inside the package, not the package itself.
  EXPECT_EQ(pretty.out.rfind("{\n  \"mood\": \"wary\",\n  \"user_prompt\": \"" + prompt, 0), 0u) << pretty.out;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // In order: an id without an analysis, an unknown entity type, a missing id, a flag this command
  // lacks and a provider it does not support. The exact texts of the last two also show that the
  // key on the command line is not repeated in the error.
  const Case cases[] = {
      {{"query-analysis", pkg_, "character", "character_01AAAAAAAAAAAAAAAAAAAAAAAA"},
       "✗ handleBotCommandWithHandler: no analysis found for character/character_01AAAAAAAAAAAAAAAAAAAAAAAA\n"},
      {{"query-analysis", pkg_, "object", "x"}, "✗ handleBotCommandWithHandler: invalid entity type: object\n"},
      {{"query-analysis", pkg_, "scene"},
       "✗ handleBotCommandWithHandler: screenplay path, entity type, and entity ID required\n"},
      {{"query-analysis", "--workers", "4", "--api-key", "sk-KEY-2", pkg_, "scene", "x"},
       "✗ handleBotCommandWithHandler: failed to parse flags: flag provided but not defined: -workers\n"},
      {{"query-analysis", "--provider", "openai-codex", "--api-key", "sk-KEY-2", pkg_, "scene", "x"},
       "✗ handleBotCommandWithHandler: createQueryAnalysisCommand: provider initialization failed: unsupported "
       "provider type: openai-codex\n"},
  };
  for (const Case& c : cases) {
    Outcome o = bot(c.args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    // Budget notices may share the error stream, so they are taken out before the exact
    // comparison.
    EXPECT_EQ(WithoutBudgetNotices(o.err), c.err);
  }
  // The terminal UI's command line, with the error stream read as well.
  Outcome tui = bot({"query-analysis", pkg_, "character", stale_, "--json"});
  // The stale document is still served: the query goes by id and does not judge whether the
  // analysis belongs to the character.
  EXPECT_EQ(tui.code, 0);
  // A caller reading both streams together would find any stray line mixed into the JSON.
  EXPECT_EQ(WithoutBudgetNotices(tui.err), "");
}

}  // namespace
}  // namespace tools::cmd
