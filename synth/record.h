// The generation record of the synthesis engine and every type it holds:
// the task union, life-cycle states, cost policy, provider and voice
// references, artifacts and cancellation facts, with the operations that
// belong to the record itself (state tests, cancellation marks, retention,
// tombstones, direction outcomes). All types are plain values, copied in
// and out of the store whole; safe to share between threads while none
// writes. The wire form and the request digest are in wire.h.
#ifndef SYNTH_RECORD_H_
#define SYNTH_RECORD_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "synth/error.h"
#include "tolqprotocol/jsonx/fields.h"

namespace synth {

// A wall-clock instant with its zone; the default value is the zero
// (unset) instant, 0001-01-01T00:00:00Z, distinct from any real time.
struct Instant {
  static constexpr int64_t kZeroUnixSeconds = -62135596800;
  base::Time time{kZeroUnixSeconds, 0, 0};

  Instant() = default;
  explicit Instant(base::Time t) : time(t) {}
  bool IsZero() const { return time.unix_seconds == kZeroUnixSeconds && time.nanos == 0; }
  bool operator==(const Instant&) const = default;
};
// -1, 0, 1 as a is before, at or after b (zones do not matter).
int Compare(const Instant& a, const Instant& b);
// a moved by d.
Instant Add(const Instant& a, std::chrono::nanoseconds d);

// Raw bytes; written as standard base64 with padding, null when empty.
struct Bytes {
  std::string data;
  bool empty() const { return data.empty(); }
  bool operator==(const Bytes&) const = default;
};

// Life-cycle states.
inline constexpr const char* kAccepted = "accepted";
inline constexpr const char* kQueued = "queued";
inline constexpr const char* kRunning = "running";
inline constexpr const char* kCancelRequested = "cancel_requested";
inline constexpr const char* kSucceeded = "succeeded";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kIndeterminateState = "indeterminate";
inline constexpr const char* kExpired = "expired";
inline constexpr const char* kPartiallySucceeded = "partially_succeeded";

// True for exactly the six terminal states, compared as exact texts.
bool IsTerminal(std::string_view state);

struct ProviderRef {
  std::string provider;
  std::string model;
  std::string profile;
  bool operator==(const ProviderRef&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

struct CostCeiling {
  double amount = 0;
  std::string unit;
  bool operator==(const CostCeiling&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

struct CostPolicy {
  std::optional<CostCeiling> ceiling;
  bool unpriced_consent = false;
  // Unpriced consent, or a ceiling above 0 (NaN is not) with a unit.
  bool Valid() const;
  bool operator==(const CostPolicy&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

struct VoiceScope {
  std::string account;
  std::string project;
  bool operator==(const VoiceScope&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// Ownership of a provider voice.
inline constexpr const char* kOwnershipStock = "stock";
inline constexpr const char* kOwnershipCustom = "custom";

struct ProviderVoiceRef {
  std::string provider;
  std::string id;
  VoiceScope scope;
  std::string profile;
  std::string revision;
  std::string ownership;
  Instant expires_at;  // zero: never expires
  bool operator==(const ProviderVoiceRef&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// Whether the reference has the shape of a provider voice (its expiry is not
// examined).
bool ValidProviderVoice(const ProviderVoiceRef& ref);

struct VoiceRef {
  std::optional<ProviderVoiceRef> provider;
  std::string instruct;
  std::string speaker;
  Bytes ref_audio;
  std::string ref_text;
  std::string clone_model;
  bool operator==(const VoiceRef&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

struct VoiceConsent {
  bool adult_human = false;
  std::string subject_or_authority;
  std::vector<std::string> allowed_uses;
  Instant captured_at;
  std::string source;
  std::optional<Instant> expires_at;
  Instant attested_at;
  bool attested = false;
  bool operator==(const VoiceConsent&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

struct LoRAUse {
  std::string id;
  double scale = 0;
  bool operator==(const LoRAUse&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

struct DialogueLine {
  std::string role;
  VoiceRef voice;
  std::string text;
  std::string language;
  std::string direction;
  bool operator==(const DialogueLine&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The nine task kinds.
struct ImageGeneration {
  std::string prompt;
  std::string model;
  int64_t steps = 0;
  std::optional<int64_t> seed;
  int64_t width = 0;
  int64_t height = 0;
  double guidance = 0;
  std::vector<LoRAUse> loras;
  bool operator==(const ImageGeneration&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

struct SpeechSynthesis {
  std::string text;
  std::string instruct;
  std::string lang_code;
  std::optional<VoiceRef> voice;
  double temperature = 0;
  int64_t top_k = 0;
  double top_p = 0;
  double repetition_penalty = 0;
  std::string direction;
  double speed = 0;
  std::optional<int64_t> seed;
  bool operator==(const SpeechSynthesis&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

struct Dialogue {
  std::vector<DialogueLine> lines;
  double pause_seconds = 0;
  bool operator==(const Dialogue&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

struct Music {
  std::string caption;
  std::string lyrics;
  int64_t duration = 0;
  int64_t steps = 0;
  std::optional<int64_t> seed;
  bool operator==(const Music&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

struct SoundEffect {
  std::string prompt;
  double duration_seconds = 0;
  bool operator==(const SoundEffect&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

struct VoiceDesign {
  std::string description;
  VoiceScope scope;
  bool operator==(const VoiceDesign&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

struct VoiceClone {
  std::string source_artifact_id;
  std::string consent_artifact_id;
  std::string source_sha256;
  std::string consent_sha256;
  VoiceConsent consent;
  VoiceScope scope;
  bool operator==(const VoiceClone&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

struct ThreeD {
  std::string image_id;
  bool operator==(const ThreeD&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

struct CharacterBody {
  std::string image_id;
  bool operator==(const CharacterBody&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

using Task = std::variant<ImageGeneration, SpeechSynthesis, Dialogue, Music, SoundEffect, VoiceDesign, VoiceClone,
                          ThreeD, CharacterBody>;

// The kind tag of a task: "image", "speech", "dialogue", "music", "sfx",
// "voice_design", "voice_clone", "three_d" or "body".
std::string_view KindOf(const Task& task);

// Artifact roles.
inline constexpr const char* kRoleInput = "input";
inline constexpr const char* kRoleOutput = "output";
inline constexpr const char* kRolePreview = "preview";

struct Provenance {
  std::string provider;
  std::string model;
  std::string profile;
  std::string request_id;
  bool operator==(const Provenance&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

struct Artifact {
  std::string id;
  std::string role;
  std::string media_type;
  int64_t byte_length = 0;
  std::string sha256;
  Instant created_at;
  Instant expires_at;  // zero until retention is declared
  Provenance provenance;
  // Whether the expiry is set and t is not before it.
  bool Expired(const Instant& t) const;
  bool operator==(const Artifact&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

struct Cancellation {
  bool requested = false;
  bool supported = false;
  bool submitted = false;
  bool accepted = false;
  bool observed = false;
  bool operator==(const Cancellation&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// Provider voice states.
inline constexpr const char* kVoicePendingHandoff = "pending_handoff";
inline constexpr const char* kVoiceActive = "active";
inline constexpr const char* kVoiceDeleting = "deleting";
inline constexpr const char* kVoiceDeleted = "deleted";
inline constexpr const char* kVoiceCleanupPending = "cleanup_pending";
inline constexpr const char* kVoiceExpired = "expired";

struct VoiceCreationResult {
  ProviderVoiceRef voice;
  std::string state;
  bool deletion_attempted = false;
  bool operator==(const VoiceCreationResult&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// What became of one acting direction.
inline constexpr const char* kDirectionInstruct = "instruct";
inline constexpr const char* kDirectionNotApplied = "not_applied";
inline constexpr const char* kDirectionMetadata = "metadata";

struct Generation {
  std::vector<Artifact> input_artifacts;
  std::optional<VoiceCreationResult> voice;
  std::vector<std::string> direction_outcomes;
  std::string id;
  std::string state;
  std::optional<Task> task;  // absent in a tombstone
  ProviderRef provider;
  Instant created_at;
  std::optional<Instant> started_at;
  std::optional<Instant> completed_at;
  std::vector<Artifact> artifacts;
  std::optional<Error> error;
  std::optional<Cancellation> cancellation;
  Instant record_expires_at;  // zero until retention is declared
  std::map<std::string, std::string> labels;
  CostPolicy cost;

  bool operator==(const Generation&) const = default;

  // Marks a cancellation request: "accepted", "queued" or "running" become
  // "cancel_requested"; any other state is "conflict", "state".
  base::Error RequestCancel();
  // Settles a requested cancellation as "cancelled"; any other state than
  // "cancel_requested" is "conflict", "state".
  base::Error ObserveCancel(bool accepted);
  // The direction outcomes recorded, or computed from the task.
  std::vector<std::string> Directions() const;
  // Whether the record's expiry is set and t is not before it.
  bool RecordExpired(const Instant& t) const;
  // The record without its content, as a new value.
  Generation Tombstone() const;
};

// The Request a caller submits for admission.
struct Request {
  Task task;
  ProviderRef provider;
  CostPolicy cost;
  std::string idempotency_key;
  std::map<std::string, std::string> labels;
};

// Record retention: 30 days, content: 7 days.
inline constexpr std::chrono::hours kRecordRetention{720};
inline constexpr std::chrono::hours kArtifactRetention{168};

// Declares retention from base; a record without any artifact becomes its
// tombstone at once.
void DeclareRetention(Generation& g, const Instant& base);

// Whether a voice in this state keeps its record as a tombstone.
bool VoiceKeptInTombstone(std::string_view voice_state);

// The instruction a local speech engine receives for a direction and voice.
std::string DirectedInstruct(std::string_view direction, const VoiceRef& voice);

}  // namespace synth

#endif  // SYNTH_RECORD_H_
