/*
 * Each edge lives once in the list, and the index maps its id to the list position, so finding or
 * removing one edge takes no walk. This works because std::list iterators stay valid while other
 * elements are added or removed.
 */
#include "zarnu-tools/code/src/graph/storage/edge_table.h"

namespace tools::graph::storage {

void EdgeTable::Put(const Edge& edge) {
  auto found = index_.find(edge.id);
  if (found != index_.end()) {
    *found->second = edge;
    return;
  }
  order_.push_back(edge);
  index_.emplace(edge.id, std::prev(order_.end()));
}

const Edge* EdgeTable::Find(const std::string& id) const {
  auto found = index_.find(id);
  return found == index_.end() ? nullptr : &*found->second;
}

bool EdgeTable::Erase(const std::string& id) {
  auto found = index_.find(id);
  if (found == index_.end()) return false;
  order_.erase(found->second);
  index_.erase(found);
  return true;
}

void EdgeTable::EraseTouching(const std::string& node_id) {
  for (auto it = order_.begin(); it != order_.end();) {
    if (it->from_id == node_id || it->to_id == node_id) {
      // The index entry has to go first: it->id lives in the list element that the next line
      // destroys.
      index_.erase(it->id);
      it = order_.erase(it);
    } else {
      ++it;
    }
  }
}

void EdgeTable::Clear() {
  order_.clear();
  index_.clear();
}

}  // namespace tools::graph::storage
