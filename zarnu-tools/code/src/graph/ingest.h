// The ingest turns a package's story model into the story graph: one Story
// node, a node per scene, character and location, the story's membership
// edges, APPEARS_IN and SET_IN edges per scene, and one CO_OCCURS_WITH edge
// per pair of characters listed together in a scene. It stages everything
// in one transaction and commits once, so a graph is built whole or not at
// all. Every node and edge is validated before it is staged, with every
// check but the payload size: the in-memory graph holds payloads of any
// size, so a long description or a pair sharing hundreds of scenes never
// fails the ingest. Scene text is still cut to 4,096 bytes for the synopsis.
//
// Edges are staged in a fixed order (per scene, per character, per location,
// then per scene its appearances and its setting, then the co-occurrences in
// (from, to) byte order), so two ingests of one package list the same graph
// apart from fresh edge ids and time stamps. Ingesting again into a store
// that holds the graph replaces the nodes and adds a second set of edges.
//
// An Ingester writes only into its own transaction until the commit; it
// runs on the caller's thread and is used by one thread at a time.
//
//   storage::MemoryStorage store;
//   graph::Ingester in = graph::NewIngester(store);
//   if (base::Error err = in.IngestAllByPath(ctx, "film.tolq")) return err;
#ifndef TOOLS_GRAPH_INGEST_H_
#define TOOLS_GRAPH_INGEST_H_

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "zarnu-tools/code/src/common/logging/logger.h"
#include "zarnu-tools/code/src/graph/storage/storage.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::graph {

// The longest scene synopsis in bytes.
inline constexpr int64_t kSynopsisLimit = 4096;

class Ingester {
 public:
  // An ingester over store, which must outlive it; logs through the default
  // logger with component "graph.ingester".
  explicit Ingester(storage::Storage& store);

  // Builds and commits the graph of model. Refused before any transaction:
  // a cancelled context (GENERAL_ERROR "ingest context is not active"
  // around the context's error), an absent model (VALIDATION_ERROR "TOLQ
  // model is nil"), an empty story id ("TOLQ model has no story ID"). Then
  // "IngestAll: %w" around a failure to begin, "IngestAll: ingest scenes:
  // %w" (characters, locations, relationships likewise) around a failed
  // step, and TRANSACTION_ROLLBACK "failed to commit ingest transaction";
  // the transaction is rolled back on every failure. The context is not
  // consulted after the first checks.
  base::Error IngestAll(const base::Context& ctx, const tolqpkg::Model* model);

  // Reads the model of the package at path and ingests it; a read failure
  // is "IngestAllByPath: %w".
  base::Error IngestAllByPath(const base::Context& ctx, const std::string& path);

 private:
  storage::Storage& store_;
  std::shared_ptr<logging::Logger> log_;
};

// An Ingester over store.
Ingester NewIngester(storage::Storage& store);

}  // namespace tools::graph

#endif  // TOOLS_GRAPH_INGEST_H_
