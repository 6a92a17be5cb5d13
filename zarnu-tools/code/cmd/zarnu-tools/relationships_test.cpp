// The relationships group through the built program: its dispatch and
// argument rules, the human forms on two small packages (one with pairs of
// equal weight, one where no two characters meet) and the artifact listing
// across a deposit and a story change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/strings.h"
#include "zarnu-tools/code/cmd/zarnu-tools/graph_testing.h"
#include "zarnu-tools/code/src/storygraph/storygraph.h"

namespace tools::cmd {
namespace {

// Three pairs: EVE and FINN meet twice, ANNA and BEN once, CARL and DANA
// once.
constexpr char kPairs[] = R"(INT. KITCHEN - DAY

ANNA
Hello.

BEN
Hi.

INT. GARAGE - NIGHT

CARL
Keys?

DANA
Here.

EXT. DOCK - DAWN

EVE
Boat.

FINN
Late.

EXT. DOCK - DUSK

EVE
Again.

FINN
Again.
)";

// Two characters who never share a scene.
constexpr char kLoners[] = R"(INT. KITCHEN - DAY

ANNA
Hello?

INT. GARAGE - NIGHT

BEN
Anyone?
)";

// Stores json where the program looks for the synthesis of one pair; edge is the pair's id, its
// two character ids joined as "a__b". mkdir makes one level at a time, so the folders are listed
// parent first. Its result is ignored because a second call for the same package finds them
// already there.
void writeSynthesis(const std::string& pkg, const std::string& edge, const std::string& json) {
  const std::string dir = pkg + "/analysis/relationships/synthesis";
  for (const std::string& d : {pkg + "/analysis", pkg + "/analysis/relationships", dir}) ::mkdir(d.c_str(), 0755);
  WriteFile(dir + "/" + edge + ".json", json);
}

// The story-graph document of the package, as the daemon reads it.
storygraph::StoryGraph storyGraphOf(const Scratch& s, const std::string& pkg) {
  // Decodes standard output alone, since graph also writes progress lines on standard error. The
  // exit code isn't looked at here, so callers assert the number of edges before they index into
  // them.
  return DecodeJSON<storygraph::StoryGraph>(s.Tool({"relationships", "graph", pkg, "--json"}).out);
}

TEST(RelationshipsGroupTest, DispatchAndArguments) {
  Scratch s;
  const std::string pkg = ImportFountain(s, "pairs.tolq", kPairs);
  // The usage is taken from the program once and then demanded of every other spelling of the help
  // request, so rewording the body needs no change here; just the first line is pinned.
  const std::string usage = s.Tool({"relationships", "help"}).out;
  ASSERT_TRUE(usage.starts_with("zarnu-tools relationships - Deterministic relationship extractors (pre-LLM)\n"))
      << usage;
  const std::string graph_usage =
      "Usage: zarnu-tools relationships graph <tolq-path> [--json]\n\nOptions:\n  -json\n    \tEmit the story-graph "
      "read shape as JSON\n";
  // Each row gives the words after "relationships", the exit code, standard output and standard
  // error. Usage goes to standard output even when the status is 1, and the "✗" line goes to
  // standard error, so a flag error fills both, while a missing path prints its one-line usage as
  // an error.
  ExpectRuns(
      s, {"relationships"},
      {
          {{}, 1, usage, ""},
          {{"--help"}, 0, usage, ""},
          {{"-help"}, 0, usage, ""},
          {{"-h"}, 0, usage, ""},
          {{"bogus"}, 1, "", "✗ unknown relationships subcommand: bogus\n"},
          {{"coappearance", "-h"},
           0,
           "Usage: zarnu-tools relationships coappearance <tolq-path> [--json]\n\nOptions:\n  -json\n    \tPrint "
           "the projection as JSON\n",
           ""},
          {{"graph", "--bogus", pkg},
           1,
           graph_usage,
           "✗ relationships graph: parse args: flag provided but not defined: -bogus\n"},
          {{"list", "--json=maybe", pkg},
           1,
           "Usage: zarnu-tools relationships list <tolq-path> [--json]\n\nOptions:\n  -json\n    \tEmit JSON "
           "instead of a table\n",
           "✗ relationships list: parse args: parse flags: invalid boolean value \"maybe\" for -json: invalid "
           "syntax\n"},
          {{"coappearance"}, 1, "", "✗ usage: zarnu-tools relationships coappearance <tolq-path> [--json]\n"},
          {{"graph", "--json"}, 1, "", "✗ usage: zarnu-tools relationships graph <tolq-path> [--json]\n"},
          {{"list"}, 1, "", "✗ usage: zarnu-tools relationships list <tolq-path> [--json]\n"},
      });

  // The switch must work on either side of the path, with byte-equal output.
  ChildOutcome before = s.Tool({"relationships", "coappearance", "--json", pkg});
  ChildOutcome after = s.Tool({"relationships", "coappearance", pkg, "--json"});
  ASSERT_EQ(before.code, 0) << before.err;
  EXPECT_EQ(before.out, after.out);
  EXPECT_TRUE(before.out.starts_with("{\n  \"schema_version\": \"1.0.0\",\n")) << before.out;
  // The six speakers are the nodes. EVE and FINN share two scenes but still make one edge, hence 3
  // edges and not 4.
  EXPECT_EQ(s.Tool({"relationships", "coappearance", pkg}).out,
            "co-appearance projection: 6 nodes, 3 edges (use --json for the full projection)\n");
  // list still obeys a --json that comes after a surplus word: the output equals that of the plain
  // form with the switch first.
  EXPECT_EQ(s.Tool({"relationships", "list", pkg, "extra", "--json"}).out,
            s.Tool({"relationships", "list", "--json", pkg}).out);
  // The progress text must stay on standard error, as standard output has to decode as one JSON
  // document.
  ChildOutcome json = s.Tool({"relationships", "graph", "--json", pkg});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(DecodeJSON<storygraph::StoryGraph>(json.out).edges.size(), 3u);
  EXPECT_NE(json.err.find("relationships graph: reading edge"), std::string::npos) << json.err;
  // Unlike list, graph doesn't see the switch once a surplus word stands before it, so the form
  // for a person appears.
  ChildOutcome human = s.Tool({"relationships", "graph", pkg, "extra", "--json"});
  EXPECT_TRUE(human.out.starts_with("Story graph: ")) << human.out;
}

