// The checks of a node and of an edge before they are stored: identifiers
// with the prefix of their type and a ULID, one of the known types, a story
// id, a payload that parses strictly as one JSON value and is at most 10,240
// bytes. Each validator walks its steps in a fixed order and reports the
// first that fails as a tools::common::ZarnuError with a context (field,
// value, expected, suggestion). The stores never call these: a record
// reaches a store as the caller built it. Stateless and thread-safe.
//
//   if (base::Error err = storage::ValidateNode(node)) return base::Wrap(err, "ingest");
#ifndef TOOLS_GRAPH_STORAGE_VALIDATE_H_
#define TOOLS_GRAPH_STORAGE_VALIDATE_H_

#include <cstddef>

#include "base/error.h"
#include "zarnu-tools/code/src/graph/storage/types.h"

namespace tools::graph::storage {

// The largest payload, in encoded bytes, that the validators accept.
inline constexpr size_t kMaxPayloadBytes = 10240;

// No error for a valid node; otherwise the first failed check.
base::Error ValidateNode(const Node& node);
// No error for a valid edge; otherwise the first failed check. Absent
// metadata is valid; endpoints are checked for presence only.
base::Error ValidateEdge(const Edge& edge);

// ValidateNode and ValidateEdge without the payload size check, for the
// in-memory graph, which holds payloads of any size.
base::Error ValidateNodeExceptSize(const Node& node);
base::Error ValidateEdgeExceptSize(const Edge& edge);

}  // namespace tools::graph::storage

#endif  // TOOLS_GRAPH_STORAGE_VALIDATE_H_
