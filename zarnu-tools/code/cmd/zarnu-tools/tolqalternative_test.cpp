// The alternative forms of the tolq group through the built program, with
// the command lines the daemon builds: create, compare, merge and discard
// as <form> <project> --name <name>, list as list <project>.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"

namespace tools::cmd {
namespace {

// A package with its first checkpoint, and the tool's lines for it.
struct AltScratch {
  // The member order matters: pkg is initialized by a call on s, and members are built in the
  // order they are declared, so s has to come first.
  Scratch s;
  std::string pkg = s.ImportSample("story.tolq");
  // Runs after both members are built, so init sees an imported package. A failure is recorded but
  // does not stop the test, since gtest's fatal assertions cannot be used in a constructor.
  AltScratch() { EXPECT_EQ(s.Tool({"tolq", "init", pkg}).code, 0); }
  // words is taken by value, so putting the three leading words in front leaves the caller's list
  // unchanged: alt("list", {pkg}) runs tolq alternative list with pkg as the last word.
  ChildOutcome alt(const std::string& form, std::vector<std::string> words) const {
    words.insert(words.begin(), {"tolq", "alternative", form});
    return s.Tool(words);
  }
  // The exact stdout expected from create. project is the spelling the answer should carry, so
  // "story.tolq" gives the path "story.tolq/.alternatives/<name>". Nothing is escaped here, so
  // names and paths must not need JSON escaping.
  std::string altJSON(const std::string& name, const std::string& project) const {
    return "{\n  \"name\": \"" + name + "\",\n  \"branch\": \"alt/" + name + "\",\n  \"path\": \"" + project +
           "/.alternatives/" + name + "\"\n}\n";
  }
};

// The successful creations come first because the last refused case needs "first" to exist
// already.
TEST(TolqAlternativeTest, CreateArgumentsAndNames) {
  AltScratch a;
  // The daemon's order, the option first, and a relative project.
  ChildOutcome daemon = a.alt("create", {a.pkg, "--name", "first"});
  ASSERT_EQ(daemon.code, 0) << daemon.err;
  EXPECT_EQ(daemon.out, a.altJSON("first", a.pkg));
  // The word after the project is ignored and does not replace it.
  ChildOutcome flipped = a.alt("create", {"--name", "second", a.pkg, "ignored"});
  ASSERT_EQ(flipped.code, 0) << flipped.err;
  EXPECT_EQ(flipped.out, a.altJSON("second", a.pkg));
  // The empty word is passed over and the next one becomes the project. The name mixes a digit,
  // hyphen, dot and underscore, which are accepted after a leading letter.
  ChildOutcome relative = a.alt("create", {"", "story.tolq", "--name", "scene-2.v1_b"});
  ASSERT_EQ(relative.code, 0) << relative.err;
  EXPECT_EQ(relative.out, a.altJSON("scene-2.v1_b", "story.tolq"));
  // Git lists branches by name, not by creation, so scene-2.v1_b comes before second: "sc" sorts
  // before "se".
  EXPECT_EQ(a.s.Git(a.pkg, {"branch", "--list", "alt/*", "--format=%(refname:short)"}),
            "alt/first\nalt/scene-2.v1_b\nalt/second");

  const std::string create = "✗ tolqAltCreate: ";
  // err is the whole of stderr, final newline included, not just a part to be found in it.
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // In {"--name", "x"} the x is used up as the option's value, which leaves no project. With no
  // words at all the project is reported, so it is checked before the name. A missing value and an
  // empty one read alike. "../x" also starts with a dot, yet gets the path traversal message, so
  // that check goes before the one on characters.
  const Case cases[] = {
      {{}, create + "project path required\n"},
      {{"--name", "x"}, create + "project path required\n"},
      {{a.pkg}, create + "--name <name> required\n"},
      {{a.pkg, "--name"}, create + "--name <name> required\n"},
      {{a.pkg, "--name", ""}, create + "--name <name> required\n"},
      {{a.pkg, "--name", "a/b"},
       create + "AlternativeCreate: validate alt name: invalid alternative name: \"a/b\" (no path traversal)\n"},
      {{a.pkg, "--name", "../x"},
       create + "AlternativeCreate: validate alt name: invalid alternative name: \"../x\" (no path traversal)\n"},
      {{a.pkg, "--name", "two words"},
       create +
           "AlternativeCreate: validate alt name: invalid alternative name: \"two words\" (no spaces, use hyphens)\n"},
      {{a.pkg, "--name", "-x"},
       create +
           "AlternativeCreate: validate alt name: invalid alternative name: \"-x\" (use letters, numbers, hyphens, "
           "dots, underscores)\n"},
      {{a.pkg, "--name", ".hidden"},
       create + "AlternativeCreate: validate alt name: invalid alternative name: \".hidden\" (use letters, numbers, "
                "hyphens, dots, underscores)\n"},
      {{a.pkg, "--name", "first"}, create + "alternative \"first\" already exists\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    ChildOutcome o = a.alt("create", c.words);
    EXPECT_EQ(o.code, 1);
    // A refused command prints nothing on stdout, so a caller that parses it never sees half an
    // answer.
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
  // x is the name given without a project; no folder may appear for it in this package.
  EXPECT_FALSE(Exists(a.pkg + "/.alternatives/x"));
}

TEST(TolqAlternativeTest, ListSkipsPlainFiles) {
  AltScratch a;
  // Before the first create, list still succeeds and prints an empty array rather than null.
  ChildOutcome empty = a.alt("list", {a.pkg});
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "{\n  \"alternatives\": []\n}\n");
  // b is made before a, so the sorted answer below cannot be mistaken for creation order.
  ASSERT_EQ(a.alt("create", {a.pkg, "--name", "b"}).code, 0);
  ASSERT_EQ(a.alt("create", {a.pkg, "--name", "a"}).code, 0);
  WriteFile(a.pkg + "/.alternatives/notes.txt", "not an alternative\n");
  // list takes --name without complaint and does not filter by it: both alternatives are still
  // printed.
  ChildOutcome listed = a.alt("list", {a.pkg, "--name", "ignored"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "{\n  \"alternatives\": [\n    {\n      \"name\": \"a\",\n      \"branch\": \"alt/a\",\n"
            "      \"path\": \"" +
                a.pkg +
                "/.alternatives/a\"\n    },\n    {\n      \"name\": \"b\",\n      \"branch\": \"alt/b\",\n"
                "      \"path\": \"" +
                a.pkg + "/.alternatives/b\"\n    }\n  ]\n}\n");
  ChildOutcome none = a.alt("list", {});
  EXPECT_EQ(none.err, "✗ tolqAltList: project path required\n");
}

TEST(TolqAlternativeTest, CompareThenMergeCarriesTheWork) {
  AltScratch a;
  ASSERT_EQ(a.alt("create", {a.pkg, "--name", "draft"}).code, 0);
  // The alternative's own working tree, with alt/draft checked out. A commit made here lands on
  // that branch and leaves the package's files alone.
  const std::string tree = a.pkg + "/.alternatives/draft";
  WriteFile(tree + "/text.fountain", "INT. OTHER PLACE - DAY\n\nA new scene.\n");
  // The -a option stages only files git already tracks, which is enough because text.fountain is
  // part of the first checkpoint.
  a.s.Git(tree, {"commit", "-q", "-am", "rewrite"});

  ChildOutcome compare = a.alt("compare", {a.pkg, "--name", "draft"});
  ASSERT_EQ(compare.code, 0) << compare.err;
  EXPECT_EQ(
      compare.out,
      "{\n  \"name\": \"draft\",\n  \"hasChanges\": true,\n  \"changedFiles\": [\n    \"text.fountain\"\n  ]\n}\n");
  // The branch name is asked of git because the default name of a first branch depends on git's
  // configuration.
  const std::string branch = a.s.Git(a.pkg, {"branch", "--show-current"});
  EXPECT_NE(compare.err.find("alternative compare: comparing alt/draft with " + branch), std::string::npos)
      << compare.err;

  // No folder: nothing to compare, and nothing to merge or discard.
  ChildOutcome ghost = a.alt("compare", {a.pkg, "--name", "ghost"});
  ASSERT_EQ(ghost.code, 0) << ghost.err;
  // With nothing changed, the changedFiles member is left out altogether, not printed as an empty
  // list.
  EXPECT_EQ(ghost.out, "{\n  \"name\": \"ghost\",\n  \"hasChanges\": false\n}\n");
  EXPECT_EQ(a.alt("merge", {a.pkg, "--name", "ghost"}).err, "✗ tolqAltMerge: alternative \"ghost\" not found\n");
  EXPECT_EQ(a.alt("discard", {a.pkg, "--name", "ghost"}).err,
            "✗ tolqAltDiscard: alternative discard: alternative \"ghost\" not found\n");

  // A tree whose branch cannot be diffed is not read as "no changes": that
  // answer would let unmerged work be discarded.
  ASSERT_EQ(a.alt("create", {a.pkg, "--name", "broken"}).code, 0);
  // Deletes the ref directly, because git branch -D refuses a branch that is checked out in a
  // worktree, as this one still is.
  a.s.Git(a.pkg, {"update-ref", "-d", "refs/heads/alt/broken"});
  ChildOutcome broken = a.alt("compare", {a.pkg, "--name", "broken"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_EQ(broken.out, "");
  // Only the start of the message is fixed; the text after it depends on the failure underneath.
  EXPECT_NE(broken.err.find("✗ tolqAltCompare: compare alternative: "), std::string::npos) << broken.err;
  // Its tree goes; the branch that is already gone cannot be deleted.
  ChildOutcome gone = a.alt("discard", {a.pkg, "--name", "broken"});
  EXPECT_EQ(gone.err.rfind("✗ tolqAltDiscard: alternative discard: delete branch: ", 0), 0u) << gone.err;
  EXPECT_FALSE(Exists(a.pkg + "/.alternatives/broken"));

  // Uncommitted work in the package is checkpointed before the merge.
  WriteFile(a.pkg + "/notes.txt", "kept\n");
  ChildOutcome merge = a.alt("merge", {a.pkg, "--name", "draft"});
  ASSERT_EQ(merge.code, 0) << merge.err;
  EXPECT_EQ(merge.out, "{\n  \"op\": \"alternative.merge\"\n}\n");
  // Each progress line is looked for on its own, so other output may stand between them and their
  // order is not checked.
  for (const char* line :
       {"alternative merge: checkpointing uncommitted changes before the merge", "alternative merge: merging alt/draft",
        "alternative merge: removing the alternative's worktree and branch"}) {
    EXPECT_NE(merge.err.find(line), std::string::npos) << line << "\n" << merge.err;
  }
  // The auto-save lands on the package's branch after the alternative split off, so the two have
  // diverged and git needs a true merge commit. Both sides then show in the log below it.
  EXPECT_EQ(a.s.Git(a.pkg, {"log", "--format=%s", "-3"}),
            "Merge alternative: draft\nAuto-save before merging alternative: draft\nrewrite");
  EXPECT_EQ(ReadFile(a.pkg + "/text.fountain"), "INT. OTHER PLACE - DAY\n\nA new scene.\n");
  EXPECT_EQ(ReadFile(a.pkg + "/notes.txt"), "kept\n");
  EXPECT_FALSE(Exists(tree));
  EXPECT_EQ(a.s.Git(a.pkg, {"branch", "--list", "alt/draft"}), "");
}

TEST(TolqAlternativeTest, DiscardRemovesTreeAndBranch) {
  AltScratch a;
  ASSERT_EQ(a.alt("create", {a.pkg, "--name", "gone"}).code, 0);
  // Left uncommitted on purpose: a plain git worktree remove refuses a tree with modified files,
  // but discard has to succeed.
  WriteFile(a.pkg + "/.alternatives/gone/text.fountain", "unmerged work\n");
  ChildOutcome discard = a.alt("discard", {a.pkg, "--name", "gone"});
  ASSERT_EQ(discard.code, 0) << discard.err;
  EXPECT_EQ(discard.out, "{\n  \"discarded\": true,\n  \"name\": \"gone\"\n}\n");
  // Unlike merge, discard reports no progress on stderr.
  EXPECT_EQ(discard.err, "");
  EXPECT_FALSE(Exists(a.pkg + "/.alternatives/gone"));
  EXPECT_EQ(a.s.Git(a.pkg, {"branch", "--list", "alt/gone"}), "");
  EXPECT_EQ(a.alt("discard", {a.pkg}).err, "✗ tolqAltDiscard: --name <name> required\n");
}

// A package spelled through a link to another folder and "..", an inner
// "./", a doubled separator, a trailing slash, a relative path from another
// working folder, or padded to the longest path the kernel takes: every
// form works on the package the file system reaches. Its trees lie in that
// package's .alternatives, every answer names them there, and a copy where
// the far spelling's text, cleaned, leads is left as it was.
TEST(TolqAlternativeTest, EveryFormTakesThePackageASpellingLeadsTo) {
  AltScratch a;
  // a.pkg is never changed in this test, so its text and log serve as the reference for the
  // copies.
  const std::string fountain = ReadFile(a.pkg + "/text.fountain");
  const std::vector<SpelledFolder> spellings = SpellingsOf(a.s, "film");
  // given is the spelling passed to the tool and cwd the folder it runs in; reached is where the
  // files really lie, named how answers spell it. lexical is the place the cleaned text points to,
  // or empty when there is none. All copies are made before an alternative exists, so none starts
  // with a worktree.
  for (const SpelledFolder& p : spellings) {
    std::filesystem::copy(a.pkg, p.reached, std::filesystem::copy_options::recursive);
    if (!p.lexical.empty()) std::filesystem::copy(a.pkg, p.lexical, std::filesystem::copy_options::recursive);
  }
  for (const SpelledFolder& p : spellings) {
    SCOPED_TRACE(p.name);
    auto run = [&](const std::string& form, const std::string& name) {
      std::vector<std::string> words = {"tolq", "alternative", form, p.given};
      // An empty name means no --name option at all, as list is run.
      if (!name.empty()) words.insert(words.end(), {"--name", name});
      ChildOutcome o = a.s.ToolIn(p.cwd, words);
      EXPECT_EQ(o.code, 0) << form << ": " << o.err;
      return o.out;
    };
    // Files are checked through reached, answers through named, so a right answer about the wrong
    // folder would fail.
    const std::string tree = p.reached + "/.alternatives/draft";
    EXPECT_EQ(run("create", "draft"), a.altJSON("draft", p.named));
    EXPECT_EQ(ReadFile(tree + "/text.fountain"), fountain);
    EXPECT_EQ(run("list", ""),
              "{\n  \"alternatives\": [\n    {\n      \"name\": \"draft\",\n"
              "      \"branch\": \"alt/draft\",\n      \"path\": \"" +
                  p.named + "/.alternatives/draft\"\n    }\n  ]\n}\n");
    WriteFile(tree + "/text.fountain", "INT. OTHER PLACE - DAY\n\nA new scene.\n");
    a.s.Git(tree, {"commit", "-q", "-am", "rewrite"});
    EXPECT_EQ(
        run("compare", "draft"),
        "{\n  \"name\": \"draft\",\n  \"hasChanges\": true,\n  \"changedFiles\": [\n    \"text.fountain\"\n  ]\n}\n");
    EXPECT_EQ(run("merge", "draft"), "{\n  \"op\": \"alternative.merge\"\n}\n");
    EXPECT_EQ(ReadFile(p.reached + "/text.fountain"), "INT. OTHER PLACE - DAY\n\nA new scene.\n");
    EXPECT_FALSE(Exists(tree));
    // A second create after the merge shows the package is still usable, and lets discard be tried
    // on the same spelling.
    EXPECT_EQ(run("create", "gone"), a.altJSON("gone", p.named));
    EXPECT_EQ(run("discard", "gone"), "{\n  \"discarded\": true,\n  \"name\": \"gone\"\n}\n");
    EXPECT_FALSE(Exists(p.reached + "/.alternatives/gone"));
    EXPECT_EQ(a.s.Git(p.reached, {"branch", "--list", "alt/*"}), "");
    if (p.lexical.empty()) continue;
    EXPECT_FALSE(Exists(p.lexical + "/.alternatives"));
    EXPECT_EQ(ReadFile(p.lexical + "/text.fountain"), fountain);
    // An equal log proves that no rewrite, auto-save or merge commit went into the copy at the
    // lexical place.
    EXPECT_EQ(a.s.Git(p.lexical, {"log", "--format=%s"}), a.s.Git(a.pkg, {"log", "--format=%s"}));
  }
}

}  // namespace
}  // namespace tools::cmd
