/*
 * Checks nodes and edges field by field and turns the first failure into an error that names the
 * field, its value, what was expected and a remedy. The four public functions are thin wrappers
 * over one node walk and one edge walk, with a flag that switches the payload size step on or off.
 * Both walks share the story id check, the JSON check and the error builder. The order of the
 * steps decides which error a record with several faults reports, so moving a step changes what
 * callers see.
 */
#include "zarnu-tools/code/src/graph/storage/validate.h"

#include <string>
#include <string_view>

#include "base/format.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/common/errors.h"

namespace tools::graph::storage {

namespace {

using common::ErrorContext;
using common::kInvalidEdgeType;
using common::kInvalidNodeID;
using common::kValidationError;

base::Error fail(int code, std::string message, std::string field, std::string value, std::string expected,
                 std::string suggestion) {
  ErrorContext c;
  c.field = std::move(field);
  c.value = std::move(value);
  c.expected = std::move(expected);
  c.suggestion = std::move(suggestion);
  return common::NewErrorWithContext(code, std::move(message), std::move(c));
}

// Whether text parses strictly as exactly one JSON value.
bool validJSON(std::string_view text) {
  jsonx::RawValue value;
  // Unmarshal returns an error, which is true on failure, hence the negation. The parsed value is
  // dropped.
  return !jsonx::Unmarshal(text, &value);
}

base::Error checkStoryID(const std::string& story_id) {
  if (story_id.empty()) {
    return fail(kValidationError, "story_id is required", "story_id", "", "", "Provide the parent story ID");
  }
  if (!tolq::ValidateEntityID(story_id, "story_")) {
    return fail(kValidationError, "invalid story_id format", "story_id", story_id,
                "story_ followed by 26-character ULID", "Use a valid story ID");
  }
  return base::Error();
}

base::Error validateNode(const Node& node, bool check_size) {
  if (node.id.empty()) {
    return fail(kInvalidNodeID, "node ID is required", "id", "", "", "Provide a valid ULID with appropriate prefix");
  }
  // Empty for SceneAnalysis and for an unknown type. Any id starts with an empty prefix, so for
  // those the next check passes and ValidateEntityID decides with no prefix to expect.
  std::string prefix(NodeIDPrefix(node.type));
  if (!node.id.starts_with(prefix)) {
    return fail(kInvalidNodeID, "node ID prefix does not match type", "id", node.id, prefix + "...",
                "Use appropriate prefix for node type: " + node.type);
  }
  if (!tolq::ValidateEntityID(node.id, prefix)) {
    return fail(kInvalidNodeID, "invalid ULID format", "id", node.id, prefix + " followed by 26-character ULID",
                "Use common.GenerateEntityID() to generate valid IDs");
  }
  // Tested after the id, so an unknown type gets here only when its id is a bare ULID. Type Plot
  // with plot_ and a ULID as id has already failed as an invalid ULID format.
  if (!IsValidNodeType(node.type)) {
    return fail(kValidationError, "invalid node type", "type", node.type,
                "Story, Scene, Character, Location, Beat, SceneAnalysis, or Object", "Use one of the valid node types");
  }
  if (base::Error err = checkStoryID(node.story_id)) return err;
  const std::string& data = node.data.text;
  if (data.empty()) {
    return fail(kValidationError, "data field is required", "data", "", "", "Provide node-specific data as JSON");
  }
  if (!validJSON(data)) {
    return fail(kValidationError, "data field is not valid JSON", "data", data, "", "Ensure data is valid JSON");
  }
  // Measured on the encoded text, after the parse: oversized text that is also malformed is
  // reported as malformed. Exactly 10240 bytes pass and 10241 fail.
  if (check_size && data.size() > kMaxPayloadBytes) {
    return fail(kValidationError, "data field exceeds 10KB limit", "data", base::Sprintf("%d bytes", data.size()),
                "< 10240 bytes", "Reduce the size of the data field");
  }
  return base::Error();
}

base::Error validateEdge(const Edge& edge, bool check_size) {
  if (edge.id.empty()) {
    return fail(kValidationError, "edge ID is required", "id", "", "", "Provide a valid ULID with edge_ prefix");
  }
  if (!tolq::ValidateEntityID(edge.id, "edge_")) {
    return fail(kValidationError, "invalid edge ID format", "id", edge.id, "edge_ followed by 26-character ULID",
                "Use common.GenerateEdgeID() to generate valid IDs");
  }
  if (!IsValidEdgeType(edge.type)) {
    return fail(kInvalidEdgeType, "invalid edge type", "type", edge.type,
                "one of: HAS_SCENE, HAS_CHARACTER, HAS_LOCATION, APPEARS_IN, SET_IN, CO_OCCURS_WITH, HAS_BEAT, "
                "ANALYSIS_INFERRED, HAS_OBJECT, OBJECT_APPEARS_IN",
                "Use one of the valid edge types");
  }
  // When both endpoints are empty, from_id is the one reported.
  if (edge.from_id.empty()) {
    return fail(kValidationError, "from_id is required", "from_id", "", "", "Provide the source node ID");
  }
  if (edge.to_id.empty()) {
    return fail(kValidationError, "to_id is required", "to_id", "", "", "Provide the target node ID");
  }
  if (base::Error err = checkStoryID(edge.story_id)) return err;
  const std::string& metadata = edge.metadata.text;
  // Empty metadata skips the parse, unlike a node's data, which must be present. Its size of 0
  // then passes the next step too.
  if (!metadata.empty() && !validJSON(metadata)) {
    return fail(kValidationError, "metadata field is not valid JSON", "metadata", metadata, "",
                "Ensure metadata is valid JSON");
  }
  if (check_size && metadata.size() > kMaxPayloadBytes) {
    return fail(kValidationError, "metadata field exceeds 10KB limit", "metadata",
                base::Sprintf("%d bytes", metadata.size()), "< 10240 bytes", "Reduce the size of the metadata field");
  }
  return base::Error();
}

}  // namespace

base::Error ValidateNode(const Node& node) { return validateNode(node, true); }
base::Error ValidateEdge(const Edge& edge) { return validateEdge(edge, true); }
base::Error ValidateNodeExceptSize(const Node& node) { return validateNode(node, false); }
base::Error ValidateEdgeExceptSize(const Edge& edge) { return validateEdge(edge, false); }

}  // namespace tools::graph::storage
