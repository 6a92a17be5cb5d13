/*
 * Builds the JSON views of a package's takes and visual references. For audio, the inventory is
 * read first, then the model; an AudioJoin turns each take into a recording paired with a sort
 * key, and the keys are dropped once the list is sorted. Both visual views end in withNames, which
 * looks up subject names in the model. The join keeps pointers into the model, so the shared
 * pointer from model() has to stay alive until the last take is joined.
 */
#include "zarnud/internal/tolqdata/media.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/format.h"
#include "custody/url.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/audio_assets.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/event.h"
#include "zarnud/internal/tolqdata/access.h"
#include "zarnud/internal/tolqdata/sniff.h"

namespace zarnud::tolqdata {

using jsonx::Field;
using jsonx::kOmitEmpty;

const jsonx::RecordDesc& AudioScene::JsonFields() {
  // Built once on the first call, which C++ guards against concurrent callers, and never deleted,
  // so the returned reference stays valid until the process ends. The other JsonFields methods
  // work the same way.
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &AudioScene::id),
      Field("position", &AudioScene::position),
      Field("number", &AudioScene::number, kOmitEmpty),
      Field("slugline", &AudioScene::slugline, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& AudioLine::JsonFields() {
  // No field here is omitted when empty, so an event whose kind cannot be told still carries an
  // empty "kind".
  static const auto* d = new jsonx::RecordDesc({
      Field("eventId", &AudioLine::event_id),
      Field("kind", &AudioLine::kind),
      Field("text", &AudioLine::text),
  });
  return *d;
}

const jsonx::RecordDesc& AudioNamed::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &AudioNamed::id),
      Field("name", &AudioNamed::name, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& AudioMedia::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("format", &AudioMedia::format),
      Field("sizeBytes", &AudioMedia::size_bytes),
      Field("provider", &AudioMedia::provider),
      Field("providerModel", &AudioMedia::provider_model, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& AudioRecording::JsonFields() {
  // Fields are written in this order. Those without kOmitEmpty appear even when empty or false, so
  // a reader of the JSON can rely on "voices" and "chosen" being there.
  static const auto* d = new jsonx::RecordDesc({
      Field("kind", &AudioRecording::kind),
      Field("id", &AudioRecording::id),
      Field("scene", &AudioRecording::scene, kOmitEmpty),
      Field("line", &AudioRecording::line, kOmitEmpty),
      Field("character", &AudioRecording::character, kOmitEmpty),
      Field("voices", &AudioRecording::voices),
      Field("lineCount", &AudioRecording::line_count, kOmitEmpty),
      Field("chosen", &AudioRecording::chosen),
      Field("stale", &AudioRecording::stale, kOmitEmpty),
      Field("createdAt", &AudioRecording::created_at),
      Field("direction", &AudioRecording::direction, kOmitEmpty),
      Field("generationId", &AudioRecording::generation_id, kOmitEmpty),
      Field("media", &AudioRecording::media, kOmitEmpty),
      Field("audio", &AudioRecording::audio),
      Field("peaks", &AudioRecording::peaks),
  });
  return *d;
}

const jsonx::RecordDesc& AudioAssets::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("recordings", &AudioAssets::recordings),
  });
  return *d;
}

const jsonx::RecordDesc& VisualSubjectAssets::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("subject", &VisualSubjectAssets::subject),
      Field("name", &VisualSubjectAssets::name, kOmitEmpty),
      Field("references", &VisualSubjectAssets::references),
  });
  return *d;
}

const jsonx::RecordDesc& VisualAssets::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("subjects", &VisualAssets::subjects),
  });
  return *d;
}

namespace {

// The map orders the query by key, whatever order the callers write. Only the query is encoded;
// without that, an & or = in a project path would split it into further parameters.
std::string takePath(std::string_view folder, const std::string& take_id, std::string_view what,
                     const std::map<std::string, std::string>& query) {
  return base::Sprintf("/api/synth/%s/%s/%s?%s", folder, take_id, what, custody::EncodeForm(query));
}

}  // namespace

std::string LineTakeAudioPath(const std::string& root, const std::string& event_id, const std::string& take_id) {
  return takePath("takes", take_id, "audio", {{"eventId", event_id}, {"project", root}});
}

std::string LineTakePeaksPath(const std::string& root, const std::string& event_id, const std::string& take_id) {
  return takePath("takes", take_id, "peaks", {{"eventId", event_id}, {"project", root}});
}

std::string SceneTakeAudioPath(const std::string& root, const std::string& scene_id, const std::string& take_id) {
  return takePath("scene-takes", take_id, "audio", {{"project", root}, {"sceneId", scene_id}});
}

