// SignalEvent is one record of the feedback signal stream
// feedback/signals.jsonl (kind "feedback/signals", append-only): that a
// signal was detected, acknowledged, resolved, dismissed or reopened, with
// the signal as it stood at that moment. A signal is an observation about
// the story that somebody may act on, with a severity, a domain and a scope.
// The stream has no header and no cross-record rule; Validate tests one
// record on its own. signal_stream.h reads the stream.
//
// Plain values; safe to copy, and safe to read from several threads while no
// one changes them.
//
//   tolq::SignalEvent e;
//   if (base::Error err = jsonx::Unmarshal(line, &e)) { ... pass the line over ... }
//   if (base::Error err = e.Validate()) { ... }
#ifndef TOLQPROTOCOL_STORY_SIGNAL_EVENT_H_
#define TOLQPROTOCOL_STORY_SIGNAL_EVENT_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"

namespace jsonx {
class RecordDesc;
struct DecodeOptions;
}  // namespace jsonx

namespace tolq {

// The values of the enumerated members, in the order messages list them.
using SignalEventType = std::string;
inline constexpr std::array<std::string_view, 5> kSignalEventTypes = {"detected", "acknowledged", "resolved",
                                                                      "dismissed", "reopened"};
using SignalSeverity = std::string;
inline constexpr std::array<std::string_view, 3> kSignalSeverities = {"low", "medium", "high"};
using SignalDomain = std::string;
inline constexpr std::array<std::string_view, 9> kSignalDomains = {
    "dialogue", "character", "structure", "scene-purpose", "continuity", "pacing", "tone", "relationships", "other"};
using SignalScopeKind = std::string;
inline constexpr std::array<std::string_view, 7> kSignalScopeKinds = {"story",  "scene", "character", "location",
                                                                      "object", "node",  "entity"};

// An instant written as RFC 3339 text, with its fraction of a second and its
// UTC offset kept. The zero value is 0001-01-01T00:00:00Z; decoding text that
// is not RFC 3339 fails, and null leaves the zero value.
struct SignalEventTime {
  base::Time time = Zero();

  // 0001-01-01T00:00:00Z.
  static base::Time Zero();
  // Whether the instant is the zero one, whatever its offset.
  bool IsZero() const;

  base::Error MarshalJSON(std::string* out) const;
  base::Error UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options);
};

// Where in the story a streamed signal applies.
struct SignalScope {
  SignalScopeKind kind;                             // "kind": one of kSignalScopeKinds
  std::optional<std::vector<std::string>> targets;  // "targets": must be present, may be empty

  static const jsonx::RecordDesc& JsonFields();
};

// What produced a signal; never validated.
struct SignalProvenance {
  std::string engine;   // "engine", omitted when empty
  std::string prompt;   // "prompt", omitted when empty
  std::string version;  // "version", omitted when empty

  static const jsonx::RecordDesc& JsonFields();
};

// The signal as of one event.
struct Signal {
  std::string signal_id;                       // "signalId": equals the event's
  SignalSeverity severity;                     // "severity"
  SignalDomain domain;                         // "domain"
  SignalScope scope;                           // "scope"
  std::string message;                         // "message": required
  std::optional<SignalProvenance> provenance;  // "provenance", omitted when absent or all empty

  static const jsonx::RecordDesc& JsonFields();

  // The signal's rules in order (severity, domain, scope kind, scope targets
  // present, message), naming the event event_id.
  base::Error validate(std::string_view event_id) const;
};

struct SignalEvent {
  std::string signal_event_id;  // "signalEventId": required
  std::string signal_id;        // "signalId": required
  SignalEventType event_type;   // "eventType": one of kSignalEventTypes
  SignalEventTime timestamp;    // "timestamp": not the zero time
  Signal signal;                // "signal"
  std::string note;             // "note", omitted when empty; never validated

  static const jsonx::RecordDesc& JsonFields();

  // The first failing rule, wrapping ErrNotConform(): signalEventId,
  // signalId, eventType, timestamp, the signal's own signalId, then the
  // signal (Signal::validate).
  base::Error Validate() const;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_SIGNAL_EVENT_H_
