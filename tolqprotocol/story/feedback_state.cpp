/*
 * Describes the feedback index to the JSON layer through static field tables and checks an index
 * for conformity. FeedbackState::Validate tests the top-level fields, then calls
 * FeedbackSignalState::validate for each map entry, which in turn calls
 * FeedbackProvenance::validate when provenance is present. The map key is passed down so that
 * every entry's message can name its signal. The first failure ends the walk and is returned
 * unchanged.
 */
#include "tolqprotocol/story/feedback_state.h"

#include "base/format.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

const jsonx::RecordDesc& FeedbackRange::JsonFields() {
  // Created once on first use and kept for the life of the program, so the reference handed out
  // never dangles. The other tables here work the same way.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("fromSceneId", &FeedbackRange::from_scene_id, jsonx::kOmitEmpty),
      jsonx::Field("toSceneId", &FeedbackRange::to_scene_id, jsonx::kOmitEmpty),
      jsonx::Field("sceneIndexes", &FeedbackRange::scene_indexes, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& FeedbackScope::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("kind", &FeedbackScope::kind),
      jsonx::Field("targets", &FeedbackScope::targets),
      jsonx::Field("range", &FeedbackScope::range, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& FeedbackProvenance::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("source", &FeedbackProvenance::source),
      jsonx::Field("analysisRunId", &FeedbackProvenance::analysis_run_id, jsonx::kOmitEmpty),
      jsonx::Field("baseline", &FeedbackProvenance::baseline, jsonx::kOmitEmpty),
      jsonx::Field("confidence", &FeedbackProvenance::confidence, jsonx::kOmitZero),
  });
  return *d;
}