std::string SceneTakePeaksPath(const std::string& root, const std::string& scene_id, const std::string& take_id) {
  return takePath("scene-takes", take_id, "peaks", {{"project", root}, {"sceneId", scene_id}});
}

namespace {

// Where a recording sorts: scene, group (scene takes 0, line takes 1) and
// line as numbers, then event, creation time and id as byte strings.
struct SortKey {
  int64_t scene = 0;
  int64_t group = 0;
  int64_t line = 0;
  // Filled only for takes the model cannot place, where it groups them by event or scene id;
  // placed takes are already grouped by the numbers above.
  std::string event;
  // Byte order equals time order only while the timestamps share one layout and zone, such as
  // 2026-01-03T00:00:00Z.
  std::string created_at;
  std::string id;

  bool operator<(const SortKey& o) const {
    // std::tie compares from left to right, so a later field counts only when all the earlier ones
    // are equal.
    return std::tie(scene, group, line, event, created_at, id) <
           std::tie(o.scene, o.group, o.line, o.event, o.created_at, o.id);
  }
};

// Keeps the sort values beside the recording, so they never become part of its JSON.
struct Keyed {
  SortKey key;
  AudioRecording recording;
};

// Sorts the recordings by their keys, stably, on a copy.
std::vector<AudioRecording> audioOrder(std::vector<Keyed> keyed) {
  // The key ends in the take's id, so stability matters only for entries that agree in every key
  // field.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<AudioRecording> out;
  out.reserve(keyed.size());
  for (Keyed& k : keyed) out.push_back(std::move(k.recording));
  return out;
}

// The event kind an id names: the first event prefix it validates against,
// without its "_"; "" for none.
std::string eventKindOf(const std::string& event_id) {
  static constexpr std::array<std::string_view, 5> kPrefixes = {"action_", "dialogue_", "transition_", "lyric_",
                                                                "synopsis_"};
  for (std::string_view prefix : kPrefixes) {
    // Cuts the trailing underscore: "dialogue_" has 9 characters, and the first 8 give "dialogue".
    if (tolq::ValidateEntityID(event_id, prefix)) return std::string(prefix.substr(0, prefix.size() - 1));
  }
  return "";
}

std::optional<AudioMedia> mediaOf(const std::optional<tolq::MediaAsset>& entry) {
  if (!entry) return std::nullopt;
  return AudioMedia{entry->format, entry->size_bytes, entry->provider, entry->provider_model};
}

// The position shown starts at 1, so the scene with index 0 gets position 1; sort keys use the
// index itself.
AudioScene audioScene(const tolq::ModelScene& s) { return AudioScene{s.id, s.index + 1, s.scene_number, s.slugline}; }

// The read model indexed for joining takes to it.
class AudioJoin {
 public:
  // Keeps references to both arguments and pointers to the model's scenes and events, so the model
  // and voice_name must outlive the join.
  AudioJoin(const tolq::Model& m, const VoiceName& voice_name) : model_(m), voice_name_(voice_name) {
    for (const tolq::ModelScene& s : m.scenes) {
      scenes_.emplace(s.id, &s);
      // emplace keeps the first entry for an id, so an event found twice would count at its first
      // place. The index i later serves as the line number in the sort key.
      for (size_t i = 0; i < s.events.size(); ++i) events_.emplace(s.events[i].id, Placed{&s, &s.events[i], i});
    }
    for (const tolq::ModelCharacter& c : m.characters) characters_.emplace(c.id, c.name);
  }

  bool HasCharacter(const std::string& id) const { return characters_.count(id) != 0; }

