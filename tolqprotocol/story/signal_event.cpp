/*
 * Gives the feedback records their JSON form and their rules. Decoding and validating are separate
 * steps: timestamp text is parsed while decoding, whereas enumerated values and required members
 * are tested by SignalEvent::Validate, which ends by passing its own id to Signal::validate so
 * that errors in the nested signal still name the event. An unreadable timestamp therefore fails
 * decoding, while a missing one decodes and then fails Validate.
 */
#include "tolqprotocol/story/signal_event.h"

#include "base/format.h"
#include "base/strings.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

// 0001-01-01T00:00:00Z in Unix seconds.
constexpr int64_t kZeroUnixSeconds = -62135596800;

}  // namespace

base::Time SignalEventTime::Zero() {
  base::Time t;
  t.unix_seconds = kZeroUnixSeconds;
  return t;
}

// Compares the instant and ignores the offset: 0001-01-01T02:00:00+02:00 is the same instant as
// midnight UTC, so it counts as zero.
bool SignalEventTime::IsZero() const { return time.unix_seconds == kZeroUnixSeconds && time.nanos == 0; }

base::Error SignalEventTime::MarshalJSON(std::string* out) const {
  // The formatted time goes through Marshal to become a quoted JSON string; out is written only
  // once that has succeeded.
  base::Result<std::string> text = jsonx::Marshal(base::FormatRFC3339Nano(time));
  if (!text.ok()) return text.error();
  *out = std::move(*text);
  return base::Error();
}

base::Error SignalEventTime::UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options) {
  // The optional keeps null apart from an empty string: null means the zero time, while "" goes on
  // to the parser and fails there.
  std::optional<std::string> value;
  if (base::Error err = jsonx::Unmarshal(text, &value, options)) return err;
  if (!value) {
    // Set explicitly because this object may already hold a time from an earlier decode.
    time = Zero();
    return base::Error();
  }
  base::Result<base::Time> t = base::ParseRFC3339(*value);
  if (!t.ok()) return t.error();
  // Assigned only after parsing succeeds, so a failed decode leaves the previous time in place.
  time = *t;
  return base::Error();
}

const jsonx::RecordDesc& SignalScope::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("kind", &SignalScope::kind),
      jsonx::Field("targets", &SignalScope::targets),
  });
  return *d;
}

const jsonx::RecordDesc& SignalProvenance::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("engine", &SignalProvenance::engine, jsonx::kOmitEmpty),
      jsonx::Field("prompt", &SignalProvenance::prompt, jsonx::kOmitEmpty),
      jsonx::Field("version", &SignalProvenance::version, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& Signal::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("signalId", &Signal::signal_id),
      jsonx::Field("severity", &Signal::severity),
      jsonx::Field("domain", &Signal::domain),
      jsonx::Field("scope", &Signal::scope),
      jsonx::Field("message", &Signal::message),
      jsonx::Field("provenance", &Signal::provenance, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& SignalEvent::JsonFields() {
  // The encoding test compares the written text in this member order, so moving an entry changes
  // the output.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("signalEventId", &SignalEvent::signal_event_id),
      jsonx::Field("signalId", &SignalEvent::signal_id),
      jsonx::Field("eventType", &SignalEvent::event_type),
      jsonx::Field("timestamp", &SignalEvent::timestamp),
      jsonx::Field("signal", &SignalEvent::signal),
      jsonx::Field("note", &SignalEvent::note, jsonx::kOmitEmpty),
  });
  return *d;
}

// Leaves signal_id unchecked, because SignalEvent::Validate has compared it with the event's own
// before calling here; event_id serves only the messages.
base::Error Signal::validate(std::string_view event_id) const {
  if (!base::OneOf(severity, kSignalSeverities)) {
    return Nonconform("signal event %s carries severity %q; the schema enumerates %v", event_id, severity,
                      kSignalSeverities);
  }
  if (!base::OneOf(domain, kSignalDomains)) {
    return Nonconform("signal event %s carries domain %q; the schema enumerates %v", event_id, domain, kSignalDomains);
  }
  if (!base::OneOf(scope.kind, kSignalScopeKinds)) {
    return Nonconform("signal event %s carries scope kind %q; the schema enumerates %v", event_id, scope.kind,
                      kSignalScopeKinds);
  }
  // Tests presence, not size: [] passes, while a missing member or null leaves the optional unset
  // and fails.
  if (!scope.targets) {
    return Nonconform("signal event %s declares no scope targets; an empty list is legal and an absent one is not",
                      event_id);
  }
  if (message.empty()) {
    return Nonconform("signal event %s carries no message; a signal with nothing to say is one nobody can act on",
                      event_id);
  }
  return base::Error();
}

base::Error SignalEvent::Validate() const {
  // Comes first because the messages below identify the record by this id.
  if (signal_event_id.empty()) return Nonconform("signal event declares no signalEventId");
  if (signal_id.empty()) return Nonconform("signal event %s declares no signalId", signal_event_id);
  if (!base::OneOf(event_type, kSignalEventTypes)) {
    return Nonconform("signal event %s carries eventType %q; the schema enumerates %v", signal_event_id, event_type,
                      kSignalEventTypes);
  }
  if (timestamp.IsZero()) return Nonconform("signal event %s carries no timestamp", signal_event_id);
  // signal_id is known to be non-empty here, so a nested signal without an id fails this
  // comparison too.
  if (signal.signal_id != signal_id) {
    return Nonconform("signal event %s is about %q and carries a signal identifying as %q", signal_event_id, signal_id,
                      signal.signal_id);
  }
  return signal.validate(signal_event_id);
}

}  // namespace tolq