const jsonx::RecordDesc& FeedbackSignalState::JsonFields() {
  using S = FeedbackSignalState;
  // Fields without an omit flag are written even when empty, so an unset state or severity shows
  // up as an empty string rather than a missing member.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("signalId", &S::signal_id),
      jsonx::Field("state", &S::state),
      jsonx::Field("lastEventAt", &S::last_event_at),
      jsonx::Field("firstDetectedAt", &S::first_detected_at, jsonx::kOmitEmpty),
      jsonx::Field("severity", &S::severity),
      jsonx::Field("domain", &S::domain),
      jsonx::Field("scope", &S::scope),
      jsonx::Field("message", &S::message, jsonx::kOmitEmpty),
      jsonx::Field("provenance", &S::provenance, jsonx::kOmitZero),
      jsonx::Field("payload", &S::payload, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& FeedbackBySeverity::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("low", &FeedbackBySeverity::low, jsonx::kOmitEmpty),
      jsonx::Field("medium", &FeedbackBySeverity::medium, jsonx::kOmitEmpty),
      jsonx::Field("high", &FeedbackBySeverity::high, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& FeedbackIndexes::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("bySeverity", &FeedbackIndexes::by_severity, jsonx::kOmitEmpty),
      jsonx::Field("byDomain", &FeedbackIndexes::by_domain, jsonx::kOmitEmpty),
      jsonx::Field("byScene", &FeedbackIndexes::by_scene, jsonx::kOmitEmpty),
      jsonx::Field("byCharacter", &FeedbackIndexes::by_character, jsonx::kOmitEmpty),
      jsonx::Field("byLocation", &FeedbackIndexes::by_location, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& FeedbackSource::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("signalsPath", &FeedbackSource::signals_path),
      jsonx::Field("signalsHash", &FeedbackSource::signals_hash, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& FeedbackState::JsonFields() {
  // The signals field has no omit flag, in keeping with Validate, which accepts an empty map but
  // refuses an absent one.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("indexVersion", &FeedbackState::index_version),
      jsonx::Field("generatedAt", &FeedbackState::generated_at),
      jsonx::Field("docId", &FeedbackState::doc_id),
      jsonx::Field("source", &FeedbackState::source),
      jsonx::Field("signals", &FeedbackState::signals),
      jsonx::Field("indexes", &FeedbackState::indexes, jsonx::kOmitEmpty),
  });
  return *d;
}

// The key serves only to name the signal in messages; no rule here depends on it.
base::Error FeedbackProvenance::validate(std::string_view key) const {
  // The source has no empty exemption, unlike the baseline below: provenance that is present but
  // has an empty source is refused.
  if (!base::OneOf(source, kFeedbackProvenanceSources)) {
    return Nonconform("signal %s carries provenance source %q; the schema enumerates %v", key, source,
                      kFeedbackProvenanceSources);
  }
  // Empty means that no baseline was recorded and passes; any other text must be in the list, so
  // "previous-draft" passes and "draft" does not.
  if (!baseline.empty() && !base::OneOf(baseline, kFeedbackBaselines)) {
    return Nonconform("signal %s carries baseline %q; the schema enumerates %v", key, baseline, kFeedbackBaselines);
  }
  // Written as "!(in range)" so that a NaN is refused too.
  if (confidence && !(*confidence >= 0 && *confidence <= 1)) {
    return Nonconform("signal %s carries confidence %v; the schema bounds it to 0..1", key, *confidence);
  }
  return base::Error();
}

base::Error FeedbackSignalState::validate(std::string_view key) const {
  // Checked first so that the later messages can identify the entry by key alone. An entry stored
  // under "a" whose signalId is "b" is refused here, whatever else it holds.
  if (signal_id != key) {
    return Nonconform("feedback index keys a signal under %q and the record identifies as %q", key, signal_id);
  }
  if (!base::OneOf(state, kFeedbackLifecycleStates)) {
    return Nonconform("signal %s carries state %q; the index schema enumerates %v", key, state,
                      kFeedbackLifecycleStates);
  }
  // Only presence is tested, so any non-empty text passes, unlike generatedAt on the index itself,
  // which must parse.
  if (last_event_at.empty()) return Nonconform("signal %s carries no lastEventAt", key);
  if (!base::OneOf(severity, kSignalSeverities)) {
    return Nonconform("signal %s carries severity %q; the schema enumerates %v", key, severity, kSignalSeverities);
  }
  if (!base::OneOf(domain, kSignalDomains)) {
    return Nonconform("signal %s carries domain %q; the schema enumerates %v", key, domain, kSignalDomains);
  }
  // The kind is not compared with the rest of the scope: a "range" scope without a range passes if
  // it has a target.
  if (!base::OneOf(scope.kind, kFeedbackScopeKinds)) {
    return Nonconform("signal %s carries scope kind %q; the index schema enumerates %v", key, scope.kind,
                      kFeedbackScopeKinds);
  }
  // Applies to every scope kind, "story" included. Only the number of targets matters; their text
  // is not examined.
  if (scope.targets.empty()) {
    return Nonconform(
        "signal %s names no scope targets; the index schema requires at least one, unlike the stream's record", key);
  }
  // Ends the function with the provenance result, so a rule added after this line would be skipped
  // for entries that have provenance.
  if (provenance) return provenance->validate(key);
  return base::Error();
}

base::Error FeedbackState::Validate() const {
  // The field defaults to 0, so an index whose version was never set fails here.
  if (index_version <= 0) {
    return Nonconform("feedback index declares indexVersion %d; the schema requires at least 1", index_version);
  }
  // Kept apart from the parse below so that a missing time gets its own message instead of being
  // reported as malformed.
  if (generated_at.empty()) return Nonconform("feedback index carries no generatedAt");
  // The parsed time is dropped; only whether the text parses matters, and the stored string stays
  // as it was.
  if (!base::ParseRFC3339(generated_at).ok()) {
    return Nonconform("feedback index carries generatedAt %q, which is not RFC 3339", generated_at);
  }
  if (doc_id.empty()) return Nonconform("feedback index names no docId");
  if (source.signals_path.empty()) {
    return Nonconform(
        "feedback index names no source signals path; an index that cannot say what it was folded from cannot be "
        "refreshed");
  }
  // The optional tells an absent map from an empty one. This must come before the loop, which
  // dereferences it.
  if (!signals) {
    return Nonconform("feedback index declares no signals map; an empty map is legal and an absent one is not");
  }
  // std::map iterates in ascending key order, so with several bad entries the one with the
  // smallest key is reported every time. An empty map skips the loop and passes.
  for (const auto& [key, entry] : *signals) {
    if (base::Error err = entry.validate(key)) return err;
  }
  // The lookup lists in indexes are not compared with the signals, so success does not promise
  // that the ids they hold exist in the map.
  return base::Error();
}

}  // namespace tolq
