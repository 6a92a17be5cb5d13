// The typed event lines of the tool's JSON log stream: plan, progress and
// summary. Each is one compact JSON object (the deterministic encoding, see
// tolqprotocol/jsonx) followed by a newline, handed to the writer in one
// Write. Members come in the order listed; those marked "omitted" are left
// out when their text is empty or their number zero. Text that is not valid
// UTF-8 has each bad byte replaced by U+FFFD first, so a line is never lost
// to it. Nothing is returned: write errors are ignored. The writers hold no
// lock and are safe from several threads when the writer is.
//
//   tools::ux::WritePlanJSON(*err, "plan", "scene", 12, 9);
//   // {"type":"plan","entity_type":"scene","total":12,"to_run":9}
#ifndef TOOLS_COMMON_UX_EVENTS_H_
#define TOOLS_COMMON_UX_EVENTS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/src/common/logging/writer.h"

namespace tools::ux {

// One progress line. status is "analyzing", "completed", "skipped" or
// "failed"; current is the entity's 1-based position, total the number of
// entities. Omitted when empty or zero: entity_type, entity_id, error,
// message, reason, elapsed_ms, failure_class.
struct ProgressEvent {
  std::string type = "progress";
  std::string entity_type;
  std::string entity_id;
  std::string status;
  int64_t current = 0;
  int64_t total = 0;
  std::string error;
  std::string message;
  std::string reason;
  int64_t elapsed_ms = 0;
  std::string failure_class;

  static const jsonx::RecordDesc& JsonFields();
};

// {"type","entity_type","total","to_run"}; callers pass the type "plan".
void WritePlanJSON(logging::Writer& out, std::string_view type, std::string_view entity_type, int64_t total,
                   int64_t to_run);

// The event's members in the order of ProgressEvent.
void WriteProgressJSON(logging::Writer& out, const ProgressEvent& event);

// {"type","total","analyzed","skipped","failed","dropped"}; callers pass the
// type "summary".
void WriteSummaryJSON(logging::Writer& out, std::string_view type, int64_t total, int64_t analyzed, int64_t skipped,
                      int64_t failed, uint64_t dropped);

}  // namespace tools::ux

#endif  // TOOLS_COMMON_UX_EVENTS_H_
