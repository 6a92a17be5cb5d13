/*
 * Records, chooses and deletes the spoken takes of an event, and reports when a take no longer
 * matches the event's text. Recording has two halves: prepareVoiceTake checks the input and builds
 * the media entry without a draft, then stageVoiceTake applies the result to the draft that
 * commitStoryDraft supplies. Choosing and deleting go to shared take templates, given the voice
 * take and selection types. The JsonFields tables set the stored member names, and the Validate
 * methods state what a stored document must hold.
 */
#include "tolqprotocol/media/voice_take.h"

#include "base/format.h"
#include "base/sha256.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/media_entry.h"
#include "tolqprotocol/media/take_ops.h"
#include "tolqprotocol/media/take_rules.h"
#include "tolqprotocol/story/event.h"

namespace tolq {

const jsonx::RecordDesc& VoiceTakeDirection::JsonFields() {
  // Built on the first call, which C++ makes safe between threads, and never deleted, so the
  // returned reference stays valid even during static destruction.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("text", &VoiceTakeDirection::text),
      jsonx::Field("applied", &VoiceTakeDirection::applied),
  });
  return *d;
}

const jsonx::RecordDesc& VoiceTake::JsonFields() {
  using T = VoiceTake;
  // generationId may be omitted here and Validate does not ask for it, so a stored take without
  // one still conforms; only prepareVoiceTake insists on it.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &T::id),
      jsonx::Field("eventId", &T::event_id),
      jsonx::Field("mediaAssetId", &T::media_asset_id),
      jsonx::Field("voiceProfileId", &T::voice_profile_id),
      jsonx::Field("text", &T::text),
      jsonx::Field("direction", &T::direction, jsonx::kOmitEmpty),
      jsonx::Field("contentHash", &T::content_hash),
      jsonx::Field("createdAt", &T::created_at),
      jsonx::Field("referenceSource", &T::reference_source, jsonx::kOmitEmpty),
      jsonx::Field("generationId", &T::generation_id, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& VoiceTakeSelection::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("eventId", &VoiceTakeSelection::event_id),
      jsonx::Field("chosenTakeId", &VoiceTakeSelection::chosen_take_id),
  });
  return *d;
}

// Checks run in order and stop at the first failure, so a take lacking both id and text is
// reported for its id. Ids are tested only for being present; prepareVoiceTake checks the form of
// the take, media and event ids.
base::Error VoiceTake::Validate() const {
  if (id.empty()) return Nonconform("voice take declares no id");
  if (event_id.empty()) return Nonconform("voice take declares no eventId");
  if (media_asset_id.empty()) return Nonconform("voice take declares no mediaAssetId");
  if (voice_profile_id.empty()) return Nonconform("voice take declares no voiceProfileId");
  if (text.empty()) return Nonconform("voice take declares no text");
  if (content_hash.empty()) return Nonconform("voice take declares no contentHash");
  if (!WellFormedDigest(content_hash)) return Nonconform("voice take contentHash %q is not sha256:<hex>", content_hash);
  if (created_at.empty()) return Nonconform("voice take declares no createdAt");
  // An absent direction passes. A present one needs both parts: {"softly", "instruct"} passes,
  // {"softly", "maybe"} does not.
  if (direction &&
      (direction->text.empty() || (direction->applied != "instruct" && direction->applied != "not_applied"))) {
    return Nonconform("voice take direction needs text and an applied value of %q or %q", "instruct", "not_applied");
  }
  return base::Error();
}

// Looks at the form of the ids only. Whether the chosen take exists depends on the draft and
// cannot be told from here.
base::Error VoiceTakeSelection::Validate() const {
  if (!ValidateEventID(event_id)) return Nonconform("voice-take selection eventId %q is not an event id", event_id);
  if (!ValidateEntityID(chosen_take_id, "take_")) {
    return Nonconform("voice-take selection chosenTakeId %q is not a take id", chosen_take_id);
  }
  return base::Error();
}

