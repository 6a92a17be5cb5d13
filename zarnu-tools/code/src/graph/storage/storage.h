// Storage is the interface of a story graph store and Transaction that of a
// batch of staged writes on it. Writes take the caller's record by
// reference and stamp it (created_at when unset, updated_at always) before
// the store keeps its own copy, so the caller sees the stamps; reads return
// copies, so nothing a caller does later reaches the store. Every operation
// but Close and the transaction's Commit and Rollback takes the caller's
// context first. Whether a store is safe from several threads is said by the
// implementation (memory.h); a Transaction serves one thread at a time.
//
//   auto tx = store.BeginTx(ctx);
//   if (!tx.ok()) return tx.error();
//   if (base::Error err = (*tx)->CreateNode(ctx, node)) { (*tx)->Rollback(); return err; }
//   if (base::Error err = (*tx)->Commit()) return err;
#ifndef TOOLS_GRAPH_STORAGE_STORAGE_H_
#define TOOLS_GRAPH_STORAGE_STORAGE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "zarnu-tools/code/src/graph/storage/types.h"

namespace tools::graph::storage {

class Transaction;

class Storage {
 public:
  virtual ~Storage() = default;

  // A new transaction on this store.
  virtual base::Result<std::unique_ptr<Transaction>> BeginTx(const base::Context& ctx) = 0;
  // Releases the store.
  virtual base::Error Close() = 0;
  // Writes edge; refused when either endpoint is not a stored node.
  virtual base::Error CreateEdge(const base::Context& ctx, Edge& edge) = 0;
  // Writes node, replacing any node with the same id.
  virtual base::Error CreateNode(const base::Context& ctx, Node& node) = 0;
  // Removes the edge; a not-found error when absent.
  virtual base::Error DeleteEdge(const base::Context& ctx, const std::string& id) = 0;
  // Removes the node and every edge that starts or ends at it; a not-found
  // error when absent.
  virtual base::Error DeleteNode(const base::Context& ctx, const std::string& id) = 0;
  // A copy of the edge, or a not-found error.
  virtual base::Result<Edge> GetEdge(const base::Context& ctx, const std::string& id) = 0;
  // Copies of the edges ending at node_id, of that type when one is given.
  virtual base::Result<std::vector<Edge>> GetIncomingEdges(const base::Context& ctx, const std::string& node_id,
                                                           const std::optional<EdgeType>& type) = 0;
  // A copy of the node, or a not-found error.
  virtual base::Result<Node> GetNode(const base::Context& ctx, const std::string& id) = 0;
  // Copies of the edges starting at node_id, of that type when one is given.
  virtual base::Result<std::vector<Edge>> GetOutgoingEdges(const base::Context& ctx, const std::string& node_id,
                                                           const std::optional<EdgeType>& type) = 0;
  // The edges matching filter (every edge when absent), as copies.
  virtual base::Result<EdgeQuery> ListEdges(const base::Context& ctx, const std::optional<EdgeFilter>& filter) = 0;
  // The nodes matching filter (every node when absent), as copies.
  virtual base::Result<NodeQuery> ListNodes(const base::Context& ctx, const std::optional<NodeFilter>& filter) = 0;
  // Calls visit with each node ListNodes would list for filter without its
  // paging (offset and limit are not applied), in the same order, and the
  // node's revision: a number the store gives each stored version of a
  // node, never given twice in a process, or 0 when the store does not
  // number them. The node may be the store's own and live only for the
  // call; visit must not call the store. This one visits ListNodes' copies,
  // each with revision 0.
  virtual base::Error VisitNodes(const base::Context& ctx, const NodeFilter& filter,
                                 const std::function<void(const Node& node, uint64_t revision)>& visit) {
    NodeFilter unpaged = filter;
    unpaged.limit = 0;
    unpaged.offset = 0;
    base::Result<NodeQuery> q = ListNodes(ctx, unpaged);
    if (!q.ok()) return q.error();
    for (const Node& n : q->nodes) visit(n, 0);
    return base::Error();
  }
  // Prepares the store.
  virtual base::Error Open(const base::Context& ctx) = 0;
  // Whether the store is usable.
  virtual base::Error Ping(const base::Context& ctx) = 0;
  // The same as CreateEdge.
  virtual base::Error UpdateEdge(const base::Context& ctx, Edge& edge) = 0;
  // The same as CreateNode.
  virtual base::Error UpdateNode(const base::Context& ctx, Node& node) = 0;
};

// Writes staged until Commit; reads see the staged state over the store.
// After Commit or Rollback every operation fails.
class Transaction {
 public:
  virtual ~Transaction() = default;

  // Applies the staged deletions and then the staged writes to the store.
  virtual base::Error Commit() = 0;
  // Stages edge (stamped first); endpoints are never checked.
  virtual base::Error CreateEdge(const base::Context& ctx, Edge& edge) = 0;
  // Stages node (stamped first).
  virtual base::Error CreateNode(const base::Context& ctx, Node& node) = 0;
  // Marks the edge for deletion.
  virtual base::Error DeleteEdge(const base::Context& ctx, const std::string& id) = 0;
  // Marks the node, and at commit its edges, for deletion.
  virtual base::Error DeleteNode(const base::Context& ctx, const std::string& id) = 0;
  // The staged edge, else the store's.
  virtual base::Result<Edge> GetEdge(const base::Context& ctx, const std::string& id) = 0;
  // The staged node, else the store's.
  virtual base::Result<Node> GetNode(const base::Context& ctx, const std::string& id) = 0;
  // Drops everything staged.
  virtual base::Error Rollback() = 0;
  // The same as CreateEdge.
  virtual base::Error UpdateEdge(const base::Context& ctx, Edge& edge) = 0;
  // The same as CreateNode.
  virtual base::Error UpdateNode(const base::Context& ctx, Node& node) = 0;
};

}  // namespace tools::graph::storage

#endif  // TOOLS_GRAPH_STORAGE_STORAGE_H_
