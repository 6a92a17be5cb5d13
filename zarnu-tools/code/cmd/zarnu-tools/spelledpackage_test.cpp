// The package commands through the built program, given a package by a
// spelling of its path: the extraction, the three analyses, the staleness
// report, the coverage report, the graph's deposit and the relationships'
// reads each work in the package the file system reaches through the
// spelling, and leave the package where the spelling's text, cleaned,
// would lead as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"

namespace tools::cmd {
namespace {

// Two scenes, two characters and two places: enough for every analysis to
// have something to do, and quick to run.
constexpr char kScript[] =
    "INT. SORTING OFFICE - NIGHT\n\nLetters in drifts.\n\nODA\nNobody writes any more.\n\n"
    "EXT. LOADING BAY - DAWN\n\nA van idles.\n\nRUI\nLast one out.\n\nODA\nLock up behind you.\n";

// The number of changes the package's ledger holds.
size_t changesOf(const std::string& pkg) {
  tolq::Ledger ledger;
  EXPECT_FALSE(jsonx::Unmarshal(ReadFile(pkg + "/story/ledger.json"), &ledger)) << pkg;
  return ledger.changes.size();
}

// The coverage report's "sourcePath".
std::string sourcePathOf(const std::string& pkg) {
  struct Report {
    std::string sourcePath;
    static const jsonx::RecordDesc& JsonFields() {
      static const auto* d = new jsonx::RecordDesc({jsonx::Field("sourcePath", &Report::sourcePath)});
      return *d;
    }
  } report;
  EXPECT_FALSE(jsonx::Unmarshal(ReadFile(pkg + "/coverage-report.json"), &report, jsonx::Lenient())) << pkg;
  return report.sourcePath;
}

TEST(SpelledPackageTest, EachRunTakesThePackageTheSpellingLeadsTo) {
  Scratch s;
  const std::string script = s.root() + "/office.fountain";
  WriteFile(script, kScript);
  auto import = [&](const std::string& pkg) {
    ChildOutcome o = s.Tool({"parser", "parse", "--output", pkg, script});
    ASSERT_EQ(o.code, 0) << o.err;
  };
  for (const SpelledFolder& p : SpellingsOf(s, "p")) {
    SCOPED_TRACE(p.name);
    import(p.reached);
    std::map<std::string, std::string> decoy;
    if (!p.lexical.empty()) {
      import(p.lexical);
      decoy = TreeOf(p.lexical);
    }
    auto spelled = [&](std::vector<std::string> args) {
      args.push_back(p.given);
      return s.ToolIn(p.cwd, args);
    };
    auto bot = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "bot");
      return spelled(args);
    };

    // The extraction commits there a change for each scene and one for the
    // graph's deposit, and says so.
    const size_t before = changesOf(p.reached);
    ChildOutcome extracted = bot({"extract-entities", "--provider", "mock"});
    EXPECT_EQ(extracted.code, 0) << extracted.err;
    EXPECT_EQ(extracted.out, "Stage 1 scene claims: 2 published, 0 already extracted\n");
    EXPECT_EQ(changesOf(p.reached), before + 3);
    for (const char* analysis : {"analyze-all-scenes", "analyze-all-characters", "analyze-all-locations"}) {
      ChildOutcome analysed = bot({analysis, "--provider", "mock"});
      EXPECT_EQ(analysed.code, 0) << analysis << ": " << analysed.err;
    }

    // Staleness answers as through the plain path, with every scene
    // analysed.
    ChildOutcome stale = bot({"staleness", "--json"});
    EXPECT_EQ(stale.code, 0) << stale.err;
    EXPECT_EQ(stale.out, s.Tool({"bot", "staleness", "--json", p.reached}).out);
    EXPECT_NE(stale.out.find("\"unanalyzed\": 0,"), std::string::npos) << stale.out;

    // The report lies in the package and names its screenplay there.
    ChildOutcome covered = bot({"coverage-report"});
    EXPECT_EQ(covered.code, 0) << covered.err;
    EXPECT_EQ(sourcePathOf(p.reached), p.named + "/story/screenplay.json");

    // The graph holds the extraction's deposit already, and the
    // relationships read it; each as through the plain path.
    for (const std::vector<std::string>& read :
         std::vector<std::vector<std::string>>{{"graph", "deposit", "--json"},
                                               {"relationships", "list", "--json"},
                                               {"relationships", "graph", "--json"}}) {
      ChildOutcome o = spelled(read);
      EXPECT_EQ(o.code, 0) << read[0] << " " << read[1] << ": " << o.err;
      std::vector<std::string> plain = read;
      plain.push_back(p.reached);
      EXPECT_EQ(o.out, s.Tool(plain).out) << read[0] << " " << read[1];
    }

    if (!p.lexical.empty()) {
      EXPECT_EQ(TreeOf(p.lexical), decoy) << "the package " << p.lexical << " was changed";
    }
  }
}

// A spelling that leads to no package reads none, though the folder its
// text, cleaned, names holds one: each command fails naming the place the
// spelling leads to, makes nothing there and leaves the other package as
// it was.
TEST(SpelledPackageTest, ASpellingThatLeadsToNoPackageReadsNone) {
  Scratch s;
  const std::string script = s.root() + "/office.fountain";
  WriteFile(script, kScript);
  // Named as a package is, so that the commands take it for one.
  SpelledFolder far = SpellingsOf(s, "q").front();
  ASSERT_FALSE(far.lexical.empty());
  for (std::string* path : {&far.given, &far.reached, &far.named, &far.lexical}) *path += ".tolq";
  ChildOutcome imported = s.Tool({"parser", "parse", "--output", far.lexical, script});
  ASSERT_EQ(imported.code, 0) << imported.err;
  const std::map<std::string, std::string> decoy = TreeOf(far.lexical);
  const struct {
    std::vector<std::string> args;
    bool names_place;  // whether its error names the folder it looked in
  } runs[] = {
      {{"bot", "extract-entities", "--provider", "mock"}, true},
      {{"bot", "analyze-all-scenes", "--provider", "mock"}, true},
      {{"bot", "staleness", "--json"}, true},
      {{"bot", "coverage-report"}, true},
      {{"graph", "deposit"}, false},
      {{"relationships", "list"}, true},
  };
  for (const auto& run : runs) {
    const std::string named = run.args[0] + " " + run.args[1];
    std::vector<std::string> args = run.args;
    args.push_back(far.given);
    ChildOutcome o = s.Tool(args);
    EXPECT_EQ(o.code, 1) << named;
    if (run.names_place) {
      EXPECT_NE(o.err.find(far.named), std::string::npos) << named << ": " << o.err;
    }
    EXPECT_FALSE(Exists(far.reached)) << named;
  }
  EXPECT_EQ(TreeOf(far.lexical), decoy);
}

}  // namespace
}  // namespace tools::cmd
