/*
 * Records a spoken read of a whole scene as one audio file with a timed line for each voiced
 * event, and tells when such a take no longer fits the story. RecordSceneTake stages the voice
 * takes of the lines first, fills the scene take's lines from them, then registers the media entry
 * and stages the document and its audio in one draft. The staleness functions go the other way:
 * they compare the stored lines with the current events, voices and selections. Choosing and
 * deleting are passed on to the shared take operations.
 */
#include "tolqprotocol/media/scene_take.h"

#include <algorithm>

#include "base/format.h"
#include "base/sha256.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/casting.h"
#include "tolqprotocol/media/media_entry.h"
#include "tolqprotocol/media/take_ops.h"
#include "tolqprotocol/media/take_rules.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/info.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

// The descriptor is built on first use and kept for the life of the process. The quoted names are
// the keys in stored documents, so changing one makes existing takes unreadable under the new
// name.
const jsonx::RecordDesc& SceneTakeLine::JsonFields() {
  using L = SceneTakeLine;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("eventId", &L::event_id),
      jsonx::Field("text", &L::text),
      jsonx::Field("voiceProfileId", &L::voice_profile_id),
      jsonx::Field("takeId", &L::take_id),
      jsonx::Field("chosen", &L::chosen),
      jsonx::Field("startMs", &L::start_ms),
      jsonx::Field("durationMs", &L::duration_ms),
  });
  return *d;
}

const jsonx::RecordDesc& SceneTake::JsonFields() {
  using T = SceneTake;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &T::id),
      jsonx::Field("sceneId", &T::scene_id),
      jsonx::Field("mediaAssetId", &T::media_asset_id),
      jsonx::Field("contentHash", &T::content_hash),
      jsonx::Field("createdAt", &T::created_at),
      jsonx::Field("lines", &T::lines),
  });
  return *d;
}

const jsonx::RecordDesc& SceneTakeSelection::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("sceneId", &SceneTakeSelection::scene_id),
      jsonx::Field("chosenTakeId", &SceneTakeSelection::chosen_take_id),
  });
  return *d;
}

base::Error validateSceneTakeTiming(const std::vector<SceneTakeLine>& lines) {
  int64_t end = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const SceneTakeLine& l = lines[i];
    // end starts at 0, so a negative start is refused by the second condition. The last one keeps
    // silence from standing before the first line.
    if (l.duration_ms <= 0 || l.start_ms < end || (i == 0 && l.start_ms != 0)) {
      return Nonconform("scene take line %d timing %d+%d ms does not follow the line before it (ended at %d ms)", i,
                        l.start_ms, l.duration_ms, end);
    }
    end = l.start_ms + l.duration_ms;
  }
  return base::Error();
}

// Checks the form of the document alone and looks up nothing else. Whether the scene and the line
// takes exist is settled while the take is recorded.
base::Error SceneTake::Validate() const {
  if (!ValidateEntityID(id, "scene_take_") || !ValidateSceneID(scene_id)) {
    return Nonconform("scene take id %q or sceneId %q is not valid", id, scene_id);
  }
  if (media_asset_id.empty() || created_at.empty())
    return Nonconform("scene take declares no mediaAssetId or createdAt");
  if (!WellFormedDigest(content_hash)) return Nonconform("scene take contentHash %q is not sha256:<hex>", content_hash);
  if (lines.empty()) return Nonconform("scene take has no lines");
  for (size_t i = 0; i < lines.size(); ++i) {
    const SceneTakeLine& l = lines[i];
    // The chosen flag is not checked, since both of its values are valid.
    if (!ValidateEventID(l.event_id) || l.text.empty() || l.voice_profile_id.empty() ||
        !ValidateEntityID(l.take_id, "take_")) {
      return Nonconform("scene take line %d is incomplete", i);
    }
  }
  return validateSceneTakeTiming(lines);
}

