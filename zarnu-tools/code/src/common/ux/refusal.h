// The refusal line: a coded, user-readable refusal of an operation that the
// command line writes on the JSON log stream before its ordinary error
// message, only when the JSON log format is chosen. It uses the standard JSON
// encoding: "<", ">" and "&" (and U+2028, U+2029) are escaped inside texts.
// Bytes that are not valid UTF-8 become U+FFFD. Safe from several threads
// when the writer is.
//
//   tools::ux::WriteRefusalJSON(*err, {"TOO_LARGE", "the PDF is larger than 4 MiB"});
//   // {"type":"refusal","code":"TOO_LARGE","message":"the PDF is larger than 4 MiB"}
#ifndef TOOLS_COMMON_UX_REFUSAL_H_
#define TOOLS_COMMON_UX_REFUSAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/src/common/logging/writer.h"

namespace tools::ux {

// One scene of a not-ready refusal. slugline, reasons and details are left
// out when empty; stale is true when the scene is analysed and at least one
// staleness reason is given.
struct RefusalScene {
  std::string scene_id;
  int64_t index = 0;
  std::string slugline;
  bool analyzed = false;
  bool stale = false;
  std::vector<std::string> reasons;
  std::vector<std::string> details;

  static const jsonx::RecordDesc& JsonFields();
};

// What an analysis that is not ready adds to its refusal.
struct NotReady {
  std::vector<RefusalScene> scenes;
  int64_t characters_missing = 0;
  int64_t locations_missing = 0;
};

// A refusal: its code ("not_ready", or a code of the PDF-to-text client) and
// message, and for an analysis that is not ready the scenes and counts.
struct Refusal {
  std::string code;
  std::string message;
  std::optional<NotReady> not_ready;
};

// Writes {"type":"refusal","code","message"} followed, for a not-ready
// refusal, by "scenes", "characters_missing" and "locations_missing", and a
// newline, in one Write. A refusal that cannot be encoded is not written;
// write errors are ignored.
void WriteRefusalJSON(logging::Writer& out, const Refusal& refusal);

}  // namespace tools::ux

#endif  // TOOLS_COMMON_UX_REFUSAL_H_
