// The graph group through the built program on the imported sample: the
// dispatch, the deprecated ingest, the deposit and every query with its
// statuses; in process, the exit map and the bounded re-ingest.
#include "zarnu-tools/code/cmd/zarnu-tools/graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "base/format.h"
#include "base/strings.h"
#include "tolqprotocol/graphrun/read.h"
#include "tolqprotocol/graphrun/state_digest.h"
#include "tolqprotocol/library.h"
#include "zarnu-tools/code/cmd/zarnu-tools/graph_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/io_testing.h"
#include "zarnu-tools/code/src/common/errors.h"
#include "zarnu-tools/code/src/graph/storage/memory.h"

namespace tools::cmd {
namespace {

// The exact text the ingest prints: after "! " on the error stream in the plain form, and as
// "message" with --json. Both expectations are built from this one constant, so a change of
// wording in the command must be matched here byte for byte.
constexpr char kIngestNotice[] =
    "`graph ingest` is deprecated and is a no-op. Story data has been ingested automatically on every invocation "
    "since v0.5.68. Remove this step from scripts; the command will be removed in the next minor release.";

// The answer of "graph deposit --json". observations starts at -1, which no real count can be, so
// an untouched default cannot pass for an answer.
struct DepositJSON {
  bool ok = false;
  std::string runId;
  bool deposited = false;
  int64_t observations = -1;
  std::string stateDigest;
  static const jsonx::RecordDesc& JsonFields() {
    // Built once on first use and never freed, so the reference stays valid for the whole process.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("ok", &DepositJSON::ok),
        jsonx::Field("runId", &DepositJSON::runId),
        jsonx::Field("deposited", &DepositJSON::deposited),
        jsonx::Field("observations", &DepositJSON::observations),
        jsonx::Field("stateDigest", &DepositJSON::stateDigest),
    });
    return *d;
  }
};

// The two usage texts are first taken from the program's own help and checked by their opening
// line; the table then demands the same text, whole, from every other way of reaching them.
TEST(GraphGroupTest, Dispatch) {
  Scratch s;
  const std::string usage = s.Tool({"graph", "help"}).out;
  ASSERT_TRUE(usage.starts_with("zarnu-tools graph - Graph Management\n")) << usage;
  EXPECT_NE(usage.find("  zarnu-tools graph update <kind> <json> --tolq <tolq-path> --id <id>\n"), std::string::npos);
  const std::string query = s.Tool({"graph", "query", "help"}).out;
  ASSERT_TRUE(
      query.starts_with("zarnu-tools graph query - Query graph entities, scenes, characters, locations, and edges\n"))
      << query;
  EXPECT_NE(query.find("[--type <type>] [--from <node-id>] [--to <node-id>]"), std::string::npos);
  // No package exists at this path. The ingest rows that name it still exit 0, which shows that
  // the no-op never opens its argument; the deposit row fails on it.
  const std::string missing = s.root() + "/missing.tolq";
  const std::string summary = "Ingest Complete\n  Status: no-op (deprecated; automatic since v0.5.68)\n";
  const std::string notice = std::string("! ") + kIngestNotice + "\n";
  // Each row holds the words after "graph", the exit status, the whole standard output and the
  // whole error stream. Two differences are deliberate: "--help" is an unknown word for the group
  // (1) but help for query (0), and INVALID_ARGS gives 2 from query but 1 from deposit, which has
  // a single failure status. A closing "--tolq" with no word after it counts as no path at all.
  ExpectRuns(
      s, {"graph"},
      {
          {{}, 1, usage, ""},
          {{"help"}, 0, usage, ""},
          {{"--help"}, 1, usage, "✗ unknown graph command: --help\n"},
          {{"-h"}, 1, usage, "✗ unknown graph command: -h\n"},
          {{"version"}, 0, "graph version 1.0.0\n", ""},
          {{"version", "x", "--json"},
           0,
           "{\n  \"ok\": true,\n  \"component\": \"graph\",\n  \"version\": \"1.0.0\"\n}\n",
           ""},
          {{"ingest"}, 0, summary, notice},
          {{"ingest", missing}, 0, summary, notice},
          {{"ingest", "all", "--tolq", missing, "--json"},
           0,
           std::string("{\n  \"ok\": true,\n  \"deprecated\": true,\n  \"nodesCreated\": 0,\n  \"edgesCreated\": "
                       "0,\n  \"durationMs\": 0,\n  \"message\": \"") +
               kIngestNotice + "\"\n}\n",
           ""},
          {{"query"}, 1, query, ""},
          {{"query", "--help"}, 0, query, ""},
          {{"query", "-h"}, 0, query, ""},
          {{"query", "x"}, 2, query, "✗ [INVALID_ARGS] unknown query subcommand: x\n"},
          {{"deposit"}, 1, "", "✗ [INVALID_ARGS] graph deposit requires <tolq-path>\n"},
          {{"deposit", "all", "--json", "--tolq"}, 1, "", "✗ [INVALID_ARGS] graph deposit requires <tolq-path>\n"},
          {{"deposit", missing}, 1, "", "✗ [DATABASE_ERROR] graph deposit: read model\n"},
      });
}

