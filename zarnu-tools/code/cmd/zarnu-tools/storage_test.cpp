// The storage group through the built program, with a scratch custody
// store, and the Git plane URL rules.
#include "zarnu-tools/code/cmd/zarnu-tools/storage.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/cmd/zarnu-tools/hosted_settings.h"
#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"

namespace tools::cmd {
namespace {

// Compared whole with standard output, so any rewording of the program's help, even its last line
// feed, must be made here too.
const std::string kHelp =
    "zarnu-tools storage — Zarnu Storage credential management\n"
    "\n"
    "Subcommands:\n"
    "  login    Store the Zarnu Storage key in the custody store (account zarnu-storage)\n"
    "  status   Show whether the zarnu-storage credential is stored\n"
    "  logout   Remove the zarnu-storage credential from the custody store\n"
    "\n"
    "Run 'zarnu-tools storage <subcommand> --help' for per-command flags.\n";

// Taken from the settings constant, so a change of the built-in endpoint needs no edit here; a
// std::string, so that + joins it with the literals.
const std::string kDefault(kStorageDefaultEndpoint);

// Each row gives the words after "storage", the exit code, standard output and standard error. The
// same help serves both outcomes: asked for, it exits 0; after no word or an unknown one it exits
// 1, and only the unknown word adds a line on standard error. "-help" with one dash counts as
// unknown.
TEST(StorageGroupTest, HelpWords) {
  Scratch s;
  ExpectRuns(s, {"storage"},
             {
                 {{}, 1, kHelp, ""},
                 {{"help"}, 0, kHelp, ""},
                 {{"-h"}, 0, kHelp, ""},
                 {{"--help"}, 0, kHelp, ""},
                 {{"-help"}, 1, kHelp, "unknown storage subcommand: -help\n"},
                 {{"frobnicate"}, 1, kHelp, "unknown storage subcommand: frobnicate\n"},
             });
  ChildOutcome help = s.Tool({"storage", "login", "--help"});
  EXPECT_EQ(help.code, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test: options listed
  // after -actor may change without failing it.
  EXPECT_EQ(help.out.rfind("Usage: zarnu-tools storage login [options]\n\nOptions:\n  -actor string\n", 0), 0u)
      << help.out;
  // A bad flag, unlike an unknown subcommand, must leave standard error empty; the usage on
  // standard output and the exit code are the whole report.
  ChildOutcome bad = s.Tool({"storage", "login", "--bogus"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out.rfind("Usage: zarnu-tools storage login [options]\n", 0), 0u);
  EXPECT_EQ(bad.err, "");
}

// One scratch store runs through the whole test and each step builds on the one before: empty,
// actor_1 stored, a second login refused, actor_2 forced in, then "a", then removed. Moving a step
// changes what the later ones should print.
TEST(StorageGroupTest, LoginStatusLogout) {
  Scratch s;
  const std::string custody = s.InstallDefinitions();
  EXPECT_EQ(s.Tool({"storage", "status"}).out,
            "not configured (no zarnu-storage credential in the custody store)\n"
            "run 'zarnu-tools storage login' to set one\n");
  // Logging out with nothing stored is a success, and the surplus word does not turn it into an
  // error.
  ChildOutcome nothing = s.Tool({"storage", "logout", "extra"});
  EXPECT_EQ(nothing.code, 0);
  EXPECT_EQ(nothing.out, "nothing to do (no zarnu-storage credential in the custody store)\n");

  ChildOutcome login = s.Tool({"storage", "login", "--actor", "actor_1", "--key", "key-one"});
  ASSERT_EQ(login.code, 0) << login.err;
  EXPECT_EQ(login.out, "✓ stored the zarnu-storage credential in the custody store\n  endpoint: " + kDefault +
                           "\n  actor_id: actor_1\n");
  EXPECT_EQ(login.err, "");
  const std::string stored = ReadFile(custody);
  EXPECT_NE(stored.find("\"zarnu-storage\""), std::string::npos);
  EXPECT_NE(stored.find("\"actor_1\""), std::string::npos) << stored;

  ChildOutcome again = s.Tool({"storage", "login", "--actor", "actor_2", "--key", "key-two"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "a zarnu-storage credential is already stored; pass --force to overwrite\n");

  // The prompts, with the values read from standard input and trimmed; the
  // endpoint flag is only noted.
  s.env()["ZARNU_STORAGE_ENDPOINT"] = " http://127.0.0.1:9/ ";
  ChildOutcome forced = s.ToolWithInput({"storage", "login", "--force", "--endpoint", "https://elsewhere.example/"},
                                        "  actor_2 \nkey-two\n");
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(forced.out,
            "actor_id: api_key (input visible): ✓ stored the zarnu-storage credential in the custody store\n"
            "  endpoint: http://127.0.0.1:9\n  actor_id: actor_2\n");
  EXPECT_EQ(forced.err,
            "note: --endpoint is not persisted; export ZARNU_STORAGE_ENDPOINT=https://elsewhere.example instead\n");
  EXPECT_EQ(s.Tool({"storage", "status"}).out,
            "configured: custody store (account zarnu-storage)\n  endpoint: http://127.0.0.1:9\n  actor_id: actor_2\n");
  ChildOutcome builtin =
      s.Tool({"storage", "login", "--force", "--actor", "a", "--key", "k", "--endpoint", kDefault + "/"});
  ASSERT_EQ(builtin.code, 0) << builtin.err;
  EXPECT_EQ(builtin.err, "");
  // "key-" is the common start of key-one and key-two; the "api_key" of the prompt does not match,
  // as no hyphen follows it.
  for (const ChildOutcome& o : {login, forced, builtin}) {
    EXPECT_EQ(o.out.find("key-"), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find("key-"), std::string::npos) << o.err;
  }

  ChildOutcome out = s.Tool({"storage", "logout"});
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.out, "✓ removed the zarnu-storage credential from the custody store\n");
  EXPECT_EQ(s.Tool({"storage", "status"}).out.rfind("not configured", 0), 0u);
}

TEST(StorageGroupTest, MissingAnswers) {
  Scratch s;
  s.InstallDefinitions();
  struct Case {
    std::vector<std::string> flags;
    std::string input;
    std::string err;
  };
  // An answer counts only once its line feed arrives: "actor_1" alone fails as a missing actor_id,
  // while "actor_1\n" gets as far as the missing key. White space alone is trimmed to nothing and
  // refused as well.
  const Case cases[] = {
      {{}, "\n", "actor_id is required\n"},       {{}, "   \n", "actor_id is required\n"},
      {{}, "actor_1", "actor_id is required\n"},  // closed before its line feed
      {{}, "actor_1\n", "api_key is required\n"}, {{"--actor", "a"}, "key", "api_key is required\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<std::string> args = {"storage", "login"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ChildOutcome o = s.ToolWithInput(args, c.input);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, c.err);
  }
  // The cases share one store, so this single check shows that none of the refused logins left a
  // credential behind, not even those that had an actor_id.
  EXPECT_EQ(s.Tool({"storage", "status"}).out.rfind("not configured", 0), 0u);
}

TEST(StorageGroupTest, ATerminalNeverShowsTheKey) {
  Scratch s;
  s.InstallDefinitions();
  // Each pair is a prompt to wait for and the text then typed.
  const std::string shown = RunOnTerminal(
      s, {"storage", "login"}, {{"actor_id: ", "actor_tty\n"}, {"api_key (input hidden): ", "tty-secret-key\n"}});
  // Finding the typed actor id shows that the terminal does echo, which gives the later absence of
  // "tty-secret" its meaning.
  EXPECT_NE(shown.find("actor_id: actor_tty"), std::string::npos) << shown;
  EXPECT_NE(shown.find("api_key (input hidden): "), std::string::npos) << shown;
  EXPECT_NE(shown.find("✓ stored the zarnu-storage credential"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("tty-secret"), std::string::npos) << shown;
  EXPECT_NE(s.Tool({"storage", "status"}).out.find("actor_id: actor_tty"), std::string::npos);
}

TEST(StorageURLTest, GitPlaneURLs) {
  struct Case {
    std::string url;
    std::string base, owner, repo, err;
  };
  // An empty err marks a URL that must parse. The base is all that precedes "/v1/git/", so
  // "/api/eu" stays in it; the next segment is the owner and the rest the repo. Plain http needs
  // the whole host to be loopback: "127.0.0.1.example" merely starts like one and is refused.
  const Case cases[] = {
      {"https://s.example/v1/git/alice/story", "https://s.example", "alice", "story", ""},
      {"https://s.example/v1/git/alice/story/", "https://s.example", "alice", "story", ""},
      {"https://s.example/v1/git/alice/story.git", "https://s.example", "alice", "story", ""},
      {"https://s.example/api/eu/v1/git/alice/story", "https://s.example/api/eu", "alice", "story", ""},
      {"https://s.example/v1/git/a/b/c", "https://s.example", "a", "b/c", ""},
      {"http://127.0.0.1:8080/v1/git/a/b", "http://127.0.0.1:8080", "a", "b", ""},
      {"http://localhost/v1/git/a/b", "http://localhost", "a", "b", ""},
      {"http://[::1]:9/v1/git/a/b", "http://[::1]:9", "a", "b", ""},
      {"http://192.0.2.1/v1/git/a/b", "", "", "", "expected https:// URL, got \"http://192.0.2.1/v1/git/a/b\""},
      {"http://127.0.0.1.example/v1/git/a/b", "", "", "",
       "expected https:// URL, got \"http://127.0.0.1.example/v1/git/a/b\""},
      {"ssh://s.example/v1/git/a/b", "", "", "", "expected https:// URL, got \"ssh://s.example/v1/git/a/b\""},
      {"https://s.example/git/a/b", "", "", "", "not a Zarnu Storage Git plane URL: https://s.example/git/a/b"},
      {"https://s.example/v1/git/alice", "", "", "", "expected /v1/git/<owner>/<repo>: https://s.example/v1/git/alice"},
      {"https://s.example/v1/git//story", "", "", "",
       "expected /v1/git/<owner>/<repo>: https://s.example/v1/git//story"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    base::Result<StorageGitURL> got = parseStorageGitURL(c.url);
    if (!c.err.empty()) {
      // ASSERT leaves the whole test, so a failure here also keeps the later rows from running.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->base, c.base);
    EXPECT_EQ(got->owner, c.owner);
    EXPECT_EQ(got->repo, c.repo);
    // Puts the parts together again. The "/" added to the base must not double, and a ".git" or
    // final "/" in the input does not return: ".../alice/story.git" comes back as
    // ".../alice/story".
    EXPECT_EQ(gitURL(got->base + "/", got->owner, got->repo), c.base + "/v1/git/" + c.owner + "/" + c.repo);
  }
}

TEST(StorageURLTest, RepositoryPathsThatStayPaths) {
  const std::pair<std::string, std::string> good[] = {{"alice", "story"}, {"a", "b/c"}, {"a-1", "x.y_z"}};
  // checkRepoPath returns an error that tests true when set, so false means the pair is accepted.
  for (const auto& [owner, repo] : good) EXPECT_FALSE(checkRepoPath(owner, repo)) << owner << "/" << repo;
  // Each pair breaks one rule. "a/b" is refused as an owner though "b/c" passes as a repo, and "%"
  // is refused outright, so no encoded dot or slash gets by.
  const std::pair<std::string, std::string> bad[] = {
      {"..", "story"},   {".", "story"},   {"", "story"},    {"a/b", "story"}, {"alice", ""},     {"alice", "b/../c"},
      {"alice", "b//c"}, {"alice", "s?x"}, {"alice", "s#x"}, {"a%2e", "s"},    {"alice", "s\\x"}, {"alice", "s\nx"},
  };
  for (const auto& [owner, repo] : bad) EXPECT_TRUE(checkRepoPath(owner, repo)) << owner << "/" << repo;
}

}  // namespace
}  // namespace tools::cmd
