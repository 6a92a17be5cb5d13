/*
 * Checks a scene read's saved line takes against its plan and journal summary, and joins them into
 * one scene take. SceneLineProvenance builds the record stored with a line's media, and
 * VerifySceneProvenance later compares the stored record with the same view. SavedSceneLine runs
 * that check along with checks of the take and its audio, and AssembleSceneTake calls it for every
 * line before joining. Conflict errors mean that the package holds something other than what the
 * workflow planned, storage errors that data could not be read or its audio does not match. The
 * functions keep no state of their own between calls.
 */
#include "zarnud/internal/synthd/scene_assembly.h"

#include "base/sha256.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/media/media_entry.h"
#include "tolqprotocol/media/scene_take.h"
#include "tolqprotocol/media/voice_take.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/media_registry.h"
#include "zarnud/internal/synthd/scene_runtime.h"
#include "zarnud/internal/synthd/takes.h"
#include "zarnud/internal/synthd/wav.h"

namespace zarnud::synthd {

namespace {

// A planned line may have no render; its text and direction then count as empty.
std::string frozenText(const sceneread::PlannedLine& p) { return p.render ? p.render->speech.text : ""; }
std::string frozenDirection(const sceneread::PlannedLine& p) { return p.render ? p.render->speech.direction : ""; }

}  // namespace

const jsonx::RecordDesc& SceneReadProvenance::JsonFields() {
  using P = SceneReadProvenance;
  // The two direction keys vanish when empty. StrictSceneJSON compares its input with a
  // re-encoding, so a stored "direction": "" is refused: the key is in the input but not in the
  // re-encoding.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("version", &P::version),
      jsonx::Field("workflowId", &P::workflow_id),
      jsonx::Field("generationId", &P::generation_id),
      jsonx::Field("taskDigest", &P::task_digest),
      jsonx::Field("engineRequestDigest", &P::engine_request_digest),
      jsonx::Field("takeId", &P::take_id),
      jsonx::Field("mediaId", &P::media_id),
      jsonx::Field("direction", &P::direction, jsonx::kOmitZero),
      jsonx::Field("directionApplied", &P::direction_applied, jsonx::kOmitZero),
  });
  return *d;
}

// Fractions are cut off, not rounded: 12:00:00.9 becomes 12:00:00.
std::string SceneTime(const synth::Instant& at) {
  base::Time t = at.time;
  t.nanos = 0;
  t.offset_seconds = 0;
  return base::FormatRFC3339(t);
}

// The test runs one way. With a = {"x":{"y":1}} and b = {"x":{"y":2,"z":3}} it holds, since values
// are not compared; with the two swapped it fails, because "z" is missing.
bool KnownSceneFields(const tolq::JsonValue& a, const tolq::JsonValue& b) {
  if (a.kind != tolq::JsonValue::Kind::kObject) return true;
  if (b.kind != tolq::JsonValue::Kind::kObject) return false;
  for (const auto& [key, value] : a.object) {
    auto it = b.object.find(key);
    if (it == b.object.end()) return false;
    // Only an object member is descended into, and its counterpart must be an object too. For
    // other kinds the presence of the key is enough.
    if (value.kind == tolq::JsonValue::Kind::kObject &&
        (it->second.kind != tolq::JsonValue::Kind::kObject || !KnownSceneFields(value, it->second))) {
      return false;
    }
  }
  return true;
}

// The index must be below the line counts of both the summary and the plan; it is not checked
// here.
SceneReadProvenance SceneLineProvenance(size_t index, const sceneread::ExecutionView& view,
                                        const synth::Generation& g) {
  const sceneread::LineSummary& ls = view.summary.lines[index];
  SceneReadProvenance p;
  p.version = 1;
  p.workflow_id = view.summary.id;
  p.generation_id = ls.generation_id;
  p.task_digest = ls.task_digest;
  p.engine_request_digest = ls.engine_request_digest;
  p.take_id = ls.take_id;
  p.media_id = ls.media_id;
  p.direction = frozenDirection(view.plan.lines[index]);
  std::vector<std::string> outcomes = g.Directions();
  // No outcome, or more than one, leaves the field empty. VerifySceneProvenance then refuses the
  // record if the line has a direction.
  if (outcomes.size() == 1) p.direction_applied = outcomes[0];
  return p;
}

