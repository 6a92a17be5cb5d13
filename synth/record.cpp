/*
 * Decides how a generation record changes state and what of it outlives its content, and describes
 * the record's types to the JSON codec. Cancellation takes two steps: RequestCancel moves a live
 * record to "cancel_requested", and ObserveCancel accepts that state alone and ends it as
 * "cancelled". DeclareRetention stamps expiries from one base instant and swaps a record without
 * artifacts for its Tombstone; the two expiry tests later read those stamps. Nothing here locks or
 * reads a clock, so callers pass instants in and keep writes to one record apart. The JsonFields
 * functions return tables built on first use.
 */
#include "synth/record.h"

#include <cmath>

#include "re2/re2.h"
#include "synth/json_codec.h"

namespace synth {

using jsonx::Field;
using jsonx::kOmitEmpty;

int Compare(const Instant& a, const Instant& b) { return base::Compare(a.time, b.time); }

Instant Add(const Instant& a, std::chrono::nanoseconds d) { return Instant(base::Add(a.time, d)); }

// "cancel_requested" is not terminal, since ObserveCancel has still to settle it. A text not
// listed here, such as an empty one or "Succeeded" with a capital, counts as unfinished.
bool IsTerminal(std::string_view state) {
  return state == kSucceeded || state == kFailed || state == kCancelled || state == kIndeterminateState ||
         state == kExpired || state == kPartiallySucceeded;
}

bool CostPolicy::Valid() const {
  // Consent decides alone: with it set, even a ceiling of 0 or one without a unit passes.
  if (unpriced_consent) return true;
  // has_value must come first, because the later tests dereference the ceiling. NaN fails since
  // NaN > 0 is false; {0.5, "usd"} passes, while {0, "usd"} and {1, ""} do not.
  return ceiling.has_value() && ceiling->amount > 0 && !ceiling->unit.empty();
}

bool ValidProviderVoice(const ProviderVoiceRef& ref) {
  // One letter plus up to 127 further characters: an id of 128 letters matches and one of 129 does
  // not. "1abc" fails on its first character and "a.b" on the dot. The pattern is compiled once,
  // on the first call.
  static const re2::RE2 kVoiceID("^[A-Za-z][A-Za-z0-9_-]{0,127}$");
  if (!re2::RE2::FullMatch(ref.id, kVoiceID)) return false;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // is needed because "voicekey_abc" satisfies the pattern above; it is refused whatever its
  // ownership.
  if (ref.id.rfind("voicekey_", 0) == 0) return false;
  if (ref.provider.empty() || ref.profile.empty() || ref.revision.empty() || ref.scope.account.empty() ||
      ref.scope.project.empty()) {
    return false;
  }
  if (ref.ownership != kOwnershipStock && ref.ownership != kOwnershipCustom) return false;
  // "Kore" is valid as a stock voice but not as a custom one. The rule runs one way: a stock id
  // may start with "voice_" as well.
  if (ref.ownership == kOwnershipCustom && ref.id.rfind("voice_", 0) != 0) return false;
  return true;
}

std::string_view KindOf(const Task& task) {
  // Indexed by the variant's alternative, so the order must match the list in Task exactly. An
  // alternative added or moved there without the same change here would give tasks another kind's
  // tag.
  static constexpr std::string_view kKinds[] = {"image",        "speech",      "dialogue", "music", "sfx",
                                                "voice_design", "voice_clone", "three_d",  "body"};
  return kKinds[task.index()];
}

// A zero expiry means none was declared, and without that test it would lie before any real time
// and read as long past. The instant of expiry itself already counts as expired.
bool Artifact::Expired(const Instant& t) const { return !expires_at.IsZero() && Compare(t, expires_at) >= 0; }

bool Generation::RecordExpired(const Instant& t) const {
  return !record_expires_at.IsZero() && Compare(t, record_expires_at) >= 0;
}

base::Error Generation::RequestCancel() {
  // A second request finds "cancel_requested" and conflicts too, as do terminal states; the record
  // is then left untouched, so marks already set are not reset.
  if (state != kAccepted && state != kQueued && state != kRunning) return Fail(kConflict, "state");
  state = kCancelRequested;
  // Replaces any earlier cancellation facts whole, leaving the other four flags false until
  // ObserveCancel fills in three of them.
  cancellation = Cancellation{.requested = true};
  return {};
}

base::Error Generation::ObserveCancel(bool accepted_flag) {
  if (state != kCancelRequested) return Fail(kConflict, "state");
  // A record can be in "cancel_requested" without cancellation facts; it is then treated as
  // freshly requested. Otherwise the stored facts are kept, so a "supported" flag set elsewhere
  // survives.
  Cancellation c = cancellation.value_or(Cancellation{.requested = true});
  c.submitted = true;
  // Only a recorded fact: the state becomes "cancelled" whether the flag is true or false.
  c.accepted = accepted_flag;
  c.observed = true;
  cancellation = c;
  state = kCancelled;
  return {};
}

namespace {

// Outcome of one direction. An empty direction gives an empty entry rather than none, which keeps
// the results in step with the dialogue lines. Reference audio rules the direction out, matching
// DirectedInstruct, which ignores it for such a voice; a null voice has no audio and so gives
// "instruct".
std::string directionEntry(const std::string& direction, const VoiceRef* voice) {
  if (direction.empty()) return "";
  if (voice != nullptr && !voice->ref_audio.empty()) return kDirectionNotApplied;
  return kDirectionInstruct;
}

}  // namespace

std::vector<std::string> Generation::Directions() const {
  // Recorded outcomes win over computed ones, even when their number differs from the task's
  // lines.
  if (!direction_outcomes.empty()) return direction_outcomes;
  std::vector<std::string> out;
  // A tombstone has neither task nor outcomes and ends here with an empty list. Tasks other than
  // speech and dialogue also give an empty list, from the end of the function.
  if (!task) return out;
  if (const auto* s = std::get_if<SpeechSynthesis>(&*task)) {
    out.push_back(directionEntry(s->direction, s->voice ? &*s->voice : nullptr));
  } else if (const auto* d = std::get_if<Dialogue>(&*task)) {
    for (const DialogueLine& line : d->lines) out.push_back(directionEntry(line.direction, &line.voice));
  }
  return out;
}

bool VoiceKeptInTombstone(std::string_view s) {
  return s == kVoicePendingHandoff || s == kVoiceCleanupPending || s == kVoiceDeleting;
}

// Builds the copy from an empty record, so whatever is not named here is dropped: the task, both
// artifact lists and the direction outcomes. A member added to Generation stays out of tombstones
// until it is copied here.
Generation Generation::Tombstone() const {
  Generation t;
  t.id = id;
  t.state = state;
  t.provider = provider;
  t.created_at = created_at;
  t.started_at = started_at;
  t.completed_at = completed_at;
  t.error = error;
  t.cancellation = cancellation;
  t.record_expires_at = record_expires_at;
  t.labels = labels;
  t.cost = cost;
  // A voice in one of these three states stays on the record after the content goes; an active,
  // deleted or expired one is dropped.
  if (voice && VoiceKeptInTombstone(voice->state)) t.voice = voice;
  return t;
}

// Artifacts last 168 hours and the record 720, so content runs out 23 days before the record that
// describes it. Calling this again with a later base moves all the expiries that are still
// present.
void DeclareRetention(Generation& g, const Instant& base) {
  g.record_expires_at = Add(base, kRecordRetention);
  for (Artifact& a : g.artifacts) a.expires_at = Add(base, kArtifactRetention);
  for (Artifact& a : g.input_artifacts) a.expires_at = Add(base, kArtifactRetention);
  // Must follow the stamping of the record's expiry, which Tombstone copies. Input artifacts alone
  // are enough to keep the full record.
  if (g.artifacts.empty() && g.input_artifacts.empty()) g = g.Tombstone();
}

std::string DirectedInstruct(std::string_view direction, const VoiceRef& voice) {
  // A voice with reference audio keeps its own instruction, and the direction is left out.
  if (direction.empty() || !voice.ref_audio.empty()) return voice.instruct;
  // With a named speaker the direction replaces the voice's instruction instead of extending it.
  if (!voice.speaker.empty() || voice.instruct.empty()) return std::string(direction);
  // Trailing spaces and periods go first so the joint has exactly one period: "A calm voice. . "
  // with "angry" becomes "A calm voice. angry".
  std::string base = voice.instruct;
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
  return base + ". " + std::string(direction);
}

// Member descriptions. The encoder and the lenient decoder work from them;
// omitted members carry kOmitEmpty (under the standard encoding that also
// leaves out 0 and false).

const jsonx::RecordDesc& ProviderRef::JsonFields() {
  // Built once, on the first call, and deliberately never freed, so the returned reference stays
  // valid even while other statics are destroyed at exit. C++ makes this first initialisation
  // thread-safe. The tables below follow the same pattern. The quoted text is the member's name
  // for the codec, so renaming the C++ member leaves it unchanged.
  static const auto* d = new jsonx::RecordDesc({
      Field("Provider", &ProviderRef::provider),
      Field("Model", &ProviderRef::model),
      Field("Profile", &ProviderRef::profile),
  });
  return *d;
}

const jsonx::RecordDesc& CostCeiling::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("Amount", &CostCeiling::amount),
      Field("Unit", &CostCeiling::unit),
  });
  return *d;
}

