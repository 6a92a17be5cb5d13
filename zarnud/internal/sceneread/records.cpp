/*
 * Supplies the digests, the daemon's options and the tables that tie each stored record's fields
 * to their JSON member names. The journal encodes a plan through these tables and hashes the
 * result, so they decide the plan digest a client must quote as well as the stored form. Each
 * table is built on first use and then shared by all callers.
 */
#include "zarnud/internal/sceneread/records.h"

#include <string>

#include "base/sha256.h"
#include "synth/json_codec.h"
#include "tolqprotocol/jsonx/codec.h"

namespace sceneread {

using jsonx::Field;
using jsonx::kOmitZero;

// The view carries its own length, so zero bytes inside the input are hashed like any others.
std::string Hash(std::string_view bytes) { return base::Sha256Hex(bytes); }

std::string ScopeDigest(std::string_view project, std::string_view scene_id) {
  std::string joined;
  joined.reserve(project.size() + 1 + scene_id.size());
  joined.append(project);
  // The zero byte marks where the project ends. Without it "ab" with "c" and "a" with "bc" would
  // both hash "abc" and share a scope.
  joined.push_back('\0');
  joined.append(scene_id);
  return Hash(joined);
}

// The clock and id source are left empty, which selects the system ones. Callers get their own
// copy and may change it.
Options DaemonOptions() {
  Options o;
  o.identity = std::string(kDaemonIdentity);
  o.max_records = 4096;
  o.max_lines = 4096;
  // 64 shifted left by 20 bits is 67108864 bytes, which still fits in an int before it is widened.
  o.max_bytes = 64 << 20;
  return o;
}

const jsonx::RecordDesc& SkippedElement::JsonFields() {
  // Built once, on the first call; C++ makes that safe when several threads arrive together. It is
  // never deleted, so the reference stays valid even while other statics are destroyed at exit.
  // The tables below work the same way.
  static const auto* d = new jsonx::RecordDesc({
      Field("ElementID", &SkippedElement::element_id),
      Field("Kind", &SkippedElement::kind),
      Field("Reason", &SkippedElement::reason),
  });
  return *d;
}

const jsonx::RecordDesc& SavedTake::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("TakeID", &SavedTake::take_id),
      Field("MediaID", &SavedTake::media_id),
      Field("ContentHash", &SavedTake::content_hash),
  });
  return *d;
}

// A voice without reference audio writes no Reference member at all, so the digest of such a
// render does not depend on an empty one.
const jsonx::RecordDesc& Render::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("Speech", &Render::speech),
      Field("Provider", &Render::provider),
      Field("BindingScope", &Render::binding_scope),
      Field("BindingRevision", &Render::binding_revision),
      Field("Reference", &Render::reference, kOmitZero),
  });
  return *d;
}

// The display names and the ids given by the journal are members too, so a change in any of them
// changes the plan's digest.
const jsonx::RecordDesc& PlannedLine::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("ElementID", &PlannedLine::element_id),
      Field("CharacterID", &PlannedLine::character_id),
      Field("VoiceProfileID", &PlannedLine::voice_profile_id),
      Field("VoiceName", &PlannedLine::voice_name),
      Field("ProviderName", &PlannedLine::provider_name),
      Field("ModelName", &PlannedLine::model_name),
      Field("TakeID", &PlannedLine::take_id),
      Field("MediaID", &PlannedLine::media_id),
      Field("Render", &PlannedLine::render),
      Field("Reuse", &PlannedLine::reuse),
  });
  return *d;
}

// The plan digest is the hash of the JSON written from this table. Renaming, adding or dropping a
// member gives the same plan another digest, which would no longer match the one kept in its
// summary.
const jsonx::RecordDesc& Plan::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("ID", &Plan::id),
      Field("SceneTakeID", &Plan::scene_take_id),
      Field("SceneMediaID", &Plan::scene_media_id),
      Field("Project", &Plan::project),
      Field("SceneID", &Plan::scene_id),
      Field("SceneHeading", &Plan::scene_heading),
      Field("Skipped", &Plan::skipped),
      Field("PauseSeconds", &Plan::pause_seconds),
      Field("ExpiresAt", &Plan::expires_at),
      Field("Lines", &Plan::lines),
      Field("References", &Plan::references, kOmitZero),
  });
  return *d;
}

const jsonx::RecordDesc& WorkflowCost::JsonFields() {
  // This member name is in lower case with underscores, unlike the other tables here; it is part
  // of the stored form.
  static const auto* d = new jsonx::RecordDesc({
      Field("unpriced_consent", &WorkflowCost::unpriced_consent),
  });
  return *d;
}

const jsonx::RecordDesc& LineSummary::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("ElementID", &LineSummary::element_id),
      Field("CharacterID", &LineSummary::character_id),
      Field("VoiceProfileID", &LineSummary::voice_profile_id),
      Field("TakeID", &LineSummary::take_id),
      Field("MediaID", &LineSummary::media_id),
      Field("ContentHash", &LineSummary::content_hash),
      Field("TaskDigest", &LineSummary::task_digest),
      Field("BindingScopeRevision", &LineSummary::binding_scope_revision),
      Field("Provider", &LineSummary::provider),
      Field("Reused", &LineSummary::reused),
      Field("State", &LineSummary::state),
      Field("GenerationID", &LineSummary::generation_id),
      Field("EngineRequestDigest", &LineSummary::engine_request_digest),
      Field("Attempt", &LineSummary::attempt),
      Field("NoWorkSource", &LineSummary::no_work_source),
  });
  return *d;
}

// The digest is kept here and not in the plan, so hashing a plan never involves its own digest.
// State, revision and times can change here while the plan digest stays the same.
const jsonx::RecordDesc& Summary::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("ID", &Summary::id),
      Field("SceneTakeID", &Summary::scene_take_id),
      Field("SceneMediaID", &Summary::scene_media_id),
      Field("SceneID", &Summary::scene_id),
      Field("ScopeDigest", &Summary::scope_digest),
      Field("Digest", &Summary::digest),
      Field("AdmissionID", &Summary::admission_id),
      Field("Revision", &Summary::revision),
      Field("State", &Summary::state),
      Field("ExpiresAt", &Summary::expires_at),
      Field("Cost", &Summary::cost),
      Field("Lines", &Summary::lines),
      Field("Skipped", &Summary::skipped),
      Field("StartedAt", &Summary::started_at),
      Field("RenderedAt", &Summary::rendered_at),
  });
  return *d;
}

}  // namespace sceneread