base::Error VerifySceneProvenance(const base::Context& ctx, size_t index, const sceneread::ExecutionView& view) {
  const sceneread::LineSummary& ls = view.summary.lines[index];
  base::Result<tolq::Handle<tolq::MediaRegistry>> registry =
      tolq::Load<tolq::MediaRegistry>(ctx, view.plan.project, "");
  // Any failure to load counts as storage trouble, so it is not mistaken for a missing or foreign
  // media entry.
  if (!registry.ok()) return sceneread::ErrStorage();
  bool seen = false;
  // The loop goes on after a match, so if an id occurs twice, both entries must pass.
  for (const tolq::MediaAsset& a : registry->Value()->assets) {
    if (a.id != ls.media_id) continue;
    seen = true;
    std::string encoded;
    if (!a.context) return sceneread::ErrConflict();
    auto it = a.context->find("sceneRead");
    if (it == a.context->end() || it->second.MarshalJSON(&encoded)) return sceneread::ErrConflict();
    SceneReadProvenance p;
    // Strict decoding also refuses a record with extra keys, which a plain field comparison would
    // overlook.
    if (StrictSceneJSON(encoded, &p)) return sceneread::ErrConflict();
    const std::string direction = frozenDirection(view.plan.lines[index]);
    bool same = p.version == 1 && p.workflow_id == view.summary.id && p.generation_id == ls.generation_id &&
                p.task_digest == ls.task_digest && p.engine_request_digest == ls.engine_request_digest &&
                p.take_id == ls.take_id && p.media_id == ls.media_id && p.direction == direction;
    // A line without a direction must have no outcome, and a line with one must have one of the
    // three known outcomes.
    bool applied = direction.empty() ? p.direction_applied.empty()
                                     : (p.direction_applied == "instruct" || p.direction_applied == "not_applied" ||
                                        p.direction_applied == "metadata");
    if (!same || !applied || a.provider != ls.provider.provider || a.provider_model != ls.provider.model) {
      return sceneread::ErrConflict();
    }
  }
  return seen ? base::Error() : sceneread::ErrConflict();
}

// Callers depend on the difference between empty and error: an empty result lets SceneExecution go
// on to fetch the render, while an error stops the line.
base::Result<std::optional<std::string>> SavedSceneLine(const base::Context& ctx, size_t index,
                                                        const sceneread::ExecutionView& view) {
  const sceneread::LineSummary& ls = view.summary.lines[index];
  const std::string& project = view.plan.project;
  base::Result<tolq::Handle<tolq::VoiceTake>> loaded =
      tolq::Load<tolq::VoiceTake>(ctx, project, ls.element_id + "/" + ls.take_id);
  if (!loaded.ok()) {
    // Only "not found" means absent. Treating other load errors that way would let a line be saved
    // again over a take that merely could not be read.
    if (base::Is(loaded.error(), tolq::ErrNotFound())) return std::optional<std::string>();
    return sceneread::ErrStorage();
  }
  const tolq::VoiceTake& take = *loaded->Value();
  if (take.id != ls.take_id || take.event_id != ls.element_id || take.media_asset_id != ls.media_id ||
      take.voice_profile_id != ls.voice_profile_id) {
    return sceneread::ErrConflict();
  }
  // A reused take was not made by this workflow, so its generation, text and source are not
  // compared, and the provenance check below is skipped as well.
  if (!ls.reused && (take.generation_id != ls.generation_id || take.text != frozenText(view.plan.lines[index]) ||
                     take.reference_source != "scene-read:" + ls.task_digest + ":" + ls.engine_request_digest)) {
    return sceneread::ErrConflict();
  }
  base::Result<std::string> audio = tolq::ReadMedia(ctx, project, ls.media_id);
  if (!audio.ok() || !ValidSceneAudio(*audio)) return sceneread::ErrStorage();
  std::string hex = base::Sha256Hex(*audio);
  // The take stores the digest with a "sha256:" prefix, the summary as bare hex. The summary's
  // hash may still be empty when the take was saved but the line not yet recorded.
  if (take.content_hash != "sha256:" + hex || (!ls.content_hash.empty() && ls.content_hash != hex)) {
    return sceneread::ErrStorage();
  }
  if (!ls.reused) {
    if (base::Error err = VerifySceneProvenance(ctx, index, view)) return err;
  }
  return std::optional<std::string>(hex);
}