const jsonx::RecordDesc& CostPolicy::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("Ceiling", &CostPolicy::ceiling),
      Field("UnpricedConsent", &CostPolicy::unpriced_consent),
  });
  return *d;
}

const jsonx::RecordDesc& VoiceScope::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("Account", &VoiceScope::account),
      Field("Project", &VoiceScope::project),
  });
  return *d;
}

const jsonx::RecordDesc& ProviderVoiceRef::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("Provider", &ProviderVoiceRef::provider),
      Field("ID", &ProviderVoiceRef::id),
      Field("Scope", &ProviderVoiceRef::scope),
      Field("Profile", &ProviderVoiceRef::profile),
      Field("Revision", &ProviderVoiceRef::revision),
      Field("Ownership", &ProviderVoiceRef::ownership),
      Field("ExpiresAt", &ProviderVoiceRef::expires_at),
  });
  return *d;
}

const jsonx::RecordDesc& VoiceRef::JsonFields() {
  // An absent provider and an empty clone model are left out; the other four members are written
  // even when empty.
  static const auto* d = new jsonx::RecordDesc({
      Field("Provider", &VoiceRef::provider, kOmitEmpty),
      Field("Instruct", &VoiceRef::instruct),
      Field("Speaker", &VoiceRef::speaker),
      Field("RefAudio", &VoiceRef::ref_audio),
      Field("RefText", &VoiceRef::ref_text),
      Field("CloneModel", &VoiceRef::clone_model, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& VoiceConsent::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("AdultHuman", &VoiceConsent::adult_human),
      Field("SubjectOrAuthority", &VoiceConsent::subject_or_authority),
      Field("AllowedUses", &VoiceConsent::allowed_uses),
      Field("CapturedAt", &VoiceConsent::captured_at),
      Field("Source", &VoiceConsent::source),
      Field("ExpiresAt", &VoiceConsent::expires_at),
      Field("AttestedAt", &VoiceConsent::attested_at),
      Field("Attested", &VoiceConsent::attested),
  });
  return *d;
}

const jsonx::RecordDesc& LoRAUse::JsonFields() {
  // A scale of 0 is left out, so in the encoded form it cannot be told from one that was never
  // set.
  static const auto* d = new jsonx::RecordDesc({
      Field("ID", &LoRAUse::id),
      Field("Scale", &LoRAUse::scale, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& DialogueLine::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("Role", &DialogueLine::role),
      Field("Voice", &DialogueLine::voice),
      Field("Text", &DialogueLine::text),
      Field("Language", &DialogueLine::language),
      Field("Direction", &DialogueLine::direction, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& ImageGeneration::JsonFields() {
  // Only the prompt is written unconditionally. Numbers left at 0 disappear from the output and
  // come back as 0 from the member defaults.
  static const auto* d = new jsonx::RecordDesc({
      Field("Prompt", &ImageGeneration::prompt),
      Field("Model", &ImageGeneration::model, kOmitEmpty),
      Field("Steps", &ImageGeneration::steps, kOmitEmpty),
      Field("Seed", &ImageGeneration::seed, kOmitEmpty),
      Field("Width", &ImageGeneration::width, kOmitEmpty),
      Field("Height", &ImageGeneration::height, kOmitEmpty),
      Field("Guidance", &ImageGeneration::guidance, kOmitEmpty),
      Field("LoRAs", &ImageGeneration::loras, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& SpeechSynthesis::JsonFields() {
  // Temperature, TopK, TopP and RepetitionPenalty are written even at 0, while a Speed of 0 is
  // left out.
  static const auto* d = new jsonx::RecordDesc({
      Field("Text", &SpeechSynthesis::text),
      Field("Instruct", &SpeechSynthesis::instruct),
      Field("LangCode", &SpeechSynthesis::lang_code),
      Field("Voice", &SpeechSynthesis::voice),
      Field("Temperature", &SpeechSynthesis::temperature),
      Field("TopK", &SpeechSynthesis::top_k),
      Field("TopP", &SpeechSynthesis::top_p),
      Field("RepetitionPenalty", &SpeechSynthesis::repetition_penalty),
      Field("Direction", &SpeechSynthesis::direction, kOmitEmpty),
      Field("Speed", &SpeechSynthesis::speed, kOmitEmpty),
      Field("Seed", &SpeechSynthesis::seed, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& Dialogue::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("Lines", &Dialogue::lines),
      Field("PauseSeconds", &Dialogue::pause_seconds),
  });
  return *d;
}

const jsonx::RecordDesc& Music::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("Caption", &Music::caption),
      Field("Lyrics", &Music::lyrics),
      Field("Duration", &Music::duration),
      Field("Steps", &Music::steps, kOmitEmpty),
      Field("Seed", &Music::seed, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& SoundEffect::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("Prompt", &SoundEffect::prompt),
      Field("DurationSeconds", &SoundEffect::duration_seconds, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& VoiceDesign::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("Description", &VoiceDesign::description),
      Field("Scope", &VoiceDesign::scope),
  });
  return *d;
}

const jsonx::RecordDesc& VoiceClone::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("SourceArtifactID", &VoiceClone::source_artifact_id),
      Field("ConsentArtifactID", &VoiceClone::consent_artifact_id),
      Field("SourceSHA256", &VoiceClone::source_sha256),
      Field("ConsentSHA256", &VoiceClone::consent_sha256),
      Field("Consent", &VoiceClone::consent),
      Field("Scope", &VoiceClone::scope),
  });
  return *d;
}

const jsonx::RecordDesc& ThreeD::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({Field("ImageID", &ThreeD::image_id)});
  return *d;
}

const jsonx::RecordDesc& CharacterBody::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({Field("ImageID", &CharacterBody::image_id)});
  return *d;
}

const jsonx::RecordDesc& Provenance::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("Provider", &Provenance::provider),
      Field("Model", &Provenance::model),
      Field("Profile", &Provenance::profile),
      Field("RequestID", &Provenance::request_id),
  });
  return *d;
}

const jsonx::RecordDesc& Artifact::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("ID", &Artifact::id),
      Field("Role", &Artifact::role),
      Field("MediaType", &Artifact::media_type),
      Field("ByteLength", &Artifact::byte_length),
      Field("SHA256", &Artifact::sha256),
      Field("CreatedAt", &Artifact::created_at),
      Field("ExpiresAt", &Artifact::expires_at),
      Field("Provenance", &Artifact::provenance),
  });
  return *d;
}

const jsonx::RecordDesc& Cancellation::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("Requested", &Cancellation::requested),
      Field("Supported", &Cancellation::supported),
      Field("Submitted", &Cancellation::submitted),
      Field("Accepted", &Cancellation::accepted),
      Field("Observed", &Cancellation::observed),
  });
  return *d;
}

const jsonx::RecordDesc& VoiceCreationResult::JsonFields() {
  // DeletionAttempted appears only once it is true, so its absence reads as false.
  static const auto* d = new jsonx::RecordDesc({
      Field("Voice", &VoiceCreationResult::voice),
      Field("State", &VoiceCreationResult::state),
      Field("DeletionAttempted", &VoiceCreationResult::deletion_attempted, kOmitEmpty),
  });
  return *d;
}

}  // namespace synth