base::Error SceneTakeSelection::Validate() const {
  if (!ValidateSceneID(scene_id) || !ValidateEntityID(chosen_take_id, "scene_take_")) {
    return Nonconform("scene-take selection %q/%q is not valid", scene_id, chosen_take_id);
  }
  return base::Error();
}

namespace {

// Called only when no document stands under the take's key, so a retired id would look free
// without the second check.
base::Error checkSceneTakeRecordable(const base::Context& ctx, StoryDataDraft* draft, const SceneTake& t) {
  if (base::Result<SceneDocument> scene = ReadStoryDraftDocument<SceneDocument>(draft, t.scene_id); !scene.ok()) {
    return base::Errorf("scene take scene %s: %w", t.scene_id, scene.error());
  }
  base::Result<bool> retired = takeRetired(ctx, draft->root, "story/scene/" + t.scene_id + "/audio/" + t.id + ".json",
                                           t.id.substr(std::string_view("scene_take_").size()));
  if (!retired.ok()) return retired.error();
  if (*retired) return base::Errorf("%w: %s", ErrTakeRetired(), t.id);
  return base::Error();
}

// Copies the lines and fills each from its voice take in the draft; gives
// the distinct reference sources of the line takes in first-seen order.
base::Result<std::vector<std::string>> fillSceneTakeLines(const StoryDataDraft* draft, SceneTake* take) {
  std::vector<std::string> sources;
  // The work is done on a copy and moved back at the end, so an error part way leaves the take
  // unchanged.
  std::vector<SceneTakeLine> lines = take->lines;
  for (size_t i = 0; i < lines.size(); ++i) {
    SceneTakeLine& line = lines[i];
    // Finds takes staged earlier in this same draft as well as those already in the story.
    base::Result<VoiceTake> voice = ReadStoryDraftDocument<VoiceTake>(draft, line.event_id + "/" + line.take_id);
    if (!voice.ok()) return base::Errorf("scene take line %d: %w", i, voice.error());
    // Text and voice always come from the voice take; whatever the caller wrote in these fields is
    // replaced.
    line.text = voice->text;
    line.voice_profile_id = voice->voice_profile_id;
    base::Result<std::string> chosen = chosenVoiceTake(draft, line.event_id);
    // An event whose chosen take can't be read counts as not chosen, and is no error.
    line.chosen = chosen.ok() && *chosen == line.take_id;
    const std::string& source = voice->reference_source;
    // Line takes with sources A, B, A give A, B, which prepareMedia turns into the attribution "A;
    // B".
    if (!source.empty() && std::find(sources.begin(), sources.end(), source) == sources.end()) {
      sources.push_back(source);
    }
  }
  take->lines = std::move(lines);
  return sources;
}

// The current voice of a line: the casting's voice of a dialogue event's
// character, the narrator's for every other event.
std::string lineVoice(const std::string& root, const StoryFileMap& files, const Event& event, const Info& info) {
  if (event.id.starts_with("dialogue_")) {
    base::Result<CharacterCasting> casting = readStoryFileDocument<CharacterCasting>(root, files, event.character_id);
    // A character without a readable casting gives an empty voice. No valid line holds an empty
    // voice, so sceneTakeStale then reports the take as stale.
    return casting.ok() ? casting->voice_profile_id : std::string();
  }
  return info.narrator_voice_profile_id;
}

// The events of the scene's first segment that a read of the scene voices,
// in order: its dialogue and action. A slugline, transition, lyric or
// synopsis is never spoken, so a take holds no line for it.
std::vector<std::string> voicedEvents(const Composition& composition, const std::string& scene_id) {
  std::vector<std::string> out;
  for (const Segment& seg : composition.segments) {
    if (seg.scene_id != scene_id) continue;
    for (const PlacedEvent& placed : seg.events) {
      std::string_view prefix = EventPrefixOf(placed.id);
      if (prefix == "dialogue_" || prefix == "action_") out.push_back(placed.id);
    }
    // Stops after the first segment of the scene, so a scene placed again later adds no events. A
    // scene that is not placed gives an empty list.
    break;
  }
  return out;
}

}  // namespace