  // Fills in what the take itself knows, then adds scene, line and speaker from the model, or line
  // and speaker from the event's own document when no scene holds it. Only that document load can
  // fail.
  base::Result<Keyed> LineRecording(const base::Context& ctx, const std::string& root,
                                    const tolq::LineTakeAsset& asset) {
    const tolq::VoiceTake& take = asset.take;
    Keyed k;
    AudioRecording& r = k.recording;
    r.kind = "line";
    r.id = take.id;
    r.voices = {Voice(ctx, take.voice_profile_id)};
    r.chosen = asset.chosen;
    r.stale = asset.stale;
    r.created_at = take.created_at;
    r.direction = take.direction;
    r.generation_id = take.generation_id;
    r.media = mediaOf(asset.media);
    r.audio = LineTakeAudioPath(root, take.event_id, take.id);
    r.peaks = LineTakePeaksPath(root, take.event_id, take.id);
    // Starts out as unplaced: the number of scenes is one past the last index, so in a package
    // with scenes 0 and 1 the key gets 2 and sorts after both. A take whose event is found has
    // this overwritten below.
    k.key = SortKey{static_cast<int64_t>(model_.scenes.size()), 1, 0, take.event_id, take.created_at, take.id};
    std::string character_id;
    auto placed = events_.find(take.event_id);
    if (placed != events_.end()) {
      const Placed& p = placed->second;
      r.scene = audioScene(*p.scene);
      r.line = AudioLine{p.event->id, p.event->kind, p.event->text};
      k.key.scene = p.scene->index;
      k.key.line = static_cast<int64_t>(p.position);
      k.key.event.clear();
      character_id = p.event->character_id;
    } else {
      // The model holds no such event, so its text and speaker come from the stored document and
      // its kind from the id's prefix. The recording keeps no scene.
      base::Result<tolq::Handle<tolq::Event>> doc = tolq::Load<tolq::Event>(ctx, root, take.event_id);
      if (!doc.ok()) return base::Errorf("line %s: %w", take.event_id, doc.error());
      r.line = AudioLine{take.event_id, eventKindOf(take.event_id), doc->Value()->text};
      character_id = doc->Value()->character_id;
    }
    // An event without a speaker leaves the character unset, which also means that no character
    // filter matches it. A speaker the model lacks is still reported, with the id and an empty
    // name.
    if (!character_id.empty()) {
      auto it = characters_.find(character_id);
      r.character = AudioNamed{character_id, it == characters_.end() ? std::string() : it->second};
    }
    return k;
  }

  // Loads no documents, so unlike LineRecording it has no error to return. A scene the model lacks
  // leaves the scene unset and the key in last place.
  Keyed SceneRecording(const base::Context& ctx, const std::string& root, const tolq::SceneTakeAsset& asset) {
    const tolq::SceneTake& take = asset.take;
    Keyed k;
    AudioRecording& r = k.recording;
    r.kind = "scene";
    r.id = take.id;
    // Counts every line, while voices below holds each voice once: three lines spoken by A, B, A
    // give a count of 3 and the voices A, B.
    r.line_count = static_cast<int64_t>(take.lines.size());
    r.chosen = asset.chosen;
    r.stale = asset.stale;
    r.created_at = take.created_at;
    r.media = mediaOf(asset.media);
    r.audio = SceneTakeAudioPath(root, take.scene_id, take.id);
    r.peaks = SceneTakePeaksPath(root, take.scene_id, take.id);
    // Group 0 puts scene takes before the line takes of the same scene, and unplaced scene takes
    // before unplaced line takes.
    k.key = SortKey{static_cast<int64_t>(model_.scenes.size()), 0, 0, take.scene_id, take.created_at, take.id};
    auto scene = scenes_.find(take.scene_id);
    if (scene != scenes_.end()) {
      r.scene = audioScene(*scene->second);
      k.key.scene = scene->second->index;
      k.key.event.clear();
    }
    for (const tolq::SceneTakeLine& line : take.lines) {
      bool seen = std::any_of(r.voices.begin(), r.voices.end(),
                              [&](const AudioNamed& v) { return v.id == line.voice_profile_id; });
      if (!seen) r.voices.push_back(Voice(ctx, line.voice_profile_id));
    }
    return k;
  }

 private:
  struct Placed {
    const tolq::ModelScene* scene;
    const tolq::ModelEvent* event;
    size_t position;
  };

  // The voice with its name, asked of voice_name once per profile.
  AudioNamed Voice(const base::Context& ctx, const std::string& profile_id) {
    auto it = voice_names_.find(profile_id);
    if (it == voice_names_.end()) {
      // An empty voice_name function gives empty names instead of being called, which would throw.
      // Empty names are stored too, so a profile without a name is not asked for again.
      it = voice_names_.emplace(profile_id, voice_name_ ? voice_name_(ctx, profile_id) : std::string()).first;
    }
    return AudioNamed{profile_id, it->second};
  }

  const tolq::Model& model_;
  const VoiceName& voice_name_;
  std::unordered_map<std::string, const tolq::ModelScene*> scenes_;
  std::unordered_map<std::string, Placed> events_;
  std::unordered_map<std::string, std::string> characters_;
  // Filled by Voice as takes are joined, which is why the two recording methods are not const.
  std::unordered_map<std::string, std::string> voice_names_;
};

}  // namespace