// Strongest first, equal weights by the first character's id, each edge
// with its synthesis lines.
TEST(RelationshipsGraphTest, HumanFormOrdersEdgesAndPrintsSyntheses) {
  Scratch s;
  const std::string pkg = ImportFountain(s, "pairs.tolq", kPairs);
  const storygraph::StoryGraph doc = storyGraphOf(s, pkg);
  ASSERT_EQ(doc.edges.size(), 3u);
  std::vector<storygraph::Edge> want = doc.edges;
  // Comparing a is enough to break ties here: the three pairs have no character in common, so no
  // two edges have the same a.
  std::sort(want.begin(), want.end(), [](const storygraph::Edge& x, const storygraph::Edge& y) {
    return x.weight != y.weight ? x.weight > y.weight : x.a < y.a;
  });
  // The story must give one clear strongest pair and a tie behind it, or the order checked below
  // would prove nothing about equal weights.
  ASSERT_EQ(want[0].weight, 2);
  ASSERT_EQ(want[1].weight, want[2].weight);
  writeSynthesis(pkg, want[0].a + "__" + want[0].b,
                 R"({"relationship_type":"partners","trajectory":"steady","confidence":"high"})");
  // The three edges cover the three cases: a full synthesis on the first, no file on the second
  // and a skipped one on the third. Which of the tied pairs comes second depends on the character
  // ids, so positions in want are used and not names.
  writeSynthesis(pkg, want[2].a + "__" + want[2].b, R"({"skipped":true})");

  // A story without a title is headed by its id. Both DOCK scenes count, as they differ in time of
  // day, which makes 4.
  std::string expected = "Story graph: " + (doc.title.empty() ? doc.story_id : doc.title) +
                         "\n6 characters · 3 relationships · 4 scenes\n\nRelationships (strongest first):\n";
  for (size_t i = 0; i < want.size(); ++i) {
    // Lines show the names although the order follows the ids. The noun has no singular form, so a
    // weight of 1 reads "(1 shared scenes)".
    expected +=
        "  " + want[i].a_name + " ↔ " + want[i].b_name + "  (" + std::to_string(want[i].weight) + " shared scenes)\n";
    if (i == 0) expected += "      type: partners\n      arc: steady\n      confidence: high\n";
    if (i == 2) expected += "      (not synthesized: below synthesis threshold)\n";
  }
  ChildOutcome o = s.Tool({"relationships", "graph", pkg});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, expected);
}

TEST(RelationshipsGraphTest, APackageWithoutPairs) {
  Scratch s;
  const std::string pkg = ImportFountain(s, "loners.tolq", kLoners);
  ChildOutcome graph = s.Tool({"relationships", "graph", pkg});
  ASSERT_EQ(graph.code, 0) << graph.err;
  // Just the end is compared because the first line also carries the story's title or id.
  EXPECT_TRUE(graph.out.ends_with(
      "2 characters · 0 relationships · 2 scenes\n\n(no relationships — run relationship extraction first)\n"))
      << graph.out;
  EXPECT_EQ(s.Tool({"relationships", "coappearance", pkg}).out,
            "co-appearance projection: 2 nodes, 0 edges (use --json for the full projection)\n");
  ChildOutcome list = s.Tool({"relationships", "list", pkg});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, "no relationship artifacts found (has analysis run for this project?)\n");

  // A folder that is not a package fails, as the other forms do, rather
  // than answering that it has no artifacts.
  for (const std::vector<std::string>& form : std::vector<std::vector<std::string>>{{"list"}, {"list", "--json"}}) {
    // Builds, for instance, "relationships list --json <work folder>"; the work folder exists but
    // holds no package of its own at its top level.
    std::vector<std::string> args = {"relationships"};
    args.insert(args.end(), form.begin(), form.end());
    args.push_back(s.work());
    ChildOutcome none = s.Tool(args);
    EXPECT_EQ(none.code, 1) << none.out;
    // Standard output stays empty with --json too, so a reader can't take the failure for an empty
    // list.
    EXPECT_EQ(none.out, "");
    EXPECT_TRUE(none.err.starts_with("✗ relationships list: ")) << none.err;
  }
}