base::Result<SceneTake> RecordSceneTake(const base::Context& ctx, const std::string& root,
                                        const SceneTakeRecording& recording) {
  SceneTake take = recording.take;
  // The hash is taken from the audio itself and replaces any value the caller set.
  take.content_hash = base::DigestText(recording.audio);
  // These ids become parts of document keys and file paths below, so they are checked before
  // anything is built from them.
  if (!ValidateEntityID(take.id, "scene_take_") || !ValidateSceneID(take.scene_id) ||
      !ValidateEntityID(take.media_asset_id, "media_")) {
    return base::Errorf("%w: scene take %q, scene %q or media %q is not valid", ErrInvalidEntityID(), take.id,
                        take.scene_id, take.media_asset_id);
  }
  // The line recordings are prepared before the draft is opened, so a malformed one fails without
  // any registry or draft work.
  std::vector<PreparedVoiceTake> lines;
  for (const VoiceTakeRecording& r : recording.line_takes) {
    base::Result<PreparedVoiceTake> p = prepareVoiceTake(r);
    if (!p.ok()) return p.error();
    lines.push_back(std::move(*p));
  }
  SceneTake stored;
  base::Result<LedgerChange> c = commitStoryDraft(
      ctx, root,
      [&](StoryDataDraft* draft) -> base::Result<bool> {
        const std::string key = take.scene_id + "/" + take.id;
        base::Result<SceneTake> existing = ReadStoryDraftDocument<SceneTake>(draft, key);
        // A repeat is judged by the audio alone. With equal hashes the stored take is returned as
        // it is, and differences in the new lines, line takes or media fields are not looked at.
        if (existing.ok()) {
          if (existing->content_hash != take.content_hash) {
            return base::Errorf("%w: scene take %s is recorded with a different contentHash", ErrAlreadyExists(),
                                take.id);
          }
          stored = *existing;
          // Returns before the line takes are reached, so a repeat stages nothing.
          return false;
        }
        // Only a missing document means the id is free. Any other read error must stop here, or an
        // unreadable take could be overwritten.
        if (!base::Is(existing.error(), ErrNotFound())) return existing.error();
        if (base::Error err = checkSceneTakeRecordable(ctx, draft, take)) return err;
        // Has to come before fillSceneTakeLines, which reads these voice takes from the draft.
        for (const PreparedVoiceTake& line : lines) {
          VoiceTake ignored;
          base::Result<bool> staged = stageVoiceTake(ctx, draft, line, &ignored);
          if (!staged.ok()) return staged.error();
        }
        SceneTake filled = take;
        base::Result<std::vector<std::string>> sources = fillSceneTakeLines(draft, &filled);
        if (!sources.ok()) return sources.error();
        // Validation waits until the lines are filled, because callers may leave text and voice
        // empty.
        if (base::Error err = filled.Validate()) return err;
        base::Result<MediaAsset> media =
            prepareMedia(filled.media_asset_id,
                         "assets/scenes/" + filled.scene_id + "/audio/" + filled.id + "." + recording.media.format,
                         recording.audio, recording.media, *sources);
        if (!media.ok()) return media.error();
        // The registry is written outside the draft, so the entry stays if a later step fails.
        // Recording again with the same values then finds an equal entry and goes on.
        if (base::Error err = RegisterMedia(ctx, draft->root, *media)) return err;
        if (base::Error err = StageStoryDocument(ctx, draft, key, filled)) return err;
        // Uses the path from the media entry, so the registry and the draft name the same file.
        if (base::Error err = draft->SetAsset(media->path, recording.audio)) return err;
        // Set only after every staging step has succeeded, so the caller gets the filled lines and
        // not the ones passed in.
        stored = filled;
        return true;
      },
      recording.change);
  if (!c.ok()) return c.error();
  return stored;
}

