/*
 * Prints three views of a story package: the co-appearance projection, the story graph and the
 * list of relationship artifacts. handleRelationshipsCommand picks a command by the first word and
 * turns its error into the exit status. Each command parses its flags, passes the path through
 * settledStoryPackageEntry, loads the data, then writes either JSON or text. Errors from parsing,
 * loading and JSON output are wrapped with the command's name. Titles, names and other package
 * text pass through shown before they enter the text views, while JSON is built from the loaded
 * values.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/relationships.h"

#include <algorithm>

#include "base/flags.h"
#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/store/storyroot.h"
#include "zarnu-tools/code/cmd/zarnu-tools/commands.h"
#include "zarnu-tools/code/cmd/zarnu-tools/identity.h"
#include "zarnu-tools/code/src/bot/printers.h"
#include "zarnu-tools/code/src/common/logging/logger.h"
#include "zarnu-tools/code/src/relationships/coappearance.h"
#include "zarnu-tools/code/src/relationships/listing.h"

namespace tools::cmd {

namespace {

constexpr char kCoAppearanceUsage[] = "Usage: zarnu-tools relationships coappearance <tolq-path> [--json]";
constexpr char kGraphUsage[] = "Usage: zarnu-tools relationships graph <tolq-path> [--json]";
constexpr char kListUsage[] = "Usage: zarnu-tools relationships list <tolq-path> [--json]";

// The list's JSON form.
struct ListJSON {
  // Stays true in what is printed, because the document is built only after the listing succeeded;
  // a failure is reported as an error instead.
  bool ok = true;
  // Repeats the length of relationships. relationshipsListCommand fills the members by position,
  // so their order matters.
  int64_t count = 0;
  std::vector<relationships::ArtifactListing> relationships;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("ok", &ListJSON::ok),
        jsonx::Field("count", &ListJSON::count),
        jsonx::Field("relationships", &ListJSON::relationships),
    });
    return *d;
  }
};

// A subcommand's flag set: its one switch, errors returned, its usage line
// printed for a help request and before every parse error.
class SubcommandFlags {
 public:
  // The flag set is given the address of json_ and writes to it during parsing, so the object must
  // stay where it was built; a copy's flag set would still write to the first object's json_.
  SubcommandFlags(const char* name, const char* usage_line, const char* json_usage, const IO& io) : fs_(name) {
    fs_.Bool("json", &json_, false, json_usage);
    fs_.SetUsage(subcommandUsage(fs_, usage_line, io));
  }
  base::FlagSet& set() { return fs_; }
  // Holds the default, false, until set() has been parsed.
  bool json() const { return json_; }

 private:
  base::FlagSet fs_;
  bool json_ = false;
};

// Text from the package or a model answer, safe to show on a terminal.
std::string shown(std::string_view text) { return bot::TerminalSafe(text); }

// The rows with each column padded to its widest cell and two spaces
// between columns; the last column is not padded.
std::string alignedTable(const std::vector<std::vector<std::string>>& rows) {
  // The first pass finds the width of each column and the second writes the rows. Rows may differ
  // in length: widths grows to the longest one.
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    if (row.size() > widths.size()) widths.resize(row.size(), 0);
    // Widths count code points and not bytes. "é" takes two bytes in UTF-8 but counts as one, so
    // accented names do not push the next column out of line.
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], base::CountRunes(row[i]));
  }
  std::string out;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      // In a column whose widest cell has 10 runes, "EDGE" is followed by 10 - 4 + 2 = 8 spaces.
      // The subtraction cannot wrap below zero, since widths[i] is the maximum over these same
      // rows.
      if (i + 1 < row.size()) out.append(widths[i] - base::CountRunes(row[i]) + 2, ' ');
    }
    out += '\n';
  }
  return out;
}

}  // namespace

void relationshipsUsage(const IO& io) {
  // The format below has six %s, one for each t passed at its end; an example added to the text
  // needs another t.
  const std::string_view t = kToolName;
  (void)io.out->Write(
      base::Sprintf("%s relationships - Deterministic relationship extractors (pre-LLM)\n"
                    "\n"
                    "Usage:\n"
                    "  %s relationships <subcommand> [options]\n"
                    "\n"
                    "Subcommands:\n"
                    "  coappearance <tolq-path>   Print the character co-appearance projection\n"
                    "  graph <tolq-path>          Query the story graph (nodes + relationship edges)\n"
                    "  list <tolq-path>           List relationship analysis artifacts (evidence + synthesis)\n"
                    "\n"
                    "Deterministic relationship evidence needs no verb of its own: a full\n"
                    "`bot extract-entities` pass deposits it into the package's graph layer,\n"
                    "`graph deposit` deposits it on demand, and `list` shows which pairs have it.\n"
                    "\n"
                    "Examples:\n"
                    "  %s relationships coappearance path/to/project.tolq --json\n"
                    "  %s relationships graph path/to/project.tolq\n"
                    "  %s relationships graph path/to/project.tolq --json\n"
                    "  %s relationships list path/to/project.tolq --json\n",
                    t, t, t, t, t, t));
}

// With no words it prints the usage and returns 1; a help word prints the same usage and returns
// 0. This group's usage goes to io.out, unlike that of the providers group.
int handleRelationshipsCommand(const std::vector<std::string>& args, const IO& io) {
  if (args.empty()) {
    relationshipsUsage(io);
    return 1;
  }
  const std::string& word = args.front();
  // Drops the subcommand word: {"list", "p.tolq", "--json"} passes on {"p.tolq", "--json"}.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (word == "help" || word == "--help" || word == "-help" || word == "-h") {
    relationshipsUsage(io);
    return 0;
  }
  base::Error err;
  if (word == "coappearance") {
    err = relationshipsCoAppearanceCommand(rest, io);
  } else if (word == "graph") {
    err = relationshipsGraphCommand(rest, io);
  } else if (word == "list") {
    err = relationshipsListCommand(rest, io);
  } else {
    // An unknown word becomes an ordinary error and takes the same way out as a failed command,
    // without the group usage being printed here.
    err = base::Errorf("unknown relationships subcommand: %s", word);
  }
  return commandExitCode(err, nullptr, io);
}

base::Error relationshipsCoAppearanceCommand(const std::vector<std::string>& args, const IO& io) {
  SubcommandFlags flags("coappearance", kCoAppearanceUsage, "Print the projection as JSON", io);
  // Flags and positionals may be mixed, so --json works before or after the path.
  base::Result<std::vector<std::string>> positionals = parseInterspersed(flags.set(), args);
  if (!positionals.ok()) return base::Errorf("relationships coappearance: parse args: %w", positionals.error());
  // Tested after parsing, so a bad flag is reported ahead of a missing path. Of several
  // positionals only the first is used.
  if (positionals->empty())
    return base::Error::New("usage: zarnu-tools relationships coappearance <tolq-path> [--json]");
  base::Result<relationships::StoryScenes> scenes =
      relationships::ReadScenes(tolq::settledStoryPackageEntry(positionals->front()));
  if (!scenes.ok()) return base::Errorf("relationships coappearance: %w", scenes.error());
  relationships::Graph graph = relationships::BuildCoAppearanceGraph(scenes->story_id, scenes->scenes);
  // The text form gives only the two counts; nodes and edges themselves appear in the JSON form.
  if (!flags.json()) {
    writeLine(*io.out,
              base::Sprintf("co-appearance projection: %d nodes, %d edges (use --json for the full projection)",
                            static_cast<int64_t>(graph.nodes.size()), static_cast<int64_t>(graph.edges.size())));
    return base::Error();
  }
  if (base::Error err = writePretty(*io.out, graph)) return base::Errorf("relationships coappearance: stdout: %w", err);
  return base::Error();
}

base::Error relationshipsGraphCommand(const std::vector<std::string>& args, const IO& io) {
  SubcommandFlags flags("graph", kGraphUsage, "Emit the story-graph read shape as JSON", io);
  std::vector<std::string> rest = args;
  std::string path;
  // Takes the first word that does not begin with '-' as the path and removes it before parsing,
  // so {"p.tolq", "--json"} and {"--json", "p.tolq"} both leave {"--json"}. An empty word is taken
  // as the path too.
  auto at = std::find_if(rest.begin(), rest.end(), [](const std::string& a) { return a.empty() || a[0] != '-'; });
  if (at != rest.end()) {
    path = *at;
    rest.erase(at);
  }
  if (base::Error err = flags.set().Parse(rest)) return base::Errorf("relationships graph: parse args: %w", err);
  // Covers both a path that was not given and one given as "", since either leaves path empty.
  if (path.empty()) return base::Error::New("usage: zarnu-tools relationships graph <tolq-path> [--json]");
  std::shared_ptr<logging::Logger> log = logging::Default();
  base::Result<storygraph::StoryGraph> graph =
      storygraph::LoadFromTOLQ(tolq::settledStoryPackageEntry(path), [&](const std::string& edge) {
        // Logs each edge name the loader reports; the graph itself is written only after loading
        // has succeeded.
        log->Info("relationships graph: reading edge", {{"edge", edge}});
      });
  if (!graph.ok()) return base::Errorf("relationships graph: %w", graph.error());
  if (!flags.json()) {
    printStoryGraphHuman(*graph, io);
    return base::Error();
  }
  if (base::Error err = writePretty(*io.out, *graph)) return base::Errorf("relationships graph: stdout: %w", err);
  return base::Error();
}

base::Error relationshipsListCommand(const std::vector<std::string>& args, const IO& io) {
  SubcommandFlags flags("list", kListUsage, "Emit JSON instead of a table", io);
  base::Result<std::vector<std::string>> positionals = parseInterspersed(flags.set(), args);
  if (!positionals.ok()) return base::Errorf("relationships list: parse args: %w", positionals.error());
  if (positionals->empty()) return base::Error::New("usage: zarnu-tools relationships list <tolq-path> [--json]");
  base::Result<std::vector<relationships::ArtifactListing>> listings =
      relationships::ListArtifacts(base::Background(), tolq::settledStoryPackageEntry(positionals->front()));
  if (!listings.ok()) return base::Errorf("relationships list: %w", listings.error());
  base::Error err;
  // The JSON case is tested before the empty one, so an empty listing still gives a JSON document
  // with count 0 and not the sentence meant for people.
  if (flags.json()) {
    err = writePretty(*io.out, ListJSON{true, static_cast<int64_t>(listings->size()), *listings});
  } else if (listings->empty()) {
    err = io.out->Write("no relationship artifacts found (has analysis run for this project?)\n");
  } else {
    // The headings are a row like any other, so they count towards the column widths.
    std::vector<std::vector<std::string>> rows = {{"EDGE", "EVIDENCE", "SYNTHESIS"}};
    for (const relationships::ArtifactListing& l : *listings) {
      // The id is cleaned before the table is laid out, so the widths are measured on the text
      // that is really shown.
      rows.push_back({shown(l.edge_id), l.evidence ? "yes" : "-", l.synthesized ? "yes" : "-"});
    }
    err = io.out->Write(alignedTable(rows) +
                        base::Sprintf("\n%d relationship(s)\n", static_cast<int64_t>(listings->size())));
  }
  // One check covers the write of whichever branch ran.
  if (err) return base::Errorf("relationships list: stdout: %w", err);
  return base::Error();
}

void printStoryGraphHuman(const storygraph::StoryGraph& graph, const IO& io) {
  // An untitled story is headed by its story_id.
  std::string text = base::Sprintf("Story graph: %s\n", shown(graph.title.empty() ? graph.story_id : graph.title));
  text += base::Sprintf("%d characters · %d relationships · %d scenes\n\n", static_cast<int64_t>(graph.nodes.size()),
                        static_cast<int64_t>(graph.edges.size()), graph.total_scenes);
  if (graph.edges.empty()) {
    (void)io.out->Write(text + "(no relationships — run relationship extraction first)\n");
    return;
  }
  // Sorts a copy, as the graph is const and its own edge order has to stay as loaded.
  std::vector<storygraph::Edge> edges = graph.edges;
  // Heavier edges come first, and ties go by a, then b. Edges (A, B, 3), (A, C, 5) and (B, C, 3)
  // print as A C, A B, B C. Edges equal in all three keep their loaded order.
  std::stable_sort(edges.begin(), edges.end(), [](const storygraph::Edge& x, const storygraph::Edge& y) {
    if (x.weight != y.weight) return x.weight > y.weight;
    if (x.a != y.a) return x.a < y.a;
    return x.b < y.b;
  });
  text += "Relationships (strongest first):\n";
  (void)io.out->Write(text);
  for (const storygraph::Edge& e : edges) {
    writeLine(*io.out, base::Sprintf("  %s ↔ %s  (%d shared scenes)", shown(e.a_name), shown(e.b_name), e.weight));
    // An edge without a synthesis gets just the line above, so the pointer-like value is tested
    // before it is dereferenced.
    if (e.synthesis) printEdgeSynthesis(*e.synthesis, io);
  }
}

// Prints the indented lines under an edge. A skipped synthesis gives one line with its reason, or
// a default reason when none is recorded, and its other fields are not looked at.
void printEdgeSynthesis(const storygraph::Synthesis& s, const IO& io) {
  if (s.skipped) {
    const std::string reason = s.skip_reason.empty() ? "below synthesis threshold" : shown(s.skip_reason);
    writeLine(*io.out, "      (not synthesized: " + reason + ")");
    return;
  }
  // Each empty field drops its own line, so a synthesis with all three empty prints nothing.
  if (!s.relationship_type.empty()) writeLine(*io.out, "      type: " + shown(s.relationship_type));
  if (!s.trajectory.empty()) writeLine(*io.out, "      arc: " + shown(s.trajectory));
  if (!s.confidence.empty()) writeLine(*io.out, "      confidence: " + shown(s.confidence));
}

}  // namespace tools::cmd
