// The graph group's queries: argument checks, the in-memory graph opened
// and closed around one fixed query, and its answer as JSON.
#include <functional>

#include "base/format.h"
#include "tolqprotocol/store/storyroot.h"
#include "zarnu-tools/code/cmd/zarnu-tools/graph.h"
#include "zarnu-tools/code/cmd/zarnu-tools/tables.h"
#include "zarnu-tools/code/src/common/errors.h"
#include "zarnu-tools/code/src/graph/ingest.h"
#include "zarnu-tools/code/src/graph/open.h"
#include "zarnu-tools/code/src/graph/query.h"

namespace tools::cmd {

namespace {

using graph::storage::Storage;

constexpr std::string_view kRenameNotice =
    "`graph query relationships` has been renamed to `graph query edges`. It returns structural graph edges "
    "(APPEARS_IN, HAS_LOCATION, ...), not First Pass relationship analysis artifacts. The old name still works but "
    "will be removed in the next minor release.";

constexpr std::string_view kQueryUsage =
    R"(zarnu-tools graph query - Query graph entities, scenes, characters, locations, and edges

Usage:
  zarnu-tools graph query <subcommand> <tolq-path> [options]

entities    List the nodes of the story graph.
  Usage:    zarnu-tools graph query entities <tolq-path> [--type <type>] [--source <source>]
  Arguments:
    <tolq-path>        Story package
  Options:
    --type <type>      Story, Scene, Character, Location, Beat, SceneAnalysis or Object
    --source <source>  Only nodes whose data has this "source"
  Examples:
    zarnu-tools graph query entities screenplay.tolq
    zarnu-tools graph query entities screenplay.tolq --type Character

scene       A scene with its characters and its location.
  Usage:    zarnu-tools graph query scene <tolq-path> --id <scene-id>
  Arguments:
    <tolq-path>        Story package
  Options:
    --id <scene-id>    The scene (required)
  Examples:
    zarnu-tools graph query scene screenplay.tolq --id scene_01J...

character   A character with its scenes, locations and co-occurrences.
  Usage:    zarnu-tools graph query character <tolq-path> --id <character-id>
  Arguments:
    <tolq-path>        Story package
  Options:
    --id <character-id>  The character (required)
  Output:   "character" (the node), "scenes" (id, slugline, is_speaking),
            "locations" (id, name, frequency) and "co_occurrences" (id, name,
            frequency, scenes)
  Examples:
    zarnu-tools graph query character screenplay.tolq --id character_01J...

location    A location with its scenes and characters.
  Usage:    zarnu-tools graph query location <tolq-path> --id <location-id>
  Arguments:
    <tolq-path>        Story package
  Options:
    --id <location-id>  The location (required)
  Output:   "location" (the node), "scenes" (id, slugline) and "characters"
            (id, name, frequency, scenes, is_speaking)
  Examples:
    zarnu-tools graph query location screenplay.tolq --id location_01J...

edges       List the edges of the story graph.
  Usage:    zarnu-tools graph query edges <tolq-path> [--type <type>] [--from <node-id>] [--to <node-id>]
  Arguments:
    <tolq-path>        Story package
  Options:
    --type <type>      HAS_SCENE, HAS_CHARACTER, HAS_LOCATION, APPEARS_IN, SET_IN,
                       CO_OCCURS_WITH, HAS_BEAT, ANALYSIS_INFERRED, HAS_OBJECT or
                       OBJECT_APPEARS_IN
    --from <node-id>   Only edges starting at this node
    --to <node-id>     Only edges ending at this node
  Examples:
    zarnu-tools graph query edges screenplay.tolq --type APPEARS_IN
  Note:     these are the structural edges of the graph, not the relationship
            analysis artifacts of "zarnu-tools relationships".

relationships  Deprecated alias for edges; prints a notice.

Help:
  zarnu-tools graph query help
  zarnu-tools graph query --help
  zarnu-tools graph query -h
)";

// The entities answer: "entities", "total".
struct EntitiesAnswer {
  std::vector<graph::storage::Node> entities;
  int64_t total = 0;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("entities", &EntitiesAnswer::entities),
        jsonx::Field("total", &EntitiesAnswer::total),
    });
    return *d;
  }
};

// The edges answer: "relationships", "total".
struct EdgesAnswer {
  std::vector<graph::storage::Edge> relationships;
  int64_t total = 0;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("relationships", &EdgesAnswer::relationships),
        jsonx::Field("total", &EdgesAnswer::total),
    });
    return *d;
  }
};