base::Error ChooseSceneTake(const base::Context& ctx, const std::string& root, std::string_view scene_id,
                            std::string_view take_id, const LedgerChange& change) {
  return chooseTake<SceneTake, SceneTakeSelection>(ctx, root, scene_id, take_id, change);
}

// The folder passed here must stay the one RecordSceneTake puts the audio in.
base::Error DeleteSceneTake(const base::Context& ctx, const std::string& root, std::string_view scene_id,
                            std::string_view take_id, const LedgerChange& change) {
  return deleteTake<SceneTake, SceneTakeSelection>(ctx, root, "assets/scenes/", scene_id, take_id, change);
}

base::Error DeleteSceneTakes(const base::Context& ctx, const std::string& root, std::string_view scene_id,
                             const std::vector<std::string>& take_ids, const LedgerChange& change) {
  return deleteTakes<SceneTake, SceneTakeSelection>(ctx, root, "assets/scenes/", scene_id, take_ids, change);
}

// Returns true at the first difference found. An unreadable info or event document is an error and
// not a sign of staleness, since nothing could be compared.
base::Result<bool> sceneTakeStale(const std::string& root, const StoryFileMap& files, const Composition& composition,
                                  const SceneTake& take) {
  const std::vector<std::string> voiced = voicedEvents(composition, take.scene_id);
  // Catches added and removed events, and also makes voiced[i] valid for every line below.
  if (voiced.size() != take.lines.size()) return true;
  base::Result<Info> info = readStoryFileDocument<Info>(root, files, "");
  if (!info.ok()) return info.error();
  for (size_t i = 0; i < take.lines.size(); ++i) {
    const SceneTakeLine& line = take.lines[i];
    // Compares position by position, so the same events in another order make the take stale too.
    if (line.event_id != voiced[i]) return true;
    base::Result<Event> event = readStoryFileDocument<Event>(root, files, line.event_id);
    if (!event.ok()) return event.error();
    if (event->text != line.text) return true;
    if (lineVoice(root, files, *event, *info) != line.voice_profile_id) return true;
    base::Result<VoiceTakeSelection> sel = readStoryFileDocument<VoiceTakeSelection>(root, files, line.event_id);
    const std::string current = sel.ok() ? sel->chosen_take_id : std::string();
    if (current != (line.chosen ? line.take_id : std::string())) return true;
  }
  return false;
}

// Opens a draft only to read and never commits it. The take, the composition and the file map all
// come from this one draft, so they are compared in the same state.
base::Result<bool> SceneTakeStaleFor(const base::Context& ctx, const std::string& root, std::string_view composition_id,
                                     std::string_view scene_id, std::string_view take_id) {
  base::Result<std::unique_ptr<StoryDataDraft>> draft = BeginStoryDataDraft(ctx, root);
  if (!draft.ok()) return draft.error();
  base::Result<SceneTake> take =
      ReadStoryDraftDocument<SceneTake>(draft->get(), std::string(scene_id) + "/" + std::string(take_id));
  if (!take.ok()) return take.error();
  base::Result<Composition> composition = ReadStoryDraftDocument<Composition>(draft->get(), composition_id);
  if (!composition.ok()) return composition.error();
  return sceneTakeStale((*draft)->root, (*draft)->files, *composition, *take);
}

base::Result<bool> SceneTakeStale(const base::Context& ctx, const std::string& root, std::string_view scene_id,
                                  std::string_view take_id) {
  base::Result<Handle<StoryIndex>> index = Load<StoryIndex>(ctx, root, "");
  if (!index.ok()) return index.error();
  const std::vector<std::string>& compositions = index->Value()->compositions;
  // With no composition or several there is no single order of events to compare with, so the
  // caller has to name one.
  if (compositions.size() != 1) {
    return base::Errorf("%w: the package holds %d compositions; name one with SceneTakeStaleFor", ErrNotConform(),
                        compositions.size());
  }
  return SceneTakeStaleFor(ctx, root, compositions[0], scene_id, take_id);
}

}  // namespace tolq
