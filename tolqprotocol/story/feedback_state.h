// FeedbackState is the feedback index feedback/state.json (kind
// "feedback/state", derived): the signal stream folded into the current
// state of every signal, with lookup lists, naming the stream it was folded
// from so that it can be refreshed. The handle operations validate it
// before writing it. Its rules differ from the stream record's in three
// places: the index's scope kinds are "story", "scene", "node", "entity" and
// "range"; an entry needs at least one scope target; an entry needs no
// message.
//
// Plain values; safe to copy, and safe to read from several threads while no
// one changes them.
//
//   base::Result<tolq::FeedbackState> s = tolq::Get<tolq::FeedbackState>(ctx, root, "");
#ifndef TOLQPROTOCOL_STORY_FEEDBACK_STATE_H_
#define TOLQPROTOCOL_STORY_FEEDBACK_STATE_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/story/json_value.h"
#include "tolqprotocol/story/signal_event.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// The values of the index's enumerated members, in the order messages list
// them. Severities and domains are those of the stream (signal_event.h).
using FeedbackLifecycleState = std::string;
inline constexpr std::array<std::string_view, 7> kFeedbackLifecycleStates = {
    "detected", "presented", "acknowledged", "deferred", "resolved", "ignored", "archived"};
using FeedbackScopeKind = std::string;
inline constexpr std::array<std::string_view, 5> kFeedbackScopeKinds = {"story", "scene", "node", "entity", "range"};
using FeedbackProvenanceSource = std::string;
inline constexpr std::array<std::string_view, 3> kFeedbackProvenanceSources = {"rule", "statistical", "ai"};
inline constexpr std::array<std::string_view, 4> kFeedbackBaselines = {"snapshot", "previous-draft", "assumption",
                                                                       "previous-run"};

// The scenes a "range" scope spans; never validated.
struct FeedbackRange {
  std::string from_scene_id;           // "fromSceneId", omitted when empty
  std::string to_scene_id;             // "toSceneId", omitted when empty
  std::vector<int64_t> scene_indexes;  // "sceneIndexes", omitted when empty

  static const jsonx::RecordDesc& JsonFields();
};

// Where in the story an indexed signal applies.
struct FeedbackScope {
  FeedbackScopeKind kind;              // "kind": one of kFeedbackScopeKinds
  std::vector<std::string> targets;    // "targets": at least one
  std::optional<FeedbackRange> range;  // "range", omitted when absent or all empty

  static const jsonx::RecordDesc& JsonFields();
};

// What raised an indexed signal.
struct FeedbackProvenance {
  FeedbackProvenanceSource source;   // "source": one of kFeedbackProvenanceSources
  std::string analysis_run_id;       // "analysisRunId", omitted when empty; never validated
  std::string baseline;              // "baseline", omitted when empty; one of kFeedbackBaselines when set
  std::optional<double> confidence;  // "confidence", omitted when absent; 0 to 1 when present

  static const jsonx::RecordDesc& JsonFields();

  // The provenance rules in order (source, baseline, confidence) for the
  // entry stored under key.
  base::Error validate(std::string_view key) const;
};

// The current state of one signal.
struct FeedbackSignalState {
  std::string signal_id;                         // "signalId": the key the entry is stored under
  FeedbackLifecycleState state;                  // "state"
  std::string last_event_at;                     // "lastEventAt": required; its form is not validated
  std::string first_detected_at;                 // "firstDetectedAt", omitted when empty; never validated
  SignalSeverity severity;                       // "severity"
  SignalDomain domain;                           // "domain"
  FeedbackScope scope;                           // "scope"
  std::string message;                           // "message", omitted when empty; never validated
  std::optional<FeedbackProvenance> provenance;  // "provenance", omitted when absent
  JsonObject payload;                            // "payload", omitted when empty; never validated

  static const jsonx::RecordDesc& JsonFields();

  // The entry rules in order (signalId equals key, state, lastEventAt,
  // severity, domain, scope kind, scope targets, provenance).
  base::Error validate(std::string_view key) const;
};

// Signal identifiers by severity; each list omitted when empty.
struct FeedbackBySeverity {
  std::vector<std::string> low;     // "low"
  std::vector<std::string> medium;  // "medium"
  std::vector<std::string> high;    // "high"

  static const jsonx::RecordDesc& JsonFields();
};

// Lookup lists of signal identifiers; never validated.
struct FeedbackIndexes {
  std::optional<FeedbackBySeverity> by_severity;                 // "bySeverity", omitted when absent or empty
  std::map<std::string, std::vector<std::string>> by_domain;     // "byDomain", omitted when empty
  std::map<std::string, std::vector<std::string>> by_scene;      // "byScene", omitted when empty
  std::map<std::string, std::vector<std::string>> by_character;  // "byCharacter", omitted when empty
  std::map<std::string, std::vector<std::string>> by_location;   // "byLocation", omitted when empty

  static const jsonx::RecordDesc& JsonFields();
};

// The stream an index was folded from.
struct FeedbackSource {
  std::string signals_path;  // "signalsPath": required
  std::string signals_hash;  // "signalsHash", omitted when empty; never validated

  static const jsonx::RecordDesc& JsonFields();
};

struct FeedbackState {
  int64_t index_version = 0;                                          // "indexVersion": at least 1
  std::string generated_at;                                           // "generatedAt": RFC 3339 text
  std::string doc_id;                                                 // "docId": required, free text
  FeedbackSource source;                                              // "source"
  std::optional<std::map<std::string, FeedbackSignalState>> signals;  // "signals": required, may be empty
  std::optional<FeedbackIndexes> indexes;                             // "indexes", omitted when absent or empty

  static const jsonx::RecordDesc& JsonFields();

  // The first failing rule, wrapping ErrNotConform(): indexVersion,
  // generatedAt present and RFC 3339, docId, source.signalsPath, a signals
  // map, then each entry (in key order).
  base::Error Validate() const;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_FEEDBACK_STATE_H_