// The three runs build on each other: the first deposits, and the next two must find its run and
// write nothing. Its decoded answer is the baseline for everything after it.
TEST(GraphDepositTest, DepositsOnceAndReportsTheCoveringRun) {
  Scratch s;
  const std::string pkg = s.ImportSample("story.tolq");
  ChildOutcome first = s.Tool({"graph", "deposit", "all", pkg, "--json"});
  ASSERT_EQ(first.code, 0) << first.err;
  const DepositJSON d = DecodeJSON<DepositJSON>(first.out);
  EXPECT_TRUE(d.ok);
  EXPECT_TRUE(d.deposited);
  EXPECT_GT(d.observations, 0);

  // Reads the runs through the library, so the command's answer is checked against what the
  // package really holds.
  base::Result<std::vector<tolq::GraphRun>> runs = tolq::ListRuns(base::Background(), pkg);
  ASSERT_TRUE(runs.ok()) << runs.error().message();
  // Fatal, because front() on an empty list is undefined.
  ASSERT_EQ(runs->size(), 1u);
  const tolq::GraphRun& run = runs->front();
  EXPECT_EQ(run.id, d.runId);
  EXPECT_EQ(run.producer, "zarnu-tools/relationships");
  EXPECT_EQ(run.producer_version, "0.84.0");
  EXPECT_EQ(run.input.state_digest, d.stateDigest);
  EXPECT_EQ(run.manifest.observations, d.observations);
  // Taken after the deposit, yet equal to the digest the run recorded as its input. Depositing
  // must therefore leave the state digest alone; otherwise a run would stop being current as soon
  // as it was written.
  base::Result<std::string> digest = tolq::StateDigest(pkg);
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(*digest, d.stateDigest);
  // Guards the back() below, which needs at least one change.
  ASSERT_FALSE(LedgerChanges(pkg).empty());
  EXPECT_EQ(LedgerChanges(pkg).back().kind, "graphDeposit");

  // The ledger length after the one real deposit; the last check of the test compares with it to
  // show that neither later run committed a change.
  const size_t changes = LedgerChanges(pkg).size();
  // The same package by its relative name and with "some" for "all": neither may lead to a second
  // run.
  ChildOutcome again = s.Tool({"graph", "deposit", "some", "story.tolq", "--json"});
  ASSERT_EQ(again.code, 0) << again.err;
  const DepositJSON same = DecodeJSON<DepositJSON>(again.out);
  EXPECT_FALSE(same.deposited);
  EXPECT_EQ(same.runId, d.runId);
  EXPECT_EQ(same.observations, d.observations);

  // The path comes from the flag here, and the stray word after it is ignored. other.tolq does not
  // exist, so taking it for the package could not give this answer.
  ChildOutcome text = s.Tool({"graph", "deposit", "--tolq", pkg, s.root() + "/other.tolq"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, "Graph Deposit\n  Status: current run already covers the package (no-op)\n  Run: " + d.runId +
                          "\n  Observations: " + std::to_string(d.observations) + "\n");
  EXPECT_EQ(LedgerChanges(pkg).size(), changes);
}

// One table over every query word: the status, what standard output must
// hold and the whole error stream.
TEST(GraphQueryTest, EveryQueryWithItsStatus) {
  Scratch s;
  const std::string pkg = s.ImportSample("story.tolq");
  // The unfiltered listing supplies the real ids for the rows below and the total that an empty
  // filter must reproduce.
  ChildOutcome all = s.Tool({"graph", "query", "entities", pkg});
  ASSERT_EQ(all.code, 0) << all.err;
  const EntitiesJSON nodes = DecodeJSON<EntitiesJSON>(all.out);
  const std::string scene = FirstOfType(nodes, "Scene");
  const std::string character = FirstOfType(nodes, "Character");
  const std::string location = FirstOfType(nodes, "Location");
  // Every edge of the package, unfiltered. The expected count of each edge filter is worked out
  // from this list.
  ChildOutcome every_edge = s.Tool({"graph", "query", "edges", pkg});
  ASSERT_EQ(every_edge.code, 0) << every_edge.err;
  const EdgesJSON edges = DecodeJSON<EdgesJSON>(every_edge.out);
  // Without edges, every filter below would expect 0 and prove nothing.
  ASSERT_GT(edges.total, 0);

  using Check = std::function<void(const std::string& out)>;
  // Makes a check that the answer holds nodes of this type alone and that total agrees with the
  // list. The type is captured by value because the check runs long after this call has returned.
  auto entitiesOf = [](const std::string& type) -> Check {
    return [type](const std::string& out) {
      EntitiesJSON e = DecodeJSON<EntitiesJSON>(out);
      EXPECT_EQ(e.total, static_cast<int64_t>(e.entities.size()));
      for (const NodeJSON& n : e.entities) EXPECT_EQ(n.type, type);
    };
  };
  // Makes a check from a predicate, tested both ways: the answer has as many edges as the full
  // listing has matches, and each one returned matches. If 3 of 10 edges leave a scene, "--from"
  // must give total 3 and three edges with that from_id, so neither a lost nor a foreign edge gets
  // through.
  auto edgesWhere = [&](const std::function<bool(const EdgeJSON&)>& keep) -> Check {
    // Counted now, while the table is being built; the check keeps only the number and the
    // predicate.
    int64_t want = std::count_if(edges.relationships.begin(), edges.relationships.end(), keep);
    return [keep, want](const std::string& out) {
      EdgesJSON e = DecodeJSON<EdgesJSON>(out);
      EXPECT_EQ(e.total, static_cast<int64_t>(e.relationships.size()));
      EXPECT_EQ(e.total, want);
      for (const EdgeJSON& x : e.relationships) EXPECT_TRUE(keep(x)) << x.type << " " << x.from_id << " " << x.to_id;
    };
  };
  // Checks that a context answer holds the requested node under the given member. The members are
  // read as raw JSON first, so the rest of the answer needs no type here.
  auto contextOf = [](const std::string& member, const std::string& id) -> Check {
    return [member, id](const std::string& out) {
      std::map<std::string, jsonx::RawValue> answer = DecodeJSON<std::map<std::string, jsonx::RawValue>>(out);
      EXPECT_EQ(DecodeJSON<NodeJSON>(answer[member].text).id, id);
    };
  };
  // A failed query must leave standard output bare, so a caller that parses it never meets half an
  // answer.
  Check empty = [](const std::string& out) { EXPECT_EQ(out, ""); };
  struct Case {
    std::vector<std::string> args;
    int code;
    Check out;
    std::string err;
  };
  // Several rows pin an order of checks. An unknown type with a missing package gives 2, not 1, so
  // flags are checked before the package is opened. In "entities --type Character" the first word
  // is taken as the path, so the open fails; in "location --id" the flag itself is swallowed as
  // the package and no --id is left. An empty --type means no filter, and "set_in" fails because
  // edge types are case-sensitive. The wrong-kind errors print their wrapper's text since no
  // ZarnuError is in their chain; "node not found" has one and prints without it.
  std::vector<Case> cases = {
      {{"entities", pkg, "--type", "", "--json"},
       0,
       [&](const std::string& out) { EXPECT_EQ(DecodeJSON<EntitiesJSON>(out).total, nodes.total); },
       ""},
      {{"entities", pkg, "--source", "parser"},
       0,
       [](const std::string& out) {
         EntitiesJSON e = DecodeJSON<EntitiesJSON>(out);
         // The loop below would pass on an empty list, so at least one node is required.
         EXPECT_GT(e.total, 0);
         for (const NodeJSON& n : e.entities) {
           // source lies inside the node's data, which NodeJSON keeps as raw text and which needs
           // a decode of its own.
           auto data = DecodeJSON<std::map<std::string, jsonx::RawValue>>(n.data.text);
           EXPECT_EQ(DecodeJSON<std::string>(data["source"].text), "parser") << n.id;
         }
       },
       ""},
      {{"entities", s.root() + "/missing.tolq", "--type", "Unknown"}, 2, empty, "✗ [INVALID_ARGS] invalid node type\n"},
      {{"entities", "--type", "Character", pkg}, 1, empty, "✗ [DATABASE_OPEN_ERROR] failed to open memory storage\n"},
      {{"entities"}, 2, empty, "✗ [INVALID_ARGS] entities query requires positional argument <tolq-path>\n"},
      {{"scene", pkg, "--id", scene}, 0, contextOf("scene", scene), ""},
      {{"character", pkg, "--id", character}, 0, contextOf("character", character), ""},
      {{"location", pkg, "--id", location}, 0, contextOf("location", location), ""},
      {{"scene", pkg}, 2, empty, "✗ [INVALID_ARGS] scenes query requires --id\n"},
      {{"character", pkg, "--id"}, 2, empty, "✗ [INVALID_ARGS] character query requires --id\n"},
      {{"location", "--id", location}, 2, empty, "✗ [INVALID_ARGS] location query requires --id\n"},
      {{"scene", pkg, "--id", character}, 1, empty, "✗ graphQuerySceneCommand: node is not a scene\n"},
      {{"location", pkg, "--id", scene}, 1, empty, "✗ graphQueryLocationCommand: node is not a location\n"},
      {{"character", pkg, "--id", "character_00000000000000000000000000"},
       1,
       empty,
       "✗ [VALIDATION_ERROR] node not found\n"},
      {{"edges", pkg, "--type", "set_in"}, 2, empty, "✗ [INVALID_ARGS] invalid edge type\n"},
      {{"edges", pkg, "--from", scene}, 0, edgesWhere([&](const EdgeJSON& e) { return e.from_id == scene; }), ""},
      {{"edges", pkg, "--to", scene, "--type", "APPEARS_IN"},
       0,
       edgesWhere([&](const EdgeJSON& e) { return e.to_id == scene && e.type == "APPEARS_IN"; }),
       ""},
      {{"edges", pkg, "--source", "parser"}, 0, edgesWhere([](const EdgeJSON&) { return true; }), ""},
      {{"edges"}, 2, empty, "✗ [INVALID_ARGS] edges query requires positional argument <tolq-path>\n"},
  };
  // Each of these names must be accepted as a filter. A type without nodes also passes, provided
  // total is 0.
  for (const char* type : {"Story", "Scene", "Character", "Location", "Beat", "SceneAnalysis", "Object"}) {
    cases.push_back({{"entities", pkg, "--type", type}, 0, entitiesOf(type), ""});
  }
  // The same for the edge types, with the count of each taken from the full listing; a type
  // without edges must answer with total 0 and status 0.
  for (const char* type : {"HAS_SCENE", "HAS_CHARACTER", "HAS_LOCATION", "APPEARS_IN", "SET_IN", "CO_OCCURS_WITH",
                           "HAS_BEAT", "ANALYSIS_INFERRED", "HAS_OBJECT", "OBJECT_APPEARS_IN"}) {
    const std::string t = type;
    cases.push_back({{"edges", pkg, "--type", t}, 0, edgesWhere([t](const EdgeJSON& e) { return e.type == t; }), ""});
  }
  // Each row is a child process of its own. The error stream is compared whole even on success, so
  // a stray notice fails the row.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"graph", "query"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(base::Join(c.args, " "));
    ChildOutcome o = s.Tool(args);
    EXPECT_EQ(o.code, c.code);
    c.out(o.out);
    EXPECT_EQ(o.err, c.err);
  }
}

