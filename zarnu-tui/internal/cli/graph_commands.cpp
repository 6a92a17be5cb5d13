// The adapter's story-graph runs (`zarnu-tools graph`). The edges are read
// with "graph query edges": the old name "relationships" prints a notice on
// the error stream first, which the combined output would carry into the
// JSON.
#include <map>
#include <set>

#include "base/casefold.h"
#include "base/format.h"
#include "base/utf8.h"
#include "zarnu-tui/internal/cli/adapter.h"
#include "zarnu-tui/internal/cli/graph_response.h"
#include "zarnu-tui/internal/cli/runner.h"
#include "zarnu-tui/internal/tolq/reader.h"

namespace tui::cli {

namespace {

// Both the summary and the scene lookup build their run from this list, so they read the same edge
// listing.
std::vector<std::string> edgesArgs(const std::string& path) { return {"graph", "query", "edges", path}; }

// Gives items without a type a key of their own. They share it with items whose type really is
// "Unknown", so the two cannot be told apart in the summary.
std::string typeKey(const std::string& type) { return type.empty() ? "Unknown" : type; }

}  // namespace

// Runs the tool twice, one run after the other, and parses nothing until both have succeeded. A
// failed edge run is therefore reported even when the entity listing would not have decoded. Any
// failure gives an error and no partial summary.
base::Result<domain::GraphSummary> Adapter::QueryGraphSummary(const base::Context& ctx, const std::string& path) {
  if (path.empty()) return base::Error::New("tolq path is required");
  CombinedRun entities_run =
      runCombined(ctx, cli_path_, "QueryGraphSummary.entities", {"graph", "query", "entities", path});
  // The operation name serves both as the log's "op" and as the error's context, so a log entry
  // can be matched to the message the user sees.
  if (entities_run.err) return runFailure("QueryGraphSummary.entities", entities_run);
  CombinedRun edges_run = runCombined(ctx, cli_path_, "QueryGraphSummary.relationships", edgesArgs(path));
  if (edges_run.err) return runFailure("QueryGraphSummary.relationships", edges_run);
  base::Result<GraphListing<GraphEntity>> entities = parseGraphEntities(entities_run.output);
  if (!entities.ok()) return base::Errorf("failed to parse graph entities response: %w", entities.error());
  base::Result<GraphListing<GraphRelationship>> edges = parseGraphRelationships(edges_run.output);
  if (!edges.ok()) return base::Errorf("failed to parse graph relationships response: %w", edges.error());
  domain::GraphSummary summary;
  // The totals are what the tool reports, while the maps below count the items really listed. With
  // a reported total_count of 120 and 50 items listed, total_entities is 120 and the type counts
  // add up to 50.
  summary.total_entities = entities->total;
  summary.total_relationships = edges->total;
  for (const GraphEntity& e : entities->items) ++summary.entity_types[typeKey(e.type)];
  for (const GraphRelationship& r : edges->items) ++summary.relationship_types[typeKey(r.type)];
  return summary;
}

// The tool's output matters here only on failure, when it becomes the error's message; on success
// it is dropped.
base::Error Adapter::IngestGraph(const base::Context& ctx, const std::string& path) {
  if (path.empty()) return base::Error::New("tolq path is required");
  CombinedRun run = runCombined(ctx, cli_path_, "IngestGraph", {"graph", "ingest", path});
  if (run.err) return runFailure("IngestGraph", run);
  return base::Error();
}

base::Result<std::vector<std::string>> Adapter::QuerySceneIDsByCharacterID(const base::Context& ctx,
                                                                           const std::string& path,
                                                                           const std::string& character_id) {
  // An empty id has to stop here: it would compare equal to an empty edge end and collect the
  // scenes of unrelated edges. This check precedes the path check, so with both empty the caller
  // hears about the id.
  if (character_id.empty()) return base::Error::New("character id is required");
  return querySceneIDsByLinkedEntity(ctx, path, character_id);
}

base::Result<std::vector<std::string>> Adapter::QuerySceneIDsByLocationID(const base::Context& ctx,
                                                                          const std::string& path,
                                                                          const std::string& location_id) {
  if (location_id.empty()) return base::Error::New("location id is required");
  return querySceneIDsByLinkedEntity(ctx, path, location_id);
}

// Finds scenes through the edges alone, without reading the entity listing, so an id unknown to
// the graph gives an empty list and not an error.
base::Result<std::vector<std::string>> Adapter::querySceneIDsByLinkedEntity(const base::Context& ctx,
                                                                            const std::string& path,
                                                                            const std::string& entity_id) {
  if (path.empty()) return base::Error::New("tolq path is required");
  constexpr std::string_view kOp = "querySceneIDsByLinkedEntity.relationships";
  CombinedRun run = runCombined(ctx, cli_path_, kOp, edgesArgs(path));
  if (run.err) return runFailure(kOp, run);
  base::Result<GraphListing<GraphRelationship>> edges = parseGraphRelationships(run.output);
  if (!edges.ok()) return base::Errorf("failed to parse graph relationships response: %w", edges.error());
  // The set removes repeats when several edges join the entity to one scene. It also fixes the
  // result's order to the byte order of the ids, which need not be the order of the scenes in the
  // script.
  std::set<std::string> scenes;
  for (const GraphRelationship& r : edges->items) {
    // An edge may point either way, so both ends are tried. The entity's id matches without regard
    // to case, and the other end counts only when it is a scene id; an edge from a character to a
    // location adds nothing.
    if (base::EqualFold(r.from_id, entity_id) && tolq::IsSceneID(r.to_id)) {
      scenes.emplace(base::TrimWhiteSpace(r.to_id));
    } else if (base::EqualFold(r.to_id, entity_id) && tolq::IsSceneID(r.from_id)) {
      scenes.emplace(base::TrimWhiteSpace(r.from_id));
    }
  }
  return std::vector<std::string>(scenes.begin(), scenes.end());
}

}  // namespace tui::cli