// The value of a filter flag: the word after its first occurrence; nothing
// when there is none or it is empty.
std::optional<std::string> filterFlag(const std::vector<std::string>& args, std::string_view flag) {
  base::Result<std::string> v = graphGetFlag(args, flag);
  if (!v.ok() || v->empty()) return std::nullopt;
  return *v;
}

// Opens the package's graph, makes sure it holds the ingest, runs the query
// and writes its answer, closing the graph on every way out; every error is
// wrapped by name. The package is the one the file system reaches through
// given, settled once here (tolq::settledStoryPackageEntry).
template <class T>
base::Error runOnGraph(const base::Context& ctx, std::string_view name, const std::string& given, const IO& io,
                       const std::function<base::Result<T>(graph::QueryEngine&)>& query) {
  const std::string path = tolq::settledStoryPackageEntry(given);
  base::Result<std::unique_ptr<Storage>> store = graphOpenStorage(ctx, path);
  if (!store.ok()) return base::Errorf("%s: %w", name, store.error());
  struct Closer {
    Storage& s;
    ~Closer() { (void)s.Close(); }
  } closer{**store};
  if (base::Error err = graphEnsureIngested(ctx, **store, path)) {
    return base::Errorf("%s: graph ensure ingested: %w", name, err);
  }
  graph::QueryEngine q = graph::NewQueryEngine(**store);
  base::Result<T> answer = query(q);
  if (!answer.ok()) return base::Errorf("%s: %w", name, answer.error());
  if (base::Error err = writePretty(*io.out, *answer)) return base::Errorf("%s: write pretty j s o n: %w", name, err);
  return base::Error();
}

// The id of a context query: graphGetFlag of "--id", its error replaced by
// INVALID_ARGS missing.
base::Result<std::string> contextID(const std::vector<std::string>& rest, std::string_view missing) {
  base::Result<std::string> id = graphGetFlag(rest, "--id");
  if (!id.ok()) return common::NewError(common::kInvalidArgs, std::string(missing));
  return id;
}

std::vector<std::string> afterPath(const std::vector<std::string>& args) {
  return std::vector<std::string>(args.begin() + 1, args.end());
}

base::Error requirePath(const std::vector<std::string>& args, std::string_view query) {
  if (!args.empty()) return base::Error();
  return common::NewError(common::kInvalidArgs,
                          base::Sprintf("%s query requires positional argument <tolq-path>", query));
}

}  // namespace

void graphQueryUsage(const IO& io) { (void)io.out->Write(std::string(kQueryUsage)); }

base::Result<std::string> graphGetFlag(const std::vector<std::string>& args, std::string_view flag) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != flag) continue;
    if (i + 1 < args.size()) return args[i + 1];
    break;
  }
  common::ErrorContext c;
  c.suggestion = base::Sprintf("Provide %s <value>", flag);
  return common::NewErrorWithContext(common::kInvalidArgs, base::Sprintf("missing required flag: %s", flag), c);
}

base::Result<std::unique_ptr<Storage>> graphOpenStorage(const base::Context& ctx, const std::string& path) {
  base::Result<std::unique_ptr<Storage>> store = graph::OpenMemoryStorage(ctx, path);
  if (!store.ok()) {
    return common::WrapError(common::kDatabaseOpenError, "failed to open memory storage", store.error());
  }
  return store;
}

base::Error graphEnsureIngested(const base::Context& ctx, Storage& store, const std::string& path,
                                std::chrono::nanoseconds limit) {
  graph::storage::NodeFilter one;
  one.limit = 1;
  base::Result<graph::storage::NodeQuery> listed = store.ListNodes(ctx, one);
  if (!listed.ok()) return common::WrapError(common::kQueryError, "failed to check storage state", listed.error());
  if (listed->total > 0) return base::Error();
  auto [limited, cancel] = base::WithTimeoutCause(ctx, limit, graphIngestWaitError());
  base::Error err = graph::NewIngester(store).IngestAllByPath(limited, path);
  const bool expired = limited.Err() && base::Is(limited.Cause(), graphIngestWaitError());
  cancel();
  if (!err) return base::Error();
  if (expired) return common::WrapError(common::kDatabaseError, graphIngestWaitError().message(), err);
  return common::NewError(common::kDatabaseError, base::Sprintf("failed to ingest TOLQ package: %v", err));
}

