/*
 * Turns plan, progress and summary values into JSON lines on a log writer. Each public function
 * repairs its text with ReplaceInvalidUTF8, puts it into a record and passes that to writeLine,
 * which encodes it through the record's JsonFields. The order of the fields listed there is the
 * order of the members in the line.
 */
#include "zarnu-tools/code/src/common/ux/events.h"

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/common/strings.h"

namespace tools::ux {

namespace {

// WritePlanJSON fills this by position, so the order of the members counts: total and to_run share
// a type, and exchanging them would still compile but swap the numbers.
struct PlanEvent {
  std::string type;
  std::string entity_type;
  int64_t total = 0;
  int64_t to_run = 0;

  static const jsonx::RecordDesc& JsonFields() {
    // Built on first use, which the language makes safe between threads, and never freed, so it
    // stays valid even for code that runs at program exit.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("type", &PlanEvent::type),
        jsonx::Field("entity_type", &PlanEvent::entity_type),
        jsonx::Field("total", &PlanEvent::total),
        jsonx::Field("to_run", &PlanEvent::to_run),
    });
    return *d;
  }
};

// Also filled by position, from WriteSummaryJSON. No field has an omit flag, so counts of zero are
// written out.
struct SummaryEvent {
  std::string type;
  int64_t total = 0;
  int64_t analyzed = 0;
  int64_t skipped = 0;
  int64_t failed = 0;
  uint64_t dropped = 0;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("type", &SummaryEvent::type),
        jsonx::Field("total", &SummaryEvent::total),
        jsonx::Field("analyzed", &SummaryEvent::analyzed),
        jsonx::Field("skipped", &SummaryEvent::skipped),
        jsonx::Field("failed", &SummaryEvent::failed),
        jsonx::Field("dropped", &SummaryEvent::dropped),
    });
    return *d;
  }
};

// Encodes the event and writes it with its newline in one call; an event
// that cannot be encoded becomes a bare newline.
template <class T>
void writeLine(logging::Writer& out, const T& event) {
  base::Result<std::string> json = jsonx::Marshal(event);
  std::string line = json.ok() ? std::move(*json) : std::string();
  // Joined to the text before the write: with two calls, another thread's line could fall between
  // a line and its newline.
  line.push_back('\n');
  (void)out.Write(line);
}

}  // namespace

// type, status, current and total have no omit flag, so a progress line carries them even when
// they are empty or zero.
const jsonx::RecordDesc& ProgressEvent::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("type", &ProgressEvent::type),
      jsonx::Field("entity_type", &ProgressEvent::entity_type, jsonx::kOmitEmpty),
      jsonx::Field("entity_id", &ProgressEvent::entity_id, jsonx::kOmitEmpty),
      jsonx::Field("status", &ProgressEvent::status),
      jsonx::Field("current", &ProgressEvent::current),
      jsonx::Field("total", &ProgressEvent::total),
      jsonx::Field("error", &ProgressEvent::error, jsonx::kOmitEmpty),
      jsonx::Field("message", &ProgressEvent::message, jsonx::kOmitEmpty),
      jsonx::Field("reason", &ProgressEvent::reason, jsonx::kOmitEmpty),
      jsonx::Field("elapsed_ms", &ProgressEvent::elapsed_ms, jsonx::kOmitZero),
      jsonx::Field("failure_class", &ProgressEvent::failure_class, jsonx::kOmitEmpty),
  });
  return *d;
}

void WritePlanJSON(logging::Writer& out, std::string_view type, std::string_view entity_type, int64_t total,
                   int64_t to_run) {
  writeLine(out, PlanEvent{common::ReplaceInvalidUTF8(type), common::ReplaceInvalidUTF8(entity_type), total, to_run});
}

void WriteProgressJSON(logging::Writer& out, const ProgressEvent& event) {
  ProgressEvent clean = event;
  // Lists each text member of ProgressEvent. One added to the struct but not here would reach the
  // encoder with its bad bytes unrepaired.
  for (std::string* text : {&clean.type, &clean.entity_type, &clean.entity_id, &clean.status, &clean.error,
                            &clean.message, &clean.reason, &clean.failure_class}) {
    *text = common::ReplaceInvalidUTF8(*text);
  }
  writeLine(out, clean);
}

void WriteSummaryJSON(logging::Writer& out, std::string_view type, int64_t total, int64_t analyzed, int64_t skipped,
                      int64_t failed, uint64_t dropped) {
  writeLine(out, SummaryEvent{common::ReplaceInvalidUTF8(type), total, analyzed, skipped, failed, dropped});
}

}  // namespace tools::ux
