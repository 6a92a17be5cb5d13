// MemoryStorage is the Storage held in the memory of one process: a node
// table and an edge table under one read-write lock, built afresh for each
// command that needs the graph and gone with the process. It never
// validates and never writes to disk. Every operation is safe from several
// threads: reads take the lock shared, writes and a transaction's commit take
// it exclusive, and no operation takes it twice. The context argument is
// never consulted.
//
// Listings walk the nodes in id order and the edges in the order their ids
// were first stored (a commit stores its edges in staging order), so one
// graph always lists the same way; readers that need another order sort.
//
// Its transactions stage creates, updates and deletions and apply them at
// Commit in one step under the write lock: node deletions (each with every
// stored edge touching the node), then edge deletions, then the staged nodes,
// then the staged edges. Endpoints are never checked there, so an edge staged
// with its endpoint's deletion survives it. Transactions are not isolated
// from each other; the last writer of an id wins. The store must outlive its
// transactions.
//
//   storage::MemoryStorage store;
//   storage::Node n = ...;
//   if (base::Error err = store.CreateNode(ctx, n)) return err;   // n now stamped
#ifndef TOOLS_GRAPH_STORAGE_MEMORY_H_
#define TOOLS_GRAPH_STORAGE_MEMORY_H_

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/timefmt.h"
#include "zarnu-tools/code/src/graph/storage/edge_table.h"
#include "zarnu-tools/code/src/graph/storage/storage.h"

namespace tools::graph::storage {

// "transaction already finalized": every operation of a committed or rolled
// back transaction.
const base::Error& ErrTransactionFinalized();

class MemoryStorage : public Storage {
 public:
  // An empty store whose stamps come from clock (the system clock when
  // empty), always in UTC.
  explicit MemoryStorage(base::Clock clock = {});

  // Never fails and takes no lock.
  base::Result<std::unique_ptr<Transaction>> BeginTx(const base::Context& ctx) override;
  // Does nothing; the records stay.
  base::Error Close() override;
  // ORPHANED_EDGE "from_id references non-existent node" (checked first) or
  // "to_id references non-existent node" when an endpoint is not stored.
  base::Error CreateEdge(const base::Context& ctx, Edge& edge) override;
  // Never fails.
  base::Error CreateNode(const base::Context& ctx, Node& node) override;
  // VALIDATION_ERROR "edge not found" when absent.
  base::Error DeleteEdge(const base::Context& ctx, const std::string& id) override;
  // VALIDATION_ERROR "node not found" when absent.
  base::Error DeleteNode(const base::Context& ctx, const std::string& id) override;
  base::Result<Edge> GetEdge(const base::Context& ctx, const std::string& id) override;
  base::Result<std::vector<Edge>> GetIncomingEdges(const base::Context& ctx, const std::string& node_id,
                                                   const std::optional<EdgeType>& type) override;
  base::Result<Node> GetNode(const base::Context& ctx, const std::string& id) override;
  base::Result<std::vector<Edge>> GetOutgoingEdges(const base::Context& ctx, const std::string& node_id,
                                                   const std::optional<EdgeType>& type) override;
  // Never fails.
  base::Result<EdgeQuery> ListEdges(const base::Context& ctx, const std::optional<EdgeFilter>& filter) override;
  // Never fails.
  base::Result<NodeQuery> ListNodes(const base::Context& ctx, const std::optional<NodeFilter>& filter) override;
  // The store's own nodes under its shared lock, each with the revision its
  // last write gave it; never fails.
  base::Error VisitNodes(const base::Context& ctx, const NodeFilter& filter,
                         const std::function<void(const Node& node, uint64_t revision)>& visit) override;
  base::Error Open(const base::Context& ctx) override;
  base::Error Ping(const base::Context& ctx) override;
  base::Error UpdateEdge(const base::Context& ctx, Edge& edge) override;
  base::Error UpdateNode(const base::Context& ctx, Node& node) override;

 private:
  friend class memoryTx;

  // Sets created_at when zero and updated_at always, to the clock's now.
  void stamp(Timestamp& created_at, Timestamp& updated_at) const;

  const base::Clock clock_;
  mutable std::shared_mutex mu_;  // guards nodes_ and edges_
  // Stores node under its id with a new revision; under the write lock.
  void putLocked(const Node& node);
  // Forgets the node of id; false when there is none. Under the write lock.
  bool eraseLocked(const std::string& id);

  std::map<std::string, Node> nodes_;          // by id
  std::map<std::string, uint64_t> revisions_;  // by id, the revision of each node in nodes_
  EdgeTable edges_;                            // by id, in the order first stored
};

}  // namespace tools::graph::storage

#endif  // TOOLS_GRAPH_STORAGE_MEMORY_H_