base::Result<VisualAssets> withNames(const base::Context& ctx, const std::string& root,
                                     const std::vector<tolq::VisualDesignCollection>& collections) {
  VisualAssets out;
  // Unset until the first collection with references arrives. An empty map could not serve as that
  // mark, since a model without any subjects yields one too.
  std::optional<std::map<std::pair<std::string, std::string>, std::string>> names;
  for (const tolq::VisualDesignCollection& c : collections) {
    // Skipped before the read below, so a list without any references costs no model read and
    // cannot fail on one.
    if (c.references.empty()) continue;
    if (!names) {
      base::Result<std::shared_ptr<const tolq::Model>> read = model(ctx, root);
      if (!read.ok()) return read.error();
      const tolq::Model* m = read->get();
      names.emplace();
      // The key pairs kind with id, matching the subject's own two fields. Only characters,
      // locations and objects are entered; a subject of another kind, or one the model lacks, gets
      // an empty name.
      for (const tolq::ModelCharacter& e : m->characters) (*names)[{"character", e.id}] = e.name;
      for (const tolq::ModelLocation& e : m->locations) (*names)[{"location", e.id}] = e.name;
      for (const tolq::ModelObject& e : m->objects) (*names)[{"object", e.id}] = e.name;
    }
    auto it = names->find({c.subject.kind, c.subject.id});
    out.subjects.push_back(
        VisualSubjectAssets{c.subject, it == names->end() ? std::string() : it->second, c.references});
  }
  return out;
}

base::Result<AudioAssets> ProjectAudioAssets(const base::Context& ctx, const std::string& root,
                                             const std::string& character_id, const VoiceName& voice_name) {
  base::Result<tolq::AudioAssetInventory> inventory = tolq::ReadAudioAssets(ctx, root);
  if (!inventory.ok()) return inventory.error();
  AudioAssets out;
  // With a character filter the model is needed even when there are no takes, because an unknown
  // character must be reported as not found and not as an empty list.
  if (character_id.empty() && inventory->line_takes.empty() && inventory->scene_takes.empty()) return out;
  base::Result<std::shared_ptr<const tolq::Model>> read = model(ctx, root);
  if (!read.ok()) return read.error();
  const tolq::Model* m = read->get();
  // The join points into the model owned by read, so read must stay in scope while takes are
  // joined.
  AudioJoin join(*m, voice_name);
  if (!character_id.empty() && !join.HasCharacter(character_id)) {
    return base::Errorf("character %s: %w", character_id, tolq::ErrNotFound());
  }
  std::vector<Keyed> keyed;
  for (const tolq::LineTakeAsset& asset : inventory->line_takes) {
    base::Result<Keyed> k = join.LineRecording(ctx, root, asset);
    if (!k.ok()) return k.error();
    // The speaker is known only after the join, so the filter comes second. An unplaced event that
    // cannot be loaded therefore fails the call even if another character speaks it.
    if (!character_id.empty() && (!k->recording.character || k->recording.character->id != character_id)) continue;
    keyed.push_back(std::move(*k));
  }
  if (character_id.empty()) {
    for (const tolq::SceneTakeAsset& asset : inventory->scene_takes)
      keyed.push_back(join.SceneRecording(ctx, root, asset));
  }
  out.recordings = audioOrder(std::move(keyed));
  return out;
}

base::Result<VisualAssets> ProjectVisualAssets(const base::Context& ctx, const std::string& root) {
  base::Result<tolq::VisualAssetInventory> inventory = tolq::ReadVisualAssets(ctx, root);
  if (!inventory.ok()) return inventory.error();
  return withNames(ctx, root, inventory->subjects);
}

base::Result<VisualAssets> SubjectVisualAssets(const base::Context& ctx, const std::string& root,
                                               const std::string& kind, const std::string& id) {
  base::Result<tolq::VisualDesignCollection> c = tolq::ReadVisualDesigns(ctx, root, kind, id);
  if (!c.ok()) return c.error();
  // A subject without references is dropped by withNames, so the answer is then an empty list and
  // not an error.
  return withNames(ctx, root, {*c});
}

base::Result<ReferenceImage> VisualReferenceImage(const base::Context& ctx, const std::string& root,
                                                  const std::string& id) {
  base::Result<std::string> bytes = tolq::ReadVisualReferenceImageByID(ctx, root, id);
  if (!bytes.ok()) return bytes.error();
  // The type has to be taken before the next statement moves the bytes away.
  std::string type = SniffContentType(*bytes);
  return ReferenceImage{std::move(*bytes), std::move(type)};
}

}  // namespace zarnud::tolqdata
