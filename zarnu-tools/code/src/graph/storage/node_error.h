// NodeError is the graph queries' error about a node: a code, a message and
// an optional cause. It travels as the payload of a base::Error, found with
// base::As<NodeError>; the text is the message, or the message, ": " and the
// cause's text, and the cause is what base::Is sees through. Its code has no
// name in the tool's error table, and NodeError carries none.
#ifndef TOOLS_GRAPH_STORAGE_NODE_ERROR_H_
#define TOOLS_GRAPH_STORAGE_NODE_ERROR_H_

#include <cstdint>
#include <string>

#include "base/error.h"

namespace tools::graph::storage {

// The code of a node that has the wrong type for a query.
inline constexpr int64_t kNodeWrongTypeCode = 2015;

struct NodeError {
  int64_t code = 0;
  std::string message;
  base::Error cause;

  // The message, with ": " and the cause's text when there is a cause.
  std::string Error() const;
};

// A base::Error carrying a NodeError of code, message and cause.
base::Error NewNodeError(int64_t code, std::string message, base::Error cause = base::Error());

}  // namespace tools::graph::storage

#endif  // TOOLS_GRAPH_STORAGE_NODE_ERROR_H_
