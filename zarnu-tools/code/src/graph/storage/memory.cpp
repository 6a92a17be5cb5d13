/*
 * Lookups and listings copy records out under the shared lock, and direct writes change the tables
 * under the exclusive one. A listing filters, counts the matches, then cuts the page. A memoryTx
 * collects records and deletion marks on its own side, answers reads from them before asking the
 * store, and replays them at Commit. Node writes and removals, direct or from a commit, go through
 * putLocked and eraseLocked, which expect the lock to be held and keep nodes_ and revisions_
 * holding the same ids.
 */
#include "zarnu-tools/code/src/graph/storage/memory.h"

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/common/errors.h"

namespace tools::graph::storage {

namespace {

// The id travels in the error's context rather than in its message, so the message reads the same
// for every missing record.
base::Error notFound(std::string message, const std::string& id, std::string suggestion) {
  common::ErrorContext c;
  c.value = id;
  c.suggestion = std::move(suggestion);
  return common::NewErrorWithContext(common::kValidationError, std::move(message), std::move(c));
}

base::Error nodeNotFound(const std::string& id) {
  return notFound("node not found", id, "Check that the node ID exists in the database");
}

base::Error edgeNotFound(const std::string& id) {
  return notFound("edge not found", id, "Check that the edge ID exists in the database");
}

base::Error orphaned(std::string message, const std::string& id, std::string suggestion) {
  common::ErrorContext c;
  c.value = id;
  c.suggestion = std::move(suggestion);
  return common::NewErrorWithContext(common::kOrphanedEdge, std::move(message), std::move(c));
}

// Whether data is a JSON object whose top-level member "source" is a string
// equal to source.
bool nodeHasSource(const jsonx::RawValue& data, const std::string& source) {
  std::map<std::string, jsonx::RawValue> members;
  // Unmarshal returns an error, which is true on failure, so data that does not decode into an
  // object counts as having no source.
  if (jsonx::Unmarshal(data.text, &members)) return false;
  auto found = members.find("source");
  if (found == members.end()) return false;
  std::string value;
  // The first character tells a JSON string from other values: a source of ["parser"] begins with
  // a bracket and is turned away before it is decoded.
  if (found->second.text.empty() || found->second.text.front() != '"') return false;
  if (jsonx::Unmarshal(found->second.text, &value)) return false;
  return value == source;
}

// Criteria that are set must all hold, and unset ones let every node pass. The source test comes
// last because it parses the node's JSON, which a mismatch in type or story spares.
bool nodeMatchesFilter(const Node& node, const std::optional<NodeFilter>& filter) {
  if (!filter) return true;
  if (filter->type && node.type != *filter->type) return false;
  if (filter->story_id && node.story_id != *filter->story_id) return false;
  if (filter->source && !nodeHasSource(node.data, *filter->source)) return false;
  return true;
}

// Looks at the matching criteria alone; offset and limit are left to page, since they apply to the
// whole result and not to one edge.
bool edgeMatchesFilter(const Edge& edge, const std::optional<EdgeFilter>& filter) {
  if (!filter) return true;
  if (filter->type && edge.type != *filter->type) return false;
  if (filter->from_id && edge.from_id != *filter->from_id) return false;
  if (filter->to_id && edge.to_id != *filter->to_id) return false;
  if (filter->story_id && edge.story_id != *filter->story_id) return false;
  return true;
}

// Drops the first offset records and keeps at most limit of the rest, each
// only when above 0.
template <class T>
void page(std::vector<T>& items, int64_t offset, int64_t limit) {
  // The sign is tested before the cast, as a negative offset would become a huge size_t. With 3
  // items, offset 3 clears the list, while offset 1 with limit 1 leaves just the second item.
  if (offset > 0) {
    if (static_cast<size_t>(offset) >= items.size()) {
      items.clear();
    } else {
      items.erase(items.begin(), items.begin() + offset);
    }
  }
  // The size comparison matters: resize with a limit above the size would append default records.
  if (limit > 0 && static_cast<size_t>(limit) < items.size()) items.resize(static_cast<size_t>(limit));
}

}  // namespace

// The error is built on the first call and then shared; C++ makes that initialization of a local
// static safe across threads.
const base::Error& ErrTransactionFinalized() {
  static const base::Error err = base::Error::New("transaction already finalized");
  return err;
}

// The staged state of one transaction over its store.
class memoryTx : public Transaction {
 public:
  explicit memoryTx(MemoryStorage* store) : store_(store) {}