base::Error graphQueryEntitiesCommand(const base::Context& ctx, const std::vector<std::string>& args, const IO& io) {
  if (base::Error err = requirePath(args, "entities")) return err;
  const std::vector<std::string> rest = afterPath(args);
  std::optional<std::string> type = filterFlag(rest, "--type");
  std::optional<std::string> source = filterFlag(rest, "--source");
  if (type && !graph::storage::IsValidNodeType(*type)) {
    common::ErrorContext c;
    c.value = *type;
    c.expected = "Story, Scene, Character, Location, Beat, SceneAnalysis, or Object";
    c.suggestion = "Use a valid node type";
    return common::NewErrorWithContext(common::kInvalidArgs, "invalid node type", c);
  }
  return runOnGraph<EntitiesAnswer>(ctx, "graphQueryEntitiesCommand", args[0], io,
                                    [&](graph::QueryEngine& q) -> base::Result<EntitiesAnswer> {
                                      auto r = q.QueryEntities(ctx, type, source, std::nullopt);
                                      if (!r.ok()) return r.error();
                                      return EntitiesAnswer{std::move(r->nodes), r->total};
                                    });
}

base::Error graphQuerySceneCommand(const base::Context& ctx, const std::vector<std::string>& args, const IO& io) {
  if (base::Error err = requirePath(args, "scene")) return err;
  base::Result<std::string> id = contextID(afterPath(args), "scenes query requires --id");
  if (!id.ok()) return id.error();
  return runOnGraph<graph::SceneContext>(ctx, "graphQuerySceneCommand", args[0], io,
                                         [&](graph::QueryEngine& q) { return q.QuerySceneContext(ctx, *id); });
}

base::Error graphQueryCharacterCommand(const base::Context& ctx, const std::vector<std::string>& args, const IO& io) {
  if (base::Error err = requirePath(args, "character")) return err;
  base::Result<std::string> id = contextID(afterPath(args), "character query requires --id");
  if (!id.ok()) return id.error();
  return runOnGraph<graph::CharacterContext>(ctx, "graphQueryCharacterCommand", args[0], io,
                                             [&](graph::QueryEngine& q) { return q.QueryCharacterContext(ctx, *id); });
}

base::Error graphQueryLocationCommand(const base::Context& ctx, const std::vector<std::string>& args, const IO& io) {
  if (base::Error err = requirePath(args, "location")) return err;
  base::Result<std::string> id = contextID(afterPath(args), "location query requires --id");
  if (!id.ok()) return id.error();
  return runOnGraph<graph::LocationContext>(ctx, "graphQueryLocationCommand", args[0], io,
                                            [&](graph::QueryEngine& q) { return q.QueryLocationContext(ctx, *id); });
}

base::Error graphQueryEdgesCommand(const base::Context& ctx, const std::vector<std::string>& args, const IO& io) {
  if (base::Error err = requirePath(args, "edges")) return err;
  const std::vector<std::string> rest = afterPath(args);
  std::optional<std::string> type = filterFlag(rest, "--type");
  std::optional<std::string> from = filterFlag(rest, "--from");
  std::optional<std::string> to = filterFlag(rest, "--to");
  if (type && !graph::storage::IsValidEdgeType(*type)) {
    common::ErrorContext c;
    c.value = *type;
    c.suggestion = "Use a valid edge type (HAS_SCENE, HAS_CHARACTER, APPEARS_IN, etc.)";
    return common::NewErrorWithContext(common::kInvalidArgs, "invalid edge type", c);
  }
  return runOnGraph<EdgesAnswer>(ctx, "graphQueryEdgesCommand", args[0], io,
                                 [&](graph::QueryEngine& q) -> base::Result<EdgesAnswer> {
                                   auto r = q.QueryRelationships(ctx, type, from, to, std::nullopt);
                                   if (!r.ok()) return r.error();
                                   return EdgesAnswer{std::move(r->edges), r->total};
                                 });
}

int graphQueryCommand(const std::vector<std::string>& args, const IO& io) {
  if (args.empty()) {
    graphQueryUsage(io);
    return 1;
  }
  const std::string& word = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (word == "-h" || word == "help" || word == "--help") {
    graphQueryUsage(io);
    return 0;
  }
  using Query = base::Error (*)(const base::Context&, const std::vector<std::string>&, const IO&);
  Query query = nullptr;
  if (word == "entities") query = graphQueryEntitiesCommand;
  if (word == "scene") query = graphQuerySceneCommand;
  if (word == "character") query = graphQueryCharacterCommand;
  if (word == "location") query = graphQueryLocationCommand;
  if (word == "edges") query = graphQueryEdgesCommand;
  if (word == "relationships") {
    writeLine(*io.err, kRenameNotice);
    query = graphQueryEdgesCommand;
  }
  base::Error err;
  if (query != nullptr) {
    err = query(base::Background(), rest, io);
  } else {
    graphQueryUsage(io);
    err = common::NewError(common::kInvalidArgs, "unknown query subcommand: " + word);
  }
  if (!err) return 0;
  graphPrintError(err, io);
  return graphErrorExitCode(err);
}

}  // namespace tools::cmd