// The old name prints its notice on the error stream and the edges answer
// on standard output; edge ids and times are new on every run, so the
// edges are compared by type and ends.
TEST(GraphQueryTest, RelationshipsIsEdgesWithANotice) {
  Scratch s;
  const std::string pkg = s.ImportSample("story.tolq");
  // Reduces an answer to one string per edge and keeps the order, so the comparison below also
  // demands that both names list the edges in the same order.
  auto ends = [](const std::string& out) {
    std::vector<std::string> v;
    for (const EdgeJSON& e : DecodeJSON<EdgesJSON>(out).relationships) v.push_back(e.type + e.from_id + e.to_id);
    return v;
  };
  ChildOutcome edges = s.Tool({"graph", "query", "edges", pkg});
  ChildOutcome old = s.Tool({"graph", "query", "relationships", pkg});
  ASSERT_EQ(old.code, 0) << old.err;
  EXPECT_EQ(old.err,
            "`graph query relationships` has been renamed to `graph query edges`. It returns structural graph edges "
            "(APPEARS_IN, HAS_LOCATION, ...), not First Pass relationship analysis artifacts. The old name still "
            "works but will be removed in the next minor release.\n");
  EXPECT_EQ(edges.err, "");
  EXPECT_EQ(ends(old.out), ends(edges.out));
  EXPECT_EQ(DecodeJSON<EdgesJSON>(old.out).total, static_cast<int64_t>(ends(edges.out).size()));
}

