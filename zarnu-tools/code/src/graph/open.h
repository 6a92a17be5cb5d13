// Opening a package's story graph: a fresh in-memory store filled by the
// ingest (ingest.h), and the loader that adds one SceneAnalysis node per
// recorded scene analysis of the package. The graph lives as long as the
// returned store and is never written back to the package. Both run on the
// caller's thread; the store itself is safe from several threads.
//
//   auto store = graph::OpenMemoryStorage(ctx, "film.tolq");
//   if (!store.ok()) return store.error();
//   graph::LoadAnalysisResults(ctx, **store, "film.tolq", story_id);
#ifndef TOOLS_GRAPH_OPEN_H_
#define TOOLS_GRAPH_OPEN_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/graph/storage/storage.h"

namespace tools::graph {

// A new MemoryStorage holding the graph of the package at path. A failed
// ingest gives no store and "OpenMemoryStorage: ingest: %w".
base::Result<std::unique_ptr<storage::Storage>> OpenMemoryStorage(const base::Context& ctx, const std::string& path);

// Adds to store one SceneAnalysis node (id "sa" and a new ULID, the given
// story id, no edges) per scene analysis recorded in the package at path,
// written straight into the store without validation, and gives how many
// were added. Never fails: an analysis that cannot be read or placed is
// skipped. Each call adds new nodes; none are replaced.
int64_t LoadAnalysisResults(const base::Context& ctx, storage::Storage& store, const std::string& path,
                            const std::string& story_id);

}  // namespace tools::graph

#endif  // TOOLS_GRAPH_OPEN_H_
