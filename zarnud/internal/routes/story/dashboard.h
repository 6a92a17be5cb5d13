// The dashboard: every path under "/api/dashboard/" that no more specific
// route takes. A section name (the path below the prefix, one trailing "/"
// removed, inner slashes kept) is looked up first among the write rows,
// each with its one method, then among the GET sections: the rows of
// scenes, characters, locations and objects, statistics and summary, the
// analysis index, a scene's text, the compositions and the composition
// view, the feedback signals and an item's detail. Everything reads
// through the story-data layer; no section writes. The tables are built
// before the server starts and only read afterwards; safe from any thread.
//
//   mux.Handle("/api/dashboard/", api::DashboardHandler(runner));
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_DASHBOARD_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_DASHBOARD_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/server/http.h"

namespace jsonx {
class RecordDesc;
}

namespace zarnud::api {

// A write section: the one method it answers and its handler.
struct DashboardWrite {
  std::string method;
  server::Handler handler;
};

// Section name to write row, and to GET section.
using DashboardWrites = std::map<std::string, DashboardWrite>;
using DashboardSections = std::map<std::string, server::Handler>;

// The write rows of the daemon.
DashboardWrites dashboardWrites();
// The GET sections of the daemon; runner serves the detail's graph context.
DashboardSections dashboardSections(query::Runner* runner);

// The table of the daemon's sections under "/api/dashboard/".
Endpoint DashboardHandler(query::Runner* runner);
// The table over the given sections: a write row answers its method and
// 405 "use <method>" to any other; a GET section answers GET, an unknown
// name 404 "unknown dashboard endpoint"; any other method 405 "use GET".
Endpoint DashboardHandlerWith(DashboardWrites writes, DashboardSections sections);

// The rows of "scenes", "characters", "locations" or "objects" as JSON;
// "unknown section %q" for any other name.
base::Result<std::string> sectionEntities(const base::Context& ctx, const std::string& root,
                                          const std::string& section);

// One event placed in a composition segment.
struct CompositionEvent {
  std::string element_type;    // "elementType": the event's kind
  std::string element_id;      // "elementId"
  std::string text;            // "text", omitted when empty
  std::string character_id;    // "characterId", omitted when empty
  std::string character_name;  // "characterName", omitted when empty: the name, else the id
  std::string parenthetical;   // "parenthetical", omitted when empty
  int64_t duration_ms = 0;     // "durationMs"

  static const jsonx::RecordDesc& JsonFields();
};

// One segment of the package's composition.
struct CompositionSegment {
  std::string kind;                      // "kind"
  int64_t position = 0;                  // "position"
  std::string scene_id;                  // "sceneId", omitted when empty
  std::string section_id;                // "sectionId", omitted when empty
  int64_t level = 0;                     // "level", omitted when 0
  std::string label;                     // "label"
  std::optional<int64_t> duration_ms;    // "durationMs": the scene's, or null
  std::optional<int64_t> start_ms;       // "startMs": the running start, or null once unknown
  std::vector<CompositionEvent> events;  // "events"

  static const jsonx::RecordDesc& JsonFields();
};

struct CompositionView {
  std::vector<CompositionSegment> segments;  // "segments"

  static const jsonx::RecordDesc& JsonFields();
};

// The composition view from the read model ("read model: %w"): a running
// clock from 0 that each known scene advances by its duration; a scene the
// model cannot time stops the clock, and every later segment has no start.
base::Result<CompositionView> buildCompositionView(const base::Context& ctx, const std::string& root);

// The feedback signal records of the package, each as it stands in the
// file, in file order: blank lines skipped, lines that are no JSON value
// counted and logged; no file gives none.
std::vector<std::string> readSignals(const std::string& root);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_DASHBOARD_H_
