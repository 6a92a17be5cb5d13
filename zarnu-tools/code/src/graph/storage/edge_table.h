// EdgeTable holds edges by id and walks them in the order their ids were
// first stored: replacing an edge keeps its place, removing it forgets the
// place. The in-memory store and its transactions keep their edges in one,
// so a listing never depends on hash order. Not safe from several threads;
// its owner locks.
#ifndef TOOLS_GRAPH_STORAGE_EDGE_TABLE_H_
#define TOOLS_GRAPH_STORAGE_EDGE_TABLE_H_

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

#include "zarnu-tools/code/src/graph/storage/types.h"

namespace tools::graph::storage {

class EdgeTable {
 public:
  EdgeTable() = default;
  EdgeTable(const EdgeTable&) = delete;
  EdgeTable& operator=(const EdgeTable&) = delete;

  // Stores a copy of edge under its id, in the place of an edge of that id.
  void Put(const Edge& edge);
  // The edge of id, or null.
  const Edge* Find(const std::string& id) const;
  // Removes the edge of id; false when there is none.
  bool Erase(const std::string& id);
  // Removes every edge that starts or ends at node_id.
  void EraseTouching(const std::string& node_id);
  // Removes every edge.
  void Clear();

  size_t size() const { return order_.size(); }
  std::list<Edge>::const_iterator begin() const { return order_.begin(); }
  std::list<Edge>::const_iterator end() const { return order_.end(); }

 private:
  std::list<Edge> order_;  // in the order first stored
  std::unordered_map<std::string, std::list<Edge>::iterator> index_;
};

}  // namespace tools::graph::storage

#endif  // TOOLS_GRAPH_STORAGE_EDGE_TABLE_H_
