/*
 * Builds the text of a node error and packs it, with the payload and the cause, into one
 * base::Error.
 */
#include "zarnu-tools/code/src/graph/storage/node_error.h"

#include <utility>
#include <vector>

namespace tools::graph::storage {

std::string NodeError::Error() const {
  if (!cause) return message;
  return message + ": " + cause.message();
}

base::Error NewNodeError(int64_t code, std::string message, base::Error cause) {
  NodeError e;
  e.code = code;
  e.message = std::move(message);
  e.cause = cause;
  // Taken before e is moved into the payload; cause was copied into e, so the original can still
  // be moved into causes.
  std::string text = e.Error();
  std::vector<base::Error> causes;
  if (cause) causes.push_back(std::move(cause));
  return base::Error::WithPayload(std::move(text), std::move(e), std::move(causes));
}

}  // namespace tools::graph::storage
