// The records of the scene-read journal: what a table read of one scene will
// do (Plan and its lines), how far it got (Summary and its line summaries),
// the evidence handed with a line change (ReceiptProof), the journal's
// options and limits, the record and line states, and Hash, the digest every
// scene-read value is named by. Plain values: copying one copies everything
// in it, so a copy never shares a changeable part with its source. Safe to
// share between threads while none writes.
//
// Every record is written in one canonical JSON form (jsonx's compact
// deterministic encoding) under the member names given beside each field;
// the synthesis records inside a render keep their own descriptions.
#ifndef ZARNUD_INTERNAL_SCENEREAD_RECORDS_H_
#define ZARNUD_INTERNAL_SCENEREAD_RECORDS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/timefmt.h"
#include "base/ulid.h"
#include "synth/record.h"
#include "tolqprotocol/jsonx/fields.h"

namespace sceneread {

// Record states.
inline constexpr std::string_view kPrepared = "prepared";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kPartial = "partial";
inline constexpr std::string_view kIndeterminate = "indeterminate";
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kRetired = "retired";

// Line states ("indeterminate" and "retired" are spelled as the record
// states above).
inline constexpr std::string_view kLinePending = "pending";
inline constexpr std::string_view kLineIntent = "intent";
inline constexpr std::string_view kLineAccepted = "accepted";
inline constexpr std::string_view kLineRecorded = "recorded";
inline constexpr std::string_view kLineFailedNoWork = "failed_no_work";
inline constexpr std::string_view kLineOutputUnavailable = "output_unavailable";
inline constexpr std::string_view kLineIndeterminate = "indeterminate";
inline constexpr std::string_view kLineRetired = "retired";

// Receipt sources: what a line change is proved by.
inline constexpr std::string_view kSourceEngine = "engine";
inline constexpr std::string_view kSourceSavedTake = "saved_take";
inline constexpr std::string_view kSourceEngineFailedNoWork = "engine_failed_no_work";
inline constexpr std::string_view kSourceAcceptRejectedNoWork = "accept_rejected_no_work";

// The one reason an element of a scene is not voiced.
inline constexpr std::string_view kNotSpoken = "not_spoken";

// The identity under which the daemon seals its journal; it never changes
// once journals exist.
inline constexpr std::string_view kDaemonIdentity = "zarnud-scene-reads";

// The hex SHA-256 of bytes: 64 lowercase hexadecimal digits. Scope, plan,
// task and approval digests and the content hashes of saved audio.
std::string Hash(std::string_view bytes);

// Hash of the project path, one zero byte and the scene id: ties a record to
// one scene of one package.
std::string ScopeDigest(std::string_view project, std::string_view scene_id);

// A scene element that is not voiced ("ElementID", "Kind", "Reason").
struct SkippedElement {
  std::string element_id;
  std::string kind;
  std::string reason;  // kNotSpoken
  bool operator==(const SkippedElement&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// An existing voice take used for a line instead of a synthesis ("TakeID",
// "MediaID", "ContentHash").
struct SavedTake {
  std::string take_id;
  std::string media_id;
  std::string content_hash;  // hex digest of the take's audio
  bool operator==(const SavedTake&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// How one line is synthesised ("Speech", "Provider", "BindingScope",
// "BindingRevision", "Reference" left out when empty).
struct Render {
  synth::SpeechSynthesis speech;
  synth::ProviderRef provider;
  synth::VoiceScope binding_scope;
  std::string binding_revision;
  // The key of the voice's reference audio in Plan::references; empty when
  // the voice has none. Set by the journal when it takes the audio in.
  std::string reference;
  bool operator==(const Render&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// One line of a plan ("ElementID", "CharacterID", "VoiceProfileID",
// "VoiceName", "ProviderName", "ModelName", "TakeID", "MediaID", "Render",
// "Reuse"). Exactly one of render and reuse is present, except in the
// compact form of a finished record, which keeps neither.
struct PlannedLine {
  std::string element_id;
  std::string character_id;
  std::string voice_profile_id;
  std::string voice_name;     // for display
  std::string provider_name;  // for display
  std::string model_name;     // for display
  std::string take_id;        // given by the journal
  std::string media_id;       // given by the journal
  std::optional<Render> render;
  std::optional<SavedTake> reuse;
  bool operator==(const PlannedLine&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// What a scene read will do ("ID", "SceneTakeID", "SceneMediaID", "Project",
// "SceneID", "SceneHeading", "Skipped", "PauseSeconds", "ExpiresAt",
// "Lines", "References" left out when empty). The ids are given by the
// journal; a plan handed to Prepare leaves them empty.
struct Plan {
  std::string id;              // "scene_take_" and a ULID; equals scene_take_id
  std::string scene_take_id;   // the scene take the read produces
  std::string scene_media_id;  // "media_" and a ULID: the joined scene audio
  std::string project;         // the story package's path
  std::string scene_id;
  std::string scene_heading;  // for display
  std::vector<SkippedElement> skipped;
  double pause_seconds = 0;   // between consecutive lines of the scene take
  synth::Instant expires_at;  // the plan can be admitted only before this
  std::vector<PlannedLine> lines;
  // The reference audio of the renders' voices, each clip once, keyed by
  // Hash of its bytes.
  std::map<std::string, synth::Bytes> references;
  bool operator==(const Plan&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The consent given at admission ("unpriced_consent").
struct WorkflowCost {
  bool unpriced_consent = false;
  bool operator==(const WorkflowCost&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The execution state of one line ("ElementID", "CharacterID",
// "VoiceProfileID", "TakeID", "MediaID", "ContentHash", "TaskDigest",
// "BindingScopeRevision", "Provider", "Reused", "State", "GenerationID",
// "EngineRequestDigest", "Attempt", "NoWorkSource").
struct LineSummary {
  std::string element_id;
  std::string character_id;
  std::string voice_profile_id;
  std::string take_id;
  std::string media_id;
  std::string content_hash;            // hex digest of the saved audio once recorded
  std::string task_digest;             // Hash of the render's (or saved take's) JSON
  std::string binding_scope_revision;  // Hash of {"Scope","Revision"}; empty when reused
  synth::ProviderRef provider;         // empty when reused
  bool reused = false;
  std::string state;                  // a line state
  std::string generation_id;          // the current attempt's generation
  std::string engine_request_digest;  // "sha256:" and a hex digest
  uint64_t attempt = 0;               // attempts begun
  std::string no_work_source;         // why the last attempt did no work
  bool operator==(const LineSummary&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The execution state of one record ("ID", "SceneTakeID", "SceneMediaID",
// "SceneID", "ScopeDigest", "Digest", "AdmissionID", "Revision", "State",
// "ExpiresAt", "Cost", "Lines", "Skipped", "StartedAt", "RenderedAt").
struct Summary {
  std::string id;
  std::string scene_take_id;
  std::string scene_media_id;
  std::string scene_id;
  std::string scope_digest;
  std::string digest;        // the plan digest a client quotes to admit
  std::string admission_id;  // "admission_" and a ULID once admitted
  uint64_t revision = 0;     // 1 at preparation, +1 on every change
  std::string state;         // a record state
  synth::Instant expires_at;
  WorkflowCost cost;
  std::vector<LineSummary> lines;
  std::vector<SkippedElement> skipped;
  synth::Instant started_at;   // admission; zero before
  synth::Instant rendered_at;  // the last recorded line; zero before
  bool operator==(const Summary&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The evidence handed with a line change; never stored.
struct ReceiptProof {
  std::string source;  // a receipt source
  uint64_t attempt = 0;
  std::string task_digest;
  std::string engine_request_digest;
  std::string generation_id;
  std::string take_id;
  std::string media_id;
  std::string content_hash;
  bool operator==(const ReceiptProof&) const = default;
};

// What Admit answers: the record and whether this call admitted it (false
// for a repetition of an earlier admission).
struct Admission {
  Summary summary;
  bool newly_admitted = false;
};

// What Execution answers: the plan with its reference audio back in the
// voices, and the summary.
struct ExecutionView {
  Plan plan;
  Summary summary;
};

// How a journal is opened.
struct Options {
  std::string identity;     // 1 to 256 bytes, bound into the seal
  int64_t max_records = 0;  // above 0
  int64_t max_lines = 0;    // above 0; also bounds the skipped elements
  int64_t max_bytes = 0;    // the sealed file; at least 64
  base::Clock clock;        // empty: the system clock
  base::ULIDSource ids;     // empty members: the system clock and random source
};

// The daemon's options: its identity, 4096 records, 4096 lines, 64 MiB.
Options DaemonOptions();

}  // namespace sceneread

#endif  // ZARNUD_INTERNAL_SCENEREAD_RECORDS_H_