base::Result<PreparedVoiceTake> prepareVoiceTake(const VoiceTakeRecording& recording) {
  PreparedVoiceTake p;
  p.take = recording.take;
  // Replaces whatever hash the caller supplied. This has to come before Validate, which refuses an
  // empty or malformed contentHash.
  p.take.content_hash = base::DigestText(recording.audio);
  const VoiceTake& t = p.take;
  if (t.generation_id.empty()) return base::Errorf("%w: a recorded take requires its generationId", ErrNotConform());
  // stageVoiceTake later cuts the five characters of "take_" off the id and relies on this check
  // having passed.
  if (!ValidateEntityID(t.id, "take_") || !ValidateEntityID(t.media_asset_id, "media_")) {
    return base::Errorf("%w: take id %q or media id %q is not valid", ErrInvalidEntityID(), t.id, t.media_asset_id);
  }
  if (!ValidateEventID(t.event_id)) {
    return base::Errorf("%w: take eventId %q is not an event id", ErrInvalidEntityID(), t.event_id);
  }
  // Runs after the id checks so that a malformed id is reported as ErrInvalidEntityID() and not as
  // ErrNotConform().
  if (base::Error err = t.Validate()) return err;
  std::vector<std::string> sources;
  // Without a reference the list stays empty; it never holds an empty string.
  if (!t.reference_source.empty()) sources.push_back(t.reference_source);
  // For event E, take T and format "wav" the asset path is assets/events/E/audio/T.wav.
  base::Result<MediaAsset> media =
      prepareMedia(t.media_asset_id, "assets/events/" + t.event_id + "/audio/" + t.id + "." + recording.media.format,
                   recording.audio, recording.media, sources);
  if (!media.ok()) return media.error();
  p.media = std::move(*media);
  p.audio = recording.audio;
  return p;
}

// Every refusal that needs only reading comes before the first write. The prepared recording is
// not modified, so the same one can be staged again on another draft.
base::Result<bool> stageVoiceTake(const base::Context& ctx, StoryDataDraft* draft, const PreparedVoiceTake& prepared,
                                  VoiceTake* stored) {
  const VoiceTake& t = prepared.take;
  const std::string key = t.event_id + "/" + t.id;
  base::Result<VoiceTake> existing = ReadStoryDraftDocument<VoiceTake>(draft, key);
  if (existing.ok()) {
    // Only the audio hash decides. A recording with the same id and audio but another text gets
    // the stored take back, and its own text is dropped.
    if (existing->content_hash != t.content_hash) {
      return base::Errorf("%w: take %s is recorded with a different contentHash", ErrAlreadyExists(), t.id);
    }
    *stored = *existing;
    return false;
  }
  // Only "not found" means the take is new; any other read error must not be mistaken for that.
  if (!base::Is(existing.error(), ErrNotFound())) return existing.error();
  if (base::Result<Event> event = ReadStoryDraftDocument<Event>(draft, t.event_id); !event.ok()) {
    return base::Errorf("take event %s: %w", t.event_id, event.error());
  }
  // Asked only when the draft lacks the take, so repeating a recording that is still present never
  // gets this far. The last argument is the id without its prefix: "take_01ARZ" would give
  // "01ARZ".
  base::Result<bool> retired =
      takeRetired(ctx, draft->root, "story/event/" + t.event_id + "/audio/" + t.id + ".json", t.id.substr(5));
  if (!retired.ok()) return retired.error();
  if (*retired) return base::Errorf("%w: %s", ErrTakeRetired(), t.id);
  // This goes to the package root, not the draft, so the entry remains if the commit fails later.
  // An identical retry must therefore be able to register it again.
  if (base::Error err = RegisterMedia(ctx, draft->root, prepared.media)) return err;
  if (base::Error err = StageStoryDocument(ctx, draft, key, t)) return err;
  if (base::Error err = draft->SetAsset(prepared.media.path, prepared.audio)) return err;
  *stored = t;
  return true;
}