namespace {

// Compares a scene take already in the package with a fresh join of the same lines, so a repeated
// assembly succeeds only if it would produce the same result.
base::Error verifySavedScene(const base::Context& ctx, const tolq::SceneTake& stored,
                             const std::vector<tolq::SceneTakeLine>& lines, const std::string& joined,
                             const sceneread::ExecutionView& view) {
  std::string hex = base::Sha256Hex(joined);
  // The line counts must agree before the loop below indexes both lists.
  if (stored.media_asset_id != view.summary.scene_media_id || stored.content_hash != "sha256:" + hex ||
      stored.lines.size() != lines.size()) {
    return sceneread::ErrConflict();
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const tolq::SceneTakeLine& a = stored.lines[i];
    const tolq::SceneTakeLine& b = lines[i];
    if (a.event_id != b.event_id || a.take_id != b.take_id || a.start_ms != b.start_ms ||
        a.duration_ms != b.duration_ms) {
      return sceneread::ErrConflict();
    }
  }
  // Matching records say nothing about the stored bytes, so the audio itself is read and hashed
  // too.
  base::Result<std::string> audio = tolq::ReadMedia(ctx, view.plan.project, view.summary.scene_media_id);
  if (!audio.ok() || base::Sha256Hex(*audio) != hex) return sceneread::ErrStorage();
  return {};
}

}  // namespace

// May be run again after an interruption: a scene take that is already there is verified and not
// written a second time.
base::Error AssembleSceneTake(const base::Context& ctx, const sceneread::ExecutionView& view) {
  const std::string& project = view.plan.project;
  std::vector<std::string> clips;
  std::vector<tolq::SceneTakeLine> lines;
  int64_t total = 0;
  for (size_t i = 0; i < view.summary.lines.size(); ++i) {
    const sceneread::LineSummary& ls = view.summary.lines[i];
    base::Result<std::optional<std::string>> saved = SavedSceneLine(ctx, i, view);
    // An absent take is an error here, because by now every line should have been saved.
    if (!saved.ok() || !*saved) return sceneread::ErrStorage();
    base::Result<std::string> audio = tolq::ReadMedia(ctx, project, ls.media_id);
    if (!audio.ok()) return sceneread::ErrStorage();
    total += static_cast<int64_t>(audio->size());
    // Checked before the clip is kept, so the clips held in memory stay within the limit.
    if (total > kMaxSceneAudio) return sceneread::ErrCapacity();
    clips.push_back(std::move(*audio));
    tolq::SceneTakeLine line;
    line.event_id = ls.element_id;
    line.take_id = ls.take_id;
    lines.push_back(std::move(line));
  }
  // Also protects the code below, which reads clips[0] and subtracts one from an unsigned count.
  if (clips.empty()) return sceneread::ErrInvalidInput();
  base::Result<Clip> first = ReadWAV(clips[0]);
  if (!first.ok()) return sceneread::ErrStorage();
  // Estimates the joined size before JoinWAVs builds it, counting two bytes per sample of pause.
  // Three clips at 24000 Hz with 0.5 s pauses have two gaps: 24000 * 0.5 * 2 * 2 = 48000 bytes on
  // top of the clips. Working in double avoids integer overflow with a long pause.
  double estimate =
      static_cast<double>(first->sample_rate) * view.plan.pause_seconds * static_cast<double>(clips.size() - 1) * 2 +
      static_cast<double>(total);
  if (estimate > static_cast<double>(kMaxSceneAudio)) return sceneread::ErrCapacity();
  base::Result<Joined> joined = JoinWAVs(clips, view.plan.pause_seconds);
  if (!joined.ok()) return sceneread::ErrInvalidInput();
  for (size_t i = 0; i < lines.size() && i < joined->spans.size(); ++i) {
    lines[i].start_ms = joined->spans[i].start_ms;
    lines[i].duration_ms = joined->spans[i].duration_ms;
  }
  base::Result<tolq::Handle<tolq::SceneTake>> stored =
      tolq::Load<tolq::SceneTake>(ctx, project, view.plan.scene_id + "/" + view.summary.scene_take_id);
  if (stored.ok()) return verifySavedScene(ctx, *stored->Value(), lines, joined->wav, view);
  if (!base::Is(stored.error(), tolq::ErrNotFound())) return sceneread::ErrStorage();
  // The time comes from the journal, not the clock, so a repeated assembly writes the same one.
  std::string at = SceneTime(view.summary.started_at);
  tolq::SceneTakeRecording rec;
  rec.take.id = view.summary.scene_take_id;
  rec.take.scene_id = view.plan.scene_id;
  rec.take.media_asset_id = view.summary.scene_media_id;
  rec.take.created_at = at;
  // The lines and the joined audio are moved out from here on; the comparison with a stored take
  // needs both and has to come earlier.
  rec.take.lines = std::move(lines);
  rec.audio = std::move(joined->wav);
  rec.media.type = "voice";
  rec.media.format = "wav";
  rec.media.provider = "local";
  rec.media.created_at = at;
  rec.change = NewLedgerChange();
  base::Result<tolq::SceneTake> recorded = tolq::RecordSceneTake(ctx, project, rec);
  return recorded.ok() ? base::Error() : recorded.error();
}

}  // namespace zarnud::synthd