  base::Error Commit() override {
    if (finalized()) return ErrTransactionFinalized();
    // One exclusive lock spans the whole replay, so readers of the store see none of the
    // transaction or all of it. The code below works on the tables directly because the store's
    // public methods would lock mu_ again and deadlock.
    std::unique_lock lock(store_->mu_);
    // Marked ids the store does not hold are passed over without an error. This loop has to
    // precede the staged edges, or EraseTouching would remove those that name a deleted node.
    for (const std::string& id : deletes_.nodes) {
      store_->eraseLocked(id);
      store_->edges_.EraseTouching(id);
    }
    for (const std::string& id : deletes_.edges) store_->edges_.Erase(id);
    for (const auto& [id, node] : nodes_) store_->putLocked(node);
    for (const Edge& edge : edges_) store_->edges_.Put(edge);
    committed_ = true;
    return base::Error();
  }

  base::Error CreateEdge(const base::Context&, Edge& edge) override {
    if (finalized()) return ErrTransactionFinalized();
    // Stamping happens here and not at Commit, so the caller's record shows the times that will be
    // stored. The clock is read without the store's lock, so a clock used by transactions on
    // several threads must allow parallel calls.
    store_->stamp(edge.created_at, edge.updated_at);
    edges_.Put(edge);
    deletes_.edges.erase(edge.id);
    return base::Error();
  }

  base::Error CreateNode(const base::Context&, Node& node) override {
    if (finalized()) return ErrTransactionFinalized();
    store_->stamp(node.created_at, node.updated_at);
    nodes_[node.id] = node;
    // With the mark gone, Commit overwrites the stored node without running EraseTouching for it,
    // so the node's stored edges remain.
    deletes_.nodes.erase(node.id);
    return base::Error();
  }

  // Succeeds for an unknown id too, because the store is not consulted when a deletion is staged.
  base::Error DeleteEdge(const base::Context&, const std::string& id) override {
    if (finalized()) return ErrTransactionFinalized();
    deletes_.edges.insert(id);
    edges_.Erase(id);
    return base::Error();
  }

  // Affects the node alone until Commit: edges staged on it stay staged, and its stored edges can
  // still be read through GetEdge.
  base::Error DeleteNode(const base::Context&, const std::string& id) override {
    if (finalized()) return ErrTransactionFinalized();
    deletes_.nodes.insert(id);
    nodes_.erase(id);
    return base::Error();
  }

  base::Result<Edge> GetEdge(const base::Context& ctx, const std::string& id) override {
    if (finalized()) return ErrTransactionFinalized();
    if (const Edge* staged = edges_.Find(id)) return *staged;
    // The mark must be tested before asking the store, which still holds the edge until Commit.
    // This error is a plain one carrying the id in its text, unlike the store's coded error.
    if (deletes_.edges.count(id)) return base::Error::New(base::Sprintf("edge not found: %s", id));
    return store_->GetEdge(ctx, id);
  }

  base::Result<Node> GetNode(const base::Context& ctx, const std::string& id) override {
    if (finalized()) return ErrTransactionFinalized();
    auto staged = nodes_.find(id);
    if (staged != nodes_.end()) return staged->second;
    if (deletes_.nodes.count(id)) return base::Error::New(base::Sprintf("node not found: %s", id));
    return store_->GetNode(ctx, id);
  }

  // Touches staged state alone, so it needs no store lock.
  base::Error Rollback() override {
    if (finalized()) return ErrTransactionFinalized();
    nodes_.clear();
    edges_.Clear();
    deletes_.nodes.clear();
    deletes_.edges.clear();
    rolled_back_ = true;
    return base::Error();
  }

