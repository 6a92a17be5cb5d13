// The JSON that `zarnu-tools graph query entities` and `graph query edges`
// print, as far as the terminal UI reads it: the listed nodes and edges with
// their types and ends, and the total. Members are matched exactly; others
// are skipped. Plain values and pure functions; safe from several threads.
#ifndef ZARNU_TUI_INTERNAL_CLI_GRAPH_RESPONSE_H_
#define ZARNU_TUI_INTERNAL_CLI_GRAPH_RESPONSE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace jsonx {
class RecordDesc;
}

namespace tui::cli {

struct GraphEntity {
  std::string id;    // "id"
  std::string type;  // "type"
  std::string name;  // "name"
  static const jsonx::RecordDesc& JsonFields();
};

struct GraphRelationship {
  std::string id;       // "id"
  std::string type;     // "type"
  std::string from_id;  // "from_id"
  std::string to_id;    // "to_id"
  static const jsonx::RecordDesc& JsonFields();
};

// A listing and its total: "metadata"."total_count" when not zero, else
// "total" when not zero, else the number listed.
template <class T>
struct GraphListing {
  std::vector<T> items;
  int64_t total = 0;
};

// The whole output decoded strictly as one object, nothing cut in front:
// "failed to parse graph entities: ..." or "failed to parse graph
// relationships: ..." around the JSON reader's error.
base::Result<GraphListing<GraphEntity>> parseGraphEntities(std::string_view output);
base::Result<GraphListing<GraphRelationship>> parseGraphRelationships(std::string_view output);

}  // namespace tui::cli

#endif  // ZARNU_TUI_INTERNAL_CLI_GRAPH_RESPONSE_H_