base::Result<std::string> chosenVoiceTake(const StoryDataDraft* draft, std::string_view event_id) {
  return chosenTake<VoiceTakeSelection>(draft, event_id);
}

// The prefix is compared as plain text: "a/b" also matches "a/bc/x", so a caller who means a
// directory must end it with a slash. The first failed removal ends the loop, with earlier
// removals already made in the draft.
base::Error removeAssetsWithPrefix(StoryDataDraft* draft, std::string_view prefix) {
  // Paths are copied out first so that RemoveAsset can change either container without upsetting a
  // running iteration.
  std::vector<std::string> doomed;
  for (const auto& [path, bytes] : draft->files) {
    if (path.starts_with(prefix)) doomed.push_back(path);
  }
  for (const auto& [path, file] : draft->carried) {
    if (path.starts_with(prefix)) doomed.push_back(path);
  }
  for (const std::string& path : doomed) {
    if (base::Error err = draft->RemoveAsset(path)) return err;
  }
  return base::Error();
}

base::Result<VoiceTake> RecordVoiceTake(const base::Context& ctx, const std::string& root,
                                        const VoiceTakeRecording& recording) {
  base::Result<PreparedVoiceTake> prepared = prepareVoiceTake(recording);
  if (!prepared.ok()) return prepared.error();
  VoiceTake stored;
  // Preparation is done once, outside the callback. The callback fills stored whether it stages a
  // new take or finds an old one, and stored is returned only after the commit succeeds.
  base::Result<LedgerChange> c = commitStoryDraft(
      ctx, root, [&](StoryDataDraft* draft) { return stageVoiceTake(ctx, draft, *prepared, &stored); },
      recording.change);
  if (!c.ok()) return c.error();
  return stored;
}

base::Error ChooseVoiceTake(const base::Context& ctx, const std::string& root, std::string_view event_id,
                            std::string_view take_id, const LedgerChange& change) {
  return chooseTake<VoiceTake, VoiceTakeSelection>(ctx, root, event_id, take_id, change);
}

base::Error DeleteVoiceTake(const base::Context& ctx, const std::string& root, std::string_view event_id,
                            std::string_view take_id, const LedgerChange& change) {
  // The asset prefix must agree with the path built in prepareVoiceTake, or the audio would not be
  // found under it.
  return deleteTake<VoiceTake, VoiceTakeSelection>(ctx, root, "assets/events/", event_id, take_id, change);
}

base::Error DeleteVoiceTakes(const base::Context& ctx, const std::string& root, std::string_view event_id,
                             const std::vector<std::string>& take_ids, const LedgerChange& change) {
  // Not the same as calling DeleteVoiceTake in a loop: that would commit once per take and would
  // accept the chosen one, which the batch refuses.
  return deleteTakes<VoiceTake, VoiceTakeSelection>(ctx, root, "assets/events/", event_id, take_ids, change);
}

base::Result<bool> VoiceTakeStale(const base::Context& ctx, const std::string& root, std::string_view event_id,
                                  std::string_view take_id) {
  // Take and event are read through one draft, which is dropped without a commit. A missing take
  // or event is an error, not a stale result.
  base::Result<std::unique_ptr<StoryDataDraft>> draft = BeginStoryDataDraft(ctx, root);
  if (!draft.ok()) return draft.error();
  base::Result<VoiceTake> take =
      ReadStoryDraftDocument<VoiceTake>(draft->get(), std::string(event_id) + "/" + std::string(take_id));
  if (!take.ok()) return take.error();
  base::Result<Event> event = ReadStoryDraftDocument<Event>(draft->get(), event_id);
  if (!event.ok()) return event.error();
  // An exact string comparison, so a changed space or comma already makes the take stale.
  return take->text != event->text;
}

}  // namespace tolq