// The command lines the daemon and the terminal UI run, as they run them.
TEST(GraphQueryTest, TheCallersCommandLines) {
  Scratch s;
  const std::string pkg = s.ImportSample("story.tolq");
  const EntitiesJSON nodes = DecodeJSON<EntitiesJSON>(s.Tool({"graph", "query", "entities", pkg}).out);
  ASSERT_EQ(nodes.total, static_cast<int64_t>(nodes.entities.size()));
  // The deprecated forms stay in this list because callers still run them: each must exit 0 for as
  // long as it is supported.
  const std::vector<std::vector<std::string>> lines = {
      {"graph", "query", "entities", pkg, "--type", "Character", "--json"},
      {"graph", "query", "character", pkg, "--id", FirstOfType(nodes, "Character")},
      {"graph", "query", "location", pkg, "--id", FirstOfType(nodes, "Location")},
      {"graph", "ingest", pkg},
      {"graph", "query", "entities", pkg},
      {"graph", "query", "relationships", pkg},
      {"relationships", "graph", pkg, "--json"},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(base::Join(line, " "));
    ChildOutcome o = s.Tool(line);
    EXPECT_EQ(o.code, 0) << o.err;
    // The plain ingest prints a text summary, so it is the one line whose output is not decoded.
    // In the last line word 1 is "graph", so that answer is decoded too.
    if (line[1] != "ingest") {
      // The extra parentheses keep the comma of the map type from splitting the macro's argument.
      EXPECT_FALSE((DecodeJSON<std::map<std::string, jsonx::RawValue>>(o.out).empty()));
    }
  }
}