// Evidence follows the current deposit; a synthesis file is listed whether
// or not its pair still meets.
TEST(RelationshipsListTest, EvidenceFollowsTheDepositForTheCurrentState) {
  Scratch s;
  const std::string pkg = ImportFountain(s, "pairs.tolq", kPairs);
  const storygraph::StoryGraph doc = storyGraphOf(s, pkg);
  ASSERT_EQ(doc.edges.size(), 3u);
  const std::string synthesized = doc.edges[0].a + "__" + doc.edges[0].b;
  // Taking one end from each of two different edges gives a pair without a shared scene, because
  // no character belongs to two edges. With ANNA and BEN in one and CARL and DANA in the other, it
  // joins one of the first two with one of the second.
  const std::string stray = doc.edges[1].a + "__" + doc.edges[2].b;  // a pair that never meets
  writeSynthesis(pkg, synthesized, R"({"relationship_type":"friends"})");
  writeSynthesis(pkg, stray, R"({"skipped":true})");

  // The rows by edge id, with the table's alignment.
  auto table = [&](const std::vector<std::vector<std::string>>& rows) {
    // Starts at the length of "EDGE", so the heading fits even when no id is longer.
    size_t width = 4;
    for (const auto& r : rows) width = std::max(width, r[0].size());
    std::vector<std::vector<std::string>> all = {{"EDGE", "EVIDENCE", "SYNTHESIS"}};
    all.insert(all.end(), rows.begin(), rows.end());
    // Sorting begins after the heading, so callers may pass rows in whatever order suits them.
    std::sort(all.begin() + 1, all.end());
    std::string out;
    // The first column is the widest id plus two spaces. The second is 10 wide, the 8 letters of
    // "EVIDENCE" plus two, so "yes" is followed by 7 spaces and "-" by 9.
    for (const auto& r : all)
      out += r[0] + std::string(width + 2 - r[0].size(), ' ') + r[1] + std::string(10 - r[1].size(), ' ') + r[2] + "\n";
    return out + "\n" + std::to_string(rows.size()) + " relationship(s)\n";
  };
  // Before a deposit no pair has evidence, so the two edges without a synthesis file are absent
  // altogether.
  EXPECT_EQ(s.Tool({"relationships", "list", pkg}).out, table({{synthesized, "-", "yes"}, {stray, "-", "yes"}}));

  ASSERT_EQ(s.Tool({"graph", "deposit", pkg}).code, 0);
  // After the deposit the three real pairs have evidence and the stray keeps its synthesis alone,
  // which makes four rows.
  std::vector<std::vector<std::string>> rows = {{stray, "-", "yes"}};
  for (const storygraph::Edge& e : doc.edges) {
    const std::string id = e.a + "__" + e.b;
    rows.push_back({id, "yes", id == synthesized ? "yes" : "-"});
  }
  EXPECT_EQ(s.Tool({"relationships", "list", pkg}).out, table(rows));

  // Adding a character changes the story without touching any pair. The deposit then belongs to an
  // earlier state, so its evidence drops out of the list while both synthesis files remain, as in
  // the first table.
  ChildOutcome changed = s.Tool({"graph", "write", "character", R"({"name":"Gus"})", "--tolq", pkg});
  ASSERT_EQ(changed.code, 0) << changed.err;
  EXPECT_EQ(s.Tool({"relationships", "list", pkg}).out, table({{synthesized, "-", "yes"}, {stray, "-", "yes"}}));
}

TEST(RelationshipsGroupTest, AnUnreadablePackageIsOneLine) {
  Scratch s;
  const std::string missing = s.root() + "/missing.tolq";
  struct Case {
    std::string word, prefix;
  };
  // The prefixes stop where the reason for the failed read begins, so the test doesn't depend on
  // that wording.
  for (const Case& c : std::vector<Case>{
           {"coappearance", "✗ relationships coappearance: read model \"" + missing + "\": read the model: "},
           {"graph", "✗ relationships graph: storygraph: read the model: "},
       }) {
    ChildOutcome o = s.Tool({"relationships", c.word, missing});
    EXPECT_EQ(o.code, 1) << c.word;
    EXPECT_EQ(o.out, "") << c.word;
    EXPECT_TRUE(o.err.starts_with(c.prefix)) << o.err;
    // A single newline in the whole error output shows that neither a usage text nor a second
    // message follows.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
}

}  // namespace
}  // namespace tools::cmd