  // An update is the same staging as a create: the id need not exist, and a missing one is added
  // at Commit.
  base::Error UpdateEdge(const base::Context& ctx, Edge& edge) override { return CreateEdge(ctx, edge); }
  base::Error UpdateNode(const base::Context& ctx, Node& node) override { return CreateNode(ctx, node); }

 private:
  // The ids marked for deletion; an id is never both staged and marked.
  struct txDeletes {
    std::set<std::string> nodes;
    std::set<std::string> edges;
  };

  bool finalized() const { return committed_ || rolled_back_; }

  MemoryStorage* const store_;
  std::map<std::string, Node> nodes_;  // staged nodes by id
  EdgeTable edges_;                    // staged edges, in staging order
  txDeletes deletes_;
  bool committed_ = false;
  bool rolled_back_ = false;
};

MemoryStorage::MemoryStorage(base::Clock clock) : clock_(std::move(clock)) {}

void MemoryStorage::stamp(Timestamp& created_at, Timestamp& updated_at) const {
  // A single reading serves both fields, so a new record starts with equal created_at and
  // updated_at.
  base::Time now = base::WithOffset(base::Now(clock_), 0);
  // Goes by the caller's record and not by a stored one: writing a fresh record over an existing
  // id gives it a new creation time.
  if (created_at.IsZero()) created_at.time = now;
  updated_at.time = now;
}

base::Result<std::unique_ptr<Transaction>> MemoryStorage::BeginTx(const base::Context&) {
  return std::unique_ptr<Transaction>(std::make_unique<memoryTx>(this));
}

base::Error MemoryStorage::Close() { return base::Error(); }
base::Error MemoryStorage::Open(const base::Context&) { return base::Error(); }
base::Error MemoryStorage::Ping(const base::Context&) { return base::Error(); }

base::Error MemoryStorage::CreateNode(const base::Context&, Node& node) {
  std::unique_lock lock(mu_);
  stamp(node.created_at, node.updated_at);
  putLocked(node);
  return base::Error();
}

void MemoryStorage::putLocked(const Node& node) {
  // Shared by every store of the process, so a revision names one version
  // of one node of one store.
  static std::atomic<uint64_t> next{1};
  nodes_[node.id] = node;
  // The counter is atomic because each store has its own lock. Relaxed order is enough, as the
  // number only has to be unique and the map itself is guarded by mu_. Counting from 1 leaves 0
  // free to mean no revision.
  revisions_[node.id] = next.fetch_add(1, std::memory_order_relaxed);
}

bool MemoryStorage::eraseLocked(const std::string& id) {
  revisions_.erase(id);
  return nodes_.erase(id) != 0;
}

base::Error MemoryStorage::UpdateNode(const base::Context& ctx, Node& node) { return CreateNode(ctx, node); }

base::Result<Node> MemoryStorage::GetNode(const base::Context&, const std::string& id) {
  std::shared_lock lock(mu_);
  auto found = nodes_.find(id);
  if (found == nodes_.end()) return nodeNotFound(id);
  return found->second;
}

base::Error MemoryStorage::DeleteNode(const base::Context&, const std::string& id) {
  std::unique_lock lock(mu_);
  // Returns before touching edges_, so edges that a commit stored with an endpoint that has no
  // node are left in place when that endpoint's id is deleted.
  if (!eraseLocked(id)) return nodeNotFound(id);
  edges_.EraseTouching(id);
  return base::Error();
}

base::Result<NodeQuery> MemoryStorage::ListNodes(const base::Context&, const std::optional<NodeFilter>& filter) {
  std::shared_lock lock(mu_);
  NodeQuery q;
  for (const auto& [id, node] : nodes_) {
    if (nodeMatchesFilter(node, filter)) q.nodes.push_back(node);
  }
  // Counted before paging: 3 matches with offset 1 and limit 1 give a total of 3 and one node.
  q.total = static_cast<int64_t>(q.nodes.size());
  if (filter) page(q.nodes, filter->offset, filter->limit);
  return q;
}

base::Error MemoryStorage::VisitNodes(const base::Context&, const NodeFilter& filter,
                                      const std::function<void(const Node& node, uint64_t revision)>& visit) {
  // The lock is held while visit runs, so the callback must not call back into this store: a write
  // would wait for this very lock. The node is passed by reference and is protected only during
  // the call.
  std::shared_lock lock(mu_);
  // nodeMatchesFilter takes an optional, so the filter is wrapped once here instead of being
  // copied for each node.
  const std::optional<NodeFilter> matching = filter;
  for (const auto& [id, node] : nodes_) {
    if (!nodeMatchesFilter(node, matching)) continue;
    auto revision = revisions_.find(id);
    visit(node, revision == revisions_.end() ? 0 : revision->second);
  }
  return base::Error();
}

base::Error MemoryStorage::CreateEdge(const base::Context&, Edge& edge) {
  std::unique_lock lock(mu_);
  // Both endpoint checks and the Put share one exclusive lock, so no endpoint can be deleted in
  // between.
  if (!nodes_.count(edge.from_id)) {
    return orphaned("from_id references non-existent node", edge.from_id,
                    "Create the from node before creating the edge");
  }
  if (!nodes_.count(edge.to_id)) {
    return orphaned("to_id references non-existent node", edge.to_id, "Create the to node before creating the edge");
  }
  // Comes after the checks, so a refused edge goes back to the caller with its times unchanged.
  stamp(edge.created_at, edge.updated_at);
  edges_.Put(edge);
  return base::Error();
}

// Checks the endpoints like a create, and stores the edge even when its id is new.
base::Error MemoryStorage::UpdateEdge(const base::Context& ctx, Edge& edge) { return CreateEdge(ctx, edge); }

base::Result<Edge> MemoryStorage::GetEdge(const base::Context&, const std::string& id) {
  std::shared_lock lock(mu_);
  const Edge* found = edges_.Find(id);
  if (!found) return edgeNotFound(id);
  return *found;
}

base::Error MemoryStorage::DeleteEdge(const base::Context&, const std::string& id) {
  std::unique_lock lock(mu_);
  if (!edges_.Erase(id)) return edgeNotFound(id);
  return base::Error();
}

base::Result<EdgeQuery> MemoryStorage::ListEdges(const base::Context&, const std::optional<EdgeFilter>& filter) {
  std::shared_lock lock(mu_);
  EdgeQuery q;
  for (const Edge& edge : edges_) {
    if (edgeMatchesFilter(edge, filter)) q.edges.push_back(edge);
  }
  q.total = static_cast<int64_t>(q.edges.size());
  if (filter) page(q.edges, filter->offset, filter->limit);
  return q;
}

base::Result<std::vector<Edge>> MemoryStorage::GetOutgoingEdges(const base::Context& ctx, const std::string& node_id,
                                                                const std::optional<EdgeType>& type) {
  EdgeFilter f;
  f.from_id = node_id;
  f.type = type;
  // ListEdges takes the lock, so none is taken here. A node that is not stored gives an empty list
  // when no edge names it, not an error.
  base::Result<EdgeQuery> q = ListEdges(ctx, f);
  if (!q.ok()) return base::Errorf("GetOutgoingEdges: %w", q.error());
  return std::move(q->edges);
}

base::Result<std::vector<Edge>> MemoryStorage::GetIncomingEdges(const base::Context& ctx, const std::string& node_id,
                                                                const std::optional<EdgeType>& type) {
  EdgeFilter f;
  // An edge that starts and ends at the same node matches here and in GetOutgoingEdges alike.
  f.to_id = node_id;
  f.type = type;
  base::Result<EdgeQuery> q = ListEdges(ctx, f);
  if (!q.ok()) return base::Errorf("GetIncomingEdges: %w", q.error());
  return std::move(q->edges);
}

}  // namespace tools::graph::storage