TEST(GraphErrorTest, ExitCodesAndPrintedTextThroughWrapping) {
  struct Case {
    base::Error err;
    int code;
    std::string printed;
  };
  // Puts a ZarnuError two wrappers deep with a cause inside it. For code 2 the printed text must
  // be just "[INVALID_ARGS] inner": "outer" and "middle" are dropped from the front and "cause"
  // from the end.
  auto wrapped = [](int code) {
    base::Error z = common::WrapError(code, "inner", base::Error::New("cause"));
    return base::Errorf("outer: %w", base::Errorf("middle: %w", z));
  };
  // The codes are many to few: 3, 4 and 10 share status 3, 9 gives 4, and the database codes 7 and
  // 2000 fall to 1. Code 0 exits 0 though it is still printed as an error. The last row has no
  // ZarnuError, so it prints in full and gives 1.
  const std::vector<Case> cases = {
      {wrapped(0), 0, "✗ [SUCCESS] inner\n"},
      {wrapped(2), 2, "✗ [INVALID_ARGS] inner\n"},
      {wrapped(3), 3, "✗ [FILE_NOT_FOUND] inner\n"},
      {wrapped(4), 3, "✗ [PERMISSION_DENIED] inner\n"},
      {wrapped(10), 3, "✗ [TIMEOUT] inner\n"},
      {wrapped(9), 4, "✗ [RESOURCE_ERROR] inner\n"},
      {wrapped(7), 1, "✗ [DATABASE_ERROR] inner\n"},
      {wrapped(2000), 1, "✗ [DATABASE_OPEN_ERROR] inner\n"},
      {base::Errorf("outer: %w", base::Error::New("plain")), 1, "✗ outer: plain\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.message());
    EXPECT_EQ(graphErrorExitCode(c.err), c.code);
    // A new capture for each case, so the text of one cannot run into the next.
    CapturedIO captured;
    graphPrintError(c.err, captured.io());
    EXPECT_EQ(captured.err(), c.printed);
  }
  EXPECT_EQ(graphErrorExitCode(base::Error()), 0);
}

// An empty graph is ingested again: within the limit it fills the store;
// past the limit it is DATABASE_ERROR with the limit's text around the
// ingest's error; another failure carries the cause in its message.
TEST(GraphEnsureIngestedTest, ReingestsAnEmptyGraphWithinItsLimit) {
  Scratch s;
  const std::string pkg = s.ImportSample("story.tolq");
  // The ingests below run in this process and not in the built program, so the library is set up
  // here first.
  tolq::InitLibrary();
  const base::Context ctx = base::Background();

  graph::storage::MemoryStorage filled;
  base::Error filled_err = graphEnsureIngested(ctx, filled, pkg);
  ASSERT_FALSE(filled_err) << filled_err.message();
  // No type filter: any node at all shows that the ingest filled the store.
  base::Result<graph::storage::NodeQuery> nodes = filled.ListNodes(ctx, std::nullopt);
  ASSERT_TRUE(nodes.ok());
  EXPECT_GT(nodes->total, 0);

  graph::storage::MemoryStorage expired;
  // A limit of zero has run out before the ingest starts, which reaches the timeout path without
  // waiting.
  base::Error late = graphEnsureIngested(ctx, expired, pkg, std::chrono::nanoseconds(0));
  const common::ZarnuError* z = base::As<common::ZarnuError>(late);
  ASSERT_NE(z, nullptr) << late.message();
  EXPECT_EQ(z->code, common::kDatabaseError);
  // The text says 60s though the limit passed was 0: it is fixed wording, not built from the
  // argument.
  EXPECT_EQ(z->message, "graph ingest did not finish within 60s");
  EXPECT_TRUE(z->cause) << "the ingest's error is wrapped";
  EXPECT_EQ(graphErrorExitCode(late), 1);

  graph::storage::MemoryStorage failing;
  // The limit is not the reason here, so the other form of the error is expected: the cause is
  // written into the message and none is attached, the reverse of the timeout above.
  base::Error bad = graphEnsureIngested(ctx, failing, s.root() + "/missing.tolq");
  z = base::As<common::ZarnuError>(bad);
  ASSERT_NE(z, nullptr) << bad.message();
  EXPECT_EQ(z->code, common::kDatabaseError);
  EXPECT_TRUE(z->message.starts_with("failed to ingest TOLQ package: IngestAllByPath: ")) << z->message;
  EXPECT_FALSE(z->cause);
}

}  // namespace
}  // namespace tools::cmd
