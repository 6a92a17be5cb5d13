/*
 * Turns a package's read model and its committed documents into the dashboard's rows of scenes,
 * characters, locations and objects. Scene rows go the longest way: readState gives the shared
 * state, sceneFacts derives indexes and take counts once for a kept state, and the analysis titles
 * are added for each call. sceneRowsJSON keeps the encoded list with the state, and ScenesAnswer
 * keeps finished forms with that encoding. The other three lists are put together afresh at each
 * call from the model and the registries. The state's mutex guards its derived parts and is not
 * recursive, so sceneFacts must be called without it held.
 */
#include "zarnud/internal/tolqdata/rows.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/decision/object_membership.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/entity/object_registry.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/scene_take.h"
#include "tolqprotocol/media/voice_take.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/filememo.h"
#include "tolqprotocol/store/filewatch.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/store/listing.h"
#include "tolqprotocol/store/paths.h"
#include "tolqprotocol/story/analysis.h"
#include "tolqprotocol/story/name_registry.h"
#include "zarnud/internal/tolqdata/access.h"
#include "zarnud/internal/tolqdata/readstate.h"

namespace zarnud::tolqdata {

using jsonx::Field;
using jsonx::kOmitEmpty;

// The descriptor is built on the first call, which C++ makes safe between threads, and is not
// freed, so it can still be used while the program shuts down. The keys mix two spellings, as
// durationMs and word_count; they are what the JSON carries, so respelling one changes the answer
// for its readers.
const jsonx::RecordDesc& Scene::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &Scene::id),
      Field("slugline", &Scene::slugline, kOmitEmpty),
      Field("index", &Scene::index),
      Field("type", &Scene::type, kOmitEmpty),
      Field("timeOfDay", &Scene::time_of_day, kOmitEmpty),
      Field("sceneNumber", &Scene::scene_number, kOmitEmpty),
      Field("locationId", &Scene::location_id, kOmitEmpty),
      Field("sectionIds", &Scene::section_ids, kOmitEmpty),
      Field("content", &Scene::content, kOmitEmpty),
      Field("word_count", &Scene::word_count),
      Field("line_count", &Scene::line_count),
      Field("durationMs", &Scene::duration_ms),
      Field("page_count", &Scene::page_count),
      Field("scene_take_count", &Scene::scene_take_count),
      Field("line_take_count", &Scene::line_take_count),
      Field("characters", &Scene::characters),
      Field("dialogue_counts", &Scene::dialogue_counts),
      Field("dialogue_word_counts", &Scene::dialogue_word_counts),
      Field("nonSpeaking", &Scene::non_speaking),
      Field("mentioned", &Scene::mentioned),
      Field("objects", &Scene::objects),
      Field("mentionedObjects", &Scene::mentioned_objects),
      Field("mentionedLocations", &Scene::mentioned_locations),
      Field("analysis_title", &Scene::analysis_title),
  });
  return *d;
}

// Most values are copied from the model. introducedAliases and origin come from the name registry,
// and percentage is worked out in Characters().
const jsonx::RecordDesc& Character::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &Character::id),
      Field("name", &Character::name),
      Field("scriptName", &Character::script_name, kOmitEmpty),
      Field("aliases", &Character::aliases),
      Field("authoredAliases", &Character::authored_aliases),
      Field("introducedAliases", &Character::introduced_aliases),
      Field("dialogue_lines", &Character::dialogue_lines),
      Field("words", &Character::words),
      Field("scene_count", &Character::scene_count),
      Field("firstScene", &Character::first_scene, kOmitEmpty),
      Field("scenes", &Character::scenes),
      Field("appearances", &Character::appearances),
      Field("mentionedSceneIds", &Character::mentioned_scene_ids),
      Field("percentage", &Character::percentage),
      Field("origin", &Character::origin, kOmitEmpty),
  });
  return *d;
}

// page_count is a sum over the location's scenes and origin comes from the location registry; the
// rest is the model's.
const jsonx::RecordDesc& Location::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &Location::id),
      Field("name", &Location::name),
      Field("scriptName", &Location::script_name, kOmitEmpty),
      Field("aliases", &Location::aliases),
      Field("kind", &Location::kind, kOmitEmpty),
      Field("scene_count", &Location::scene_count),
      Field("sceneIds", &Location::scene_ids),
      Field("mentionedSceneIds", &Location::mentioned_scene_ids),
      Field("firstScene", &Location::first_scene, kOmitEmpty),
      Field("page_count", &Location::page_count),
      Field("origin", &Location::origin, kOmitEmpty),
  });
  return *d;
}

// firstScene is worked out from the appearances, origin comes from the object registry, and
// memberOf and members from the committed memberships.
const jsonx::RecordDesc& Object::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &Object::id),
      Field("name", &Object::name),
      Field("aliases", &Object::aliases),
      Field("authoredAliases", &Object::authored_aliases, kOmitEmpty),
      Field("scene_count", &Object::scene_count),
      Field("firstScene", &Object::first_scene, kOmitEmpty),
      Field("appearances", &Object::appearances),
      Field("mentionedSceneIds", &Object::mentioned_scene_ids),
      Field("origin", &Object::origin, kOmitEmpty),
      Field("identityKind", &Object::identity_kind, kOmitEmpty),
      Field("memberOf", &Object::member_of, kOmitEmpty),
      Field("members", &Object::members, kOmitEmpty),
  });
  return *d;
}

namespace {

// The rank of a name origin: "parsed" 3, "observed" 2, "authored" 1,
// anything else 0.
int originRank(std::string_view origin) {
  // "introduced", which characterOrigins treats apart, has no rank of its own and counts as 0.
  if (origin == "parsed") return 3;
  if (origin == "observed") return 2;
  if (origin == "authored") return 1;
  return 0;
}

using IDLists = std::unordered_map<std::string, std::vector<std::string>>;

// The list under key, or an empty one.
std::vector<std::string> listFor(const IDLists& lists, const std::string& key) {
  auto it = lists.find(key);
  return it == lists.end() ? std::vector<std::string>{} : it->second;
}

// Raises origins[id] to origin when origin ranks higher; a tie keeps the
// origin already held.
void raiseOrigin(std::unordered_map<std::string, std::string>& origins, const std::string& id,
                 const std::string& origin) {
  // A new id starts with an empty origin of rank 0, and only a higher rank replaces it. So
  // "authored" then "parsed" ends as "parsed", while an id seen only as "introduced" keeps an
  // empty origin.
  std::string& held = origins[id];
  if (originRank(origin) > originRank(held)) held = origin;
}

// Gives an empty origin for an id that no registry entry names, the same as for one whose entries
// all rank 0.
std::string originOf(const std::unordered_map<std::string, std::string>& origins, const std::string& id) {
  auto it = origins.find(id);
  return it == origins.end() ? std::string() : it->second;
}

// Who appears without speaking, and which objects appear, per scene.
struct PresenceIndex {
  IDLists non_speaking;
  IDLists objects;
};

// Goes over the model once per list and groups ids by scene, so that a row needs one lookup
// instead of a search through all characters and objects.
PresenceIndex scenePresenceIndex(const tolq::Model& m) {
  PresenceIndex idx;
  std::unordered_set<std::string> pairs;
  auto pair = [](const std::string& scene, const std::string& character) {
    // The zero byte keeps the two ids apart: without it, "ab" with "c" and "a" with "bc" would
    // make the same key.
    std::string key = scene;
    key.push_back('\0');
    key += character;
    return key;
  };
  for (const tolq::ModelScene& s : m.scenes) {
    // The scene's own characters go in first, so that the loop after this one passes over them.
    // Turning the two loops round would list speakers as non-speaking.
    for (const std::string& c : s.characters) pairs.insert(pair(s.id, c));
  }
  for (const tolq::ModelCharacter& c : m.characters) {
    for (const tolq::SceneAppearance& a : c.appearances) {
      // insert reports true only for a pair not yet there, which leaves out both those who speak
      // in the scene and a second appearance of the same character in it.
      if (pairs.insert(pair(a.scene_id, c.id)).second) idx.non_speaking[a.scene_id].push_back(c.id);
    }
  }
  for (const tolq::ModelObject& o : m.objects) {
    for (const tolq::SceneAppearance& a : o.appearances) idx.objects[a.scene_id].push_back(o.id);
  }
  return idx;
}

// Objects and locations mentioned in a scene without being there.
struct MentionIndex {
  IDLists objects;
  IDLists locations;
};

// A mention counts here only where the thing itself is absent: an object must have no appearance
// in the scene, and a location must not be the scene's own.
MentionIndex sceneMentionIndex(const tolq::Model& m) {
  MentionIndex idx;
  std::unordered_map<std::string, std::string> scene_location;
  for (const tolq::ModelScene& s : m.scenes) scene_location[s.id] = s.location_id;
  for (const tolq::ModelObject& o : m.objects) {
    for (const std::string& scene : o.mentioned_scene_ids) {
      bool appears = std::any_of(o.appearances.begin(), o.appearances.end(),
                                 [&](const tolq::SceneAppearance& a) { return a.scene_id == scene; });
      if (!appears) idx.objects[scene].push_back(o.id);
    }
  }
  for (const tolq::ModelLocation& l : m.locations) {
    for (const std::string& scene : l.mentioned_scene_ids) {
      auto it = scene_location.find(scene);
      // A scene id the model does not have gives an empty own location, so the mention is still
      // listed under that id.
      const std::string own = it == scene_location.end() ? std::string() : it->second;
      if (own != l.id) idx.locations[scene].push_back(l.id);
    }
  }
  return idx;
}

// Per scene, every character who speaks or appears there.
std::unordered_map<std::string, std::unordered_set<std::string>> scenePresence(const tolq::Model& m) {
  // Holds sets where PresenceIndex holds lists, since boundEntityReferences asks for single ids.
  std::unordered_map<std::string, std::unordered_set<std::string>> present;
  // Also makes an entry for a scene without characters.
  for (const tolq::ModelScene& s : m.scenes) present[s.id].insert(s.characters.begin(), s.characters.end());
  for (const tolq::ModelCharacter& c : m.characters) {
    for (const tolq::SceneAppearance& a : c.appearances) present[a.scene_id].insert(c.id);
  }
  return present;
}

// Per scene, the characters that bound references name there without their
// being present, each once, sorted.
base::Result<IDLists> boundEntityReferences(const base::Context& ctx, const std::string& root, const tolq::Model& m) {
  const auto present = scenePresence(m);
  // Every reference of the package is listed and loaded, one document after another. This is the
  // costly part of the scene facts and a reason to keep them with the state.
  base::Result<std::vector<std::string>> keys = tolq::List<tolq::Reference>(ctx, root);
  if (!keys.ok()) return base::Errorf("list references: %w", keys.error());
  IDLists mentioned;
  for (const std::string& key : *keys) {
    base::Result<tolq::Handle<tolq::Reference>> h = tolq::Load<tolq::Reference>(ctx, root, key);
    // One unreadable reference fails the whole result, so the rows do not go out with mentions
    // left out unnoticed.
    if (!h.ok()) return base::Errorf("read reference %s: %w", key, h.error());
    const tolq::Reference& r = *h->Value();
    // Passes over references that are not bound, that do not refer to an entity, or that name
    // none.
    if (r.status != "bound" || r.referent_kind != "entity" || r.referent_id.empty()) continue;
    auto it = present.find(r.scene_id);
    // A character who speaks or appears in the scene is present there and not merely mentioned.
    if (it != present.end() && it->second.count(r.referent_id) != 0) continue;
    std::vector<std::string>& list = mentioned[r.scene_id];
    // Several references may name the same character in one scene; it is listed once.
    if (std::find(list.begin(), list.end(), r.referent_id) == list.end()) list.push_back(r.referent_id);
  }
  // The ids were added in the order of the reference keys, so sorting makes the list depend on the
  // ids alone.
  for (auto& [scene, list] : mentioned) std::sort(list.begin(), list.end());
  return mentioned;
}

// The number of keys listed, where a missing folder counts as none.
template <class T>
base::Result<int64_t> countWithin(const base::Context& ctx, const std::string& root, const std::string& parent) {
  // Lists the keys without loading the takes behind them, as only their number is wanted.
  base::Result<std::vector<std::string>> keys = tolq::ListWithin<T>(ctx, root, parent);
  if (!keys.ok()) {
    if (base::Is(keys.error(), tolq::ErrNotFound())) return int64_t{0};
    return keys.error();
  }
  return static_cast<int64_t>(keys->size());
}

// The scene's scene takes, and the voice takes of all its events.
base::Error sceneTakeCounts(const base::Context& ctx, const std::string& root, const tolq::ModelScene& s, Scene* row) {
  // Fills the two counts of row and touches nothing else in it.
  base::Result<int64_t> scene_takes = countWithin<tolq::SceneTake>(ctx, root, s.id);
  if (!scene_takes.ok()) return scene_takes.error();
  row->scene_take_count = *scene_takes;
  for (const tolq::ModelEvent& e : s.events) {
    base::Result<int64_t> line_takes = countWithin<tolq::VoiceTake>(ctx, root, e.id);
    if (!line_takes.ok()) return line_takes.error();
    // Adds to what the row holds, so the row must come in with a zero count. Events with 2, 0 and
    // 3 voice takes give 5.
    row->line_take_count += *line_takes;
  }
  return base::Error();
}

// The "title" of the scene's analysis when it is text; "" without one.
base::Result<std::string> sceneAnalysisTitleNow(const base::Context& ctx, const std::string& root,
                                                const std::string& scene_id) {
  // Reads the document afresh at each call; sceneAnalysisTitle puts the memo in front of it.
  base::Result<tolq::SceneAnalysis> a = tolq::Get<tolq::SceneAnalysis>(ctx, root, scene_id);
  if (!a.ok()) {
    // A scene without an analysis is an ordinary case and gives an empty title, while any other
    // error goes to the caller.
    if (base::Is(a.error(), tolq::ErrNotFound())) return std::string();
    return base::Errorf("read scene analysis %s: %w", scene_id, a.error());
  }
  auto it = a->body.find("title");
  // A title that is missing and one that is a number or an object are treated alike, as no title.
  if (it == a->body.end() || it->second.kind != tolq::JsonValue::Kind::kString) return std::string();
  return it->second.string;
}

// sceneAnalysisTitleNow, kept while a file watch shows the document
// unchanged (filememo.h); *mark, when given, receives the mark the title
// stands on, or none.
base::Result<std::string> sceneAnalysisTitle(const base::Context& ctx, const std::string& root,
                                             const std::string& scene_id,
                                             std::optional<tolq::FileMark>* mark = nullptr) {
  auto read = [&] { return sceneAnalysisTitleNow(ctx, root, scene_id); };
  // This branch reads past the memo and clears the mark. A scene list with such a title is then
  // encoded without marks, and its titles are read again at the next call.
  if (!tolq::ValidateSceneID(scene_id)) {
    if (mark != nullptr) mark->reset();
    return read();
  }
  // One memo for the whole process, shared by all packages, which is why the root is passed along
  // with the path. It is made once and not freed.
  static auto* memo = new tolq::FileMemo<std::string>(kSceneTitleFiles);
  return memo->Through(root, tolq::AnalysisDocumentPath("", "scene", scene_id), read, mark);
}

// Counts the newlines and adds one for the last line: "a\nb" gives 2, and so does "a\n", whose
// last line is empty. Empty text has no lines.
int64_t lineCount(const std::string& text) {
  if (text.empty()) return 0;
  return static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// The registry of type T, or none when it is missing or unreadable (the
// latter logged with what).
template <class T>
std::optional<T> optionalRegistry(const base::Context& ctx, const std::string& root, const char* what) {
  base::Result<tolq::Handle<T>> h = tolq::Load<T>(ctx, root, "");
  // Copies the registry out, because the handle ends with this function.
  if (h.ok()) return *h->Value();
  // The message in what is a format that takes the root and then the error. A missing registry is
  // ordinary and is not logged.
  if (!base::Is(h.error(), tolq::ErrNotFound())) logLine(base::Sprintf(what, root, h.error()));
  return std::nullopt;
}

// The characters' origins and introduced names from the name registry.
struct CharacterNames {
  std::unordered_map<std::string, std::string> origins;
  IDLists introduced;
};

// Has no error to return: without a registry the result is empty and the character rows go out
// with empty origins and introduced names.
CharacterNames characterOrigins(const base::Context& ctx, const std::string& root) {
  CharacterNames names;
  std::optional<tolq::CharacterRegistry> registry = optionalRegistry<tolq::CharacterRegistry>(
      ctx, root,
      "dashboard: character registry in %s could not be read, so no row carries an origin or introduced name: %v");
  if (!registry) return names;
  for (const auto& [key, entry] : registry->names) {
    // The registry is keyed by name, so one character may have several entries; the highest ranked
    // origin among them wins.
    raiseOrigin(names.origins, entry.character_id, entry.origin);
    if (entry.origin == "introduced") names.introduced[entry.character_id].push_back(entry.authored);
  }
  // Sorted, so that the list follows the names themselves and not the order of the registry's
  // keys.
  for (auto& [id, list] : names.introduced) std::sort(list.begin(), list.end());
  return names;
}

// As characterOrigins, but without the introduced names, which the location rows do not carry.
std::unordered_map<std::string, std::string> locationOrigins(const base::Context& ctx, const std::string& root) {
  std::unordered_map<std::string, std::string> origins;
  std::optional<tolq::LocationRegistry> registry = optionalRegistry<tolq::LocationRegistry>(
      ctx, root, "dashboard: location registry in %s could not be read, so no row carries an origin: %v");
  if (!registry) return origins;
  for (const auto& [key, entry] : registry->names) raiseOrigin(origins, entry.location_id, entry.origin);
  return origins;
}

std::unordered_map<std::string, std::string> objectOrigins(const base::Context& ctx, const std::string& root) {
  std::unordered_map<std::string, std::string> origins;
  std::optional<tolq::ObjectRegistry> registry = optionalRegistry<tolq::ObjectRegistry>(
      ctx, root, "dashboard: object registry in %s could not be read, so no row carries an origin: %v");
  if (!registry) return origins;
  for (const auto& [key, claims] : registry->names) {
    // One object name can carry the claims of several objects, so each claim raises the origin of
    // its own object.
    for (const tolq::ObjectNameEntry& claim : claims) raiseOrigin(origins, claim.object_id, claim.origin);
  }
  return origins;
}

// Member to groups and group to members, from a v3 package's committed
// memberships; none for a package without a v3 ledger.
struct Memberships {
  IDLists groups_of;
  IDLists members_of;
};

// Unlike the registries, memberships that cannot be read are an error for the caller. Having no
// ledger, or a ledger of another version, is no error and gives empty lists.
base::Result<Memberships> objectMemberships(const base::Context& ctx, const std::string& root) {
  Memberships m;
  base::Result<std::string> version = tolq::StoryLedgerVersionAfterWriters(ctx, root);
  if (!version.ok()) {
    if (base::Is(version.error(), tolq::ErrNotFound())) return m;
    return base::Errorf("read story ledger version: %w", version.error());
  }
  if (*version != kLedgerV3) return m;
  base::Result<std::vector<tolq::ObjectMembership>> list = tolq::ReadObjectMemberships(ctx, root);
  if (!list.ok()) return base::Errorf("read object memberships: %w", list.error());
  for (const tolq::ObjectMembership& om : *list) {
    // Each membership is entered in both directions, so the row of a member and the row of its
    // group can each be filled with one lookup.
    m.groups_of[om.member_id].push_back(om.group_id);
    m.members_of[om.group_id].push_back(om.member_id);
  }
  return m;
}

// A sorted copy of the list under key.
std::vector<std::string> sortedIDs(const IDLists& lists, const std::string& key) {
  // Works on a copy, so the shared lists keep their order and an unknown key gives an empty list.
  std::vector<std::string> ids = listFor(lists, key);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

// What the scene rows take from the model and the committed documents: the
// presence and mention indexes, the bound references and each scene's take
// counts. Built once per read state, since a commit makes a new state.
struct SceneFacts {
  PresenceIndex presence;
  MentionIndex mentions;
  // Characters named by the package's reference documents, whereas mentions above comes from the
  // model alone.
  IDLists mentioned;
  std::unordered_map<std::string, Scene> takes;  // by scene id: only the two take counts set
};

namespace {

// The first caller builds the facts and later ones share them. An error leaves nothing behind, so
// the next caller tries again.
base::Result<std::shared_ptr<const SceneFacts>> sceneFacts(const base::Context& ctx, const std::string& root,
                                                           const ReadState& state) {
  // Held through the whole build, so readers that arrive together wait and share one result.
  // Nothing called below may lock the same state's mutex again, as that would deadlock.
  std::lock_guard<std::mutex> hold(state.mu);
  if (state.scene_facts) return state.scene_facts;
  const tolq::Model& m = *state.model;
  auto facts = std::make_shared<SceneFacts>();
  facts->presence = scenePresenceIndex(m);
  facts->mentions = sceneMentionIndex(m);
  base::Result<IDLists> mentioned = boundEntityReferences(ctx, root, m);
  if (!mentioned.ok()) return mentioned.error();
  facts->mentioned = std::move(*mentioned);
  for (const tolq::ModelScene& s : m.scenes) {
    // Makes the entry and fills it in place. If counting fails, the half-filled facts go away with
    // this call, since they are stored only after the loop.
    Scene& counts = facts->takes[s.id];
    if (base::Error err = sceneTakeCounts(ctx, root, s, &counts)) return err;
  }
  // A state read without a committed head is not kept, and neither is what
  // is derived from it.
  if (state.head) state.scene_facts = facts;
  // For a state without a head, this pointer is the sole owner, and the facts live as long as the
  // caller holds them.
  return std::shared_ptr<const SceneFacts>(std::move(facts));
}

// The row of model scene s with its analysis title.
Scene sceneRowTitled(const tolq::ModelScene& s, const SceneFacts& facts, std::string title) {
  // Puts the row together from values already at hand: it reads no file and cannot fail, so
  // sceneRowsJSON can gather all the titles before it decides whether any row is needed.
  Scene row;
  // Only the two counts are taken from the stored row; its other fields were not filled.
  if (auto it = facts.takes.find(s.id); it != facts.takes.end()) {
    row.scene_take_count = it->second.scene_take_count;
    row.line_take_count = it->second.line_take_count;
  }
  row.id = s.id;
  row.slugline = s.slugline;
  row.index = s.index;
  row.type = s.type;
  row.time_of_day = s.time_of_day;
  row.scene_number = s.scene_number;
  row.location_id = s.location_id;
  row.section_ids = s.section_ids;
  row.content = s.text;
  row.word_count = s.word_count;
  row.line_count = lineCount(s.text);
  row.duration_ms = s.duration_ms;
  row.page_count = s.page_count;
  row.characters = s.characters;
  row.dialogue_counts = s.dialogue;
  row.dialogue_word_counts = s.words;
  // The lists are copied into the row, so the row may outlive the facts it was made from.
  row.non_speaking = listFor(facts.presence.non_speaking, s.id);
  row.mentioned = listFor(facts.mentioned, s.id);
  row.objects = listFor(facts.presence.objects, s.id);
  row.mentioned_objects = listFor(facts.mentions.objects, s.id);
  row.mentioned_locations = listFor(facts.mentions.locations, s.id);
  row.analysis_title = std::move(title);
  return row;
}

// The row of model scene s; its analysis title is read now.
base::Result<Scene> sceneRow(const base::Context& ctx, const std::string& root, const tolq::ModelScene& s,
                             const SceneFacts& facts) {
  // The title is the one part that does not belong to the read state, since an analysis can change
  // while the head and the story files stand. It is therefore asked for anew for each row.
  base::Result<std::string> title = sceneAnalysisTitle(ctx, root, s.id);
  if (!title.ok()) return title.error();
  return sceneRowTitled(s, facts, std::move(*title));
}

}  // namespace

// Returns rows of the caller's own and does not use the kept encoding; ScenesJSON and ScenesAnswer
// do. The rows are in the model's scene order, and one title that cannot be read fails the list.
base::Result<std::vector<Scene>> Scenes(const base::Context& ctx, const std::string& root) {
  base::Result<std::shared_ptr<const ReadState>> state = readState(ctx, root);
  if (!state.ok()) return state.error();
  base::Result<std::shared_ptr<const SceneFacts>> facts = sceneFacts(ctx, root, **state);
  if (!facts.ok()) return facts.error();
  std::vector<Scene> rows;
  rows.reserve((*state)->model->scenes.size());
  for (const tolq::ModelScene& s : (*state)->model->scenes) {
    base::Result<Scene> row = sceneRow(ctx, root, s, **facts);
    if (!row.ok()) return row.error();
    rows.push_back(std::move(*row));
  }
  return rows;
}

// The scene list's encoding as kept with a read state: the titles it was
// made with and, when every title's document could be watched, their marks.
// Its answers' final forms are kept with it by name.
struct SceneRowsJSON {
  // One title per scene in the order of the model's scenes, so two lists made from the same state
  // can be compared element by element.
  std::vector<std::string> titles;
  // None as soon as one title has no mark; the encoding is then not reused without reading the
  // titles again.
  std::optional<std::vector<tolq::FileMark>> marks;
  std::string json;

  mutable std::mutex mu;  // guards finished
  // Added to through a pointer to const, hence mutable. The forms belong to this one encoding, so
  // a new encoding starts with none.
  mutable std::map<std::string, std::shared_ptr<const std::string>> finished;
};

namespace {

// How many final forms of one encoding are kept.
constexpr size_t kFinishedForms = 8;

// The scene list's encoding: the one kept with the read state while every
// title's document stands unchanged, else made (and kept) now.
base::Result<std::shared_ptr<const SceneRowsJSON>> sceneRowsJSON(const base::Context& ctx, const std::string& root) {
  // Asks for the state first in every case, so a new commit or an edited story file brings a new
  // state, which has no encoding yet.
  base::Result<std::shared_ptr<const ReadState>> state = readState(ctx, root);
  if (!state.ok()) return state.error();
  const ReadState& st = **state;
  std::shared_ptr<const SceneRowsJSON> kept;
  {
    // Held just long enough to copy the pointer. The copy keeps the encoding alive if another
    // reader replaces it meanwhile, and sceneFacts below can take the mutex itself.
    std::lock_guard<std::mutex> hold(st.mu);
    kept = st.scene_rows;
  }
  // Nothing the list was made from changed since: the model and the
  // committed documents belong to the state, the titles to the marks.
  if (kept && kept->marks && tolq::ProcessFileWatch().Unchanged(*kept->marks)) return kept;
  base::Result<std::shared_ptr<const SceneFacts>> facts = sceneFacts(ctx, root, st);
  if (!facts.ok()) return facts.error();
  const std::vector<tolq::ModelScene>& scenes = st.model->scenes;
  auto made = std::make_shared<SceneRowsJSON>();
  made->titles.reserve(scenes.size());
  std::vector<tolq::FileMark> marks;
  marks.reserve(scenes.size());
  // Goes false at the first title without a mark, yet the loop runs on, because the titles are
  // needed whether or not the list can be marked.
  bool marked = true;
  for (const tolq::ModelScene& s : scenes) {
    std::optional<tolq::FileMark> mark;
    base::Result<std::string> title = sceneAnalysisTitle(ctx, root, s.id, &mark);
    if (!title.ok()) return title.error();
    made->titles.push_back(std::move(*title));
    if (mark) {
      marks.push_back(std::move(*mark));
    } else {
      marked = false;
    }
  }
  if (marked) made->marks = std::move(marks);
  // Within one state the titles are all that can differ between two encodings. If an analysis was
  // rewritten but its title is the same, the JSON is copied and only the marks are new, which
  // spares building and encoding every row.
  if (kept && kept->titles == made->titles) {
    made->json = kept->json;
  } else {
    std::vector<Scene> rows;
    rows.reserve(scenes.size());
    // Titles and scenes are matched by position, as the loop above added one title for each scene.
    for (size_t i = 0; i < scenes.size(); ++i) rows.push_back(sceneRowTitled(scenes[i], **facts, made->titles[i]));
    base::Result<std::string> encoded = jsonx::Marshal(rows);
    if (!encoded.ok()) return encoded.error();
    made->json = std::move(*encoded);
  }
  // The encoding is kept only with a state that is itself kept. Two readers may both get here with
  // one of their own; the later replaces the earlier, and each returns what it made.
  if (st.head) {
    std::lock_guard<std::mutex> hold(st.mu);
    st.scene_rows = made;
  }
  return std::shared_ptr<const SceneRowsJSON>(std::move(made));
}

}  // namespace

base::Result<std::string> ScenesJSON(const base::Context& ctx, const std::string& root) {
  base::Result<std::shared_ptr<const SceneRowsJSON>> rows = sceneRowsJSON(ctx, root);
  if (!rows.ok()) return rows.error();
  // Copies the text for the caller; ScenesAnswer hands out a shared pointer instead.
  return (*rows)->json;
}

// The name alone decides which form is returned, so one name must stand for one way of finishing:
// a call with a known name gets the kept form and its finish is not run.
base::Result<std::shared_ptr<const std::string>> ScenesAnswer(
    const base::Context& ctx, const std::string& root, const std::string& name,
    const std::function<std::string(const std::string& json)>& finish) {
  base::Result<std::shared_ptr<const SceneRowsJSON>> rows = sceneRowsJSON(ctx, root);
  if (!rows.ok()) return rows.error();
  const SceneRowsJSON& r = **rows;
  {
    // Released before finish runs, so that a slow finish does not hold up readers of other forms.
    // Two readers may then finish the same form at the same time.
    std::lock_guard<std::mutex> hold(r.mu);
    auto it = r.finished.find(name);
    if (it != r.finished.end()) return it->second;
  }
  auto body = std::make_shared<const std::string>(finish(r.json));
  std::lock_guard<std::mutex> hold(r.mu);
  // emplace leaves a form already kept under this name in place. Once kFinishedForms forms are
  // kept, a new name is still answered but made again at each call, until a new encoding begins
  // with an empty map.
  if (r.finished.size() < kFinishedForms) r.finished.emplace(name, body);
  return std::shared_ptr<const std::string>(std::move(body));
}

// Makes the row of one scene without building the whole list.
base::Result<std::optional<Scene>> SceneRow(const base::Context& ctx, const std::string& root,
                                            const std::string& scene_id) {
  base::Result<std::shared_ptr<const ReadState>> state = readState(ctx, root);
  if (!state.ok()) return state.error();
  const std::vector<tolq::ModelScene>& scenes = (*state)->model->scenes;
  auto it = std::find_if(scenes.begin(), scenes.end(), [&](const tolq::ModelScene& s) { return s.id == scene_id; });
  // An unknown scene is an empty optional and not an error. It is found out before the facts are
  // asked for, so such a call does not cause them to be built.
  if (it == scenes.end()) return std::optional<Scene>();
  // The facts cover the whole package, so the first call for one scene may pay for all of them,
  // and later calls and the full list share the result.
  base::Result<std::shared_ptr<const SceneFacts>> facts = sceneFacts(ctx, root, **state);
  if (!facts.ok()) return facts.error();
  base::Result<Scene> row = sceneRow(ctx, root, *it, **facts);
  if (!row.ok()) return row.error();
  return std::optional<Scene>(std::move(*row));
}

base::Result<std::vector<Character>> Characters(const base::Context& ctx, const std::string& root) {
  base::Result<std::shared_ptr<const tolq::Model>> read = model(ctx, root);
  if (!read.ok()) return read.error();
  // A plain pointer into the shared model, valid while read is in scope.
  const tolq::Model* m = read->get();
  // Summed before the rows are made, since each percentage needs the total of all characters.
  int64_t total = 0;
  for (const tolq::ModelCharacter& c : m->characters) total += c.dialogue_lines;
  const CharacterNames names = characterOrigins(ctx, root);
  std::vector<Character> rows;
  rows.reserve(m->characters.size());
  for (const tolq::ModelCharacter& c : m->characters) {
    Character row;
    row.id = c.id;
    row.name = c.name;
    row.script_name = c.script_name;
    row.aliases = c.aliases;
    row.authored_aliases = c.authored_aliases;
    row.introduced_aliases = listFor(names.introduced, c.id);
    row.dialogue_lines = c.dialogue_lines;
    row.words = c.words;
    row.scene_count = c.scene_count;
    row.first_scene = c.first_scene;
    row.scenes = c.scene_ids;
    row.appearances = c.appearances;
    row.mentioned_scene_ids = c.mentioned_scene_ids;
    // The character's share of all dialogue lines: 30 lines of 120 give 25. A package without
    // dialogue gives 0 to everyone instead of dividing by zero.
    row.percentage = total > 0 ? static_cast<double>(c.dialogue_lines) / static_cast<double>(total) * 100 : 0;
    row.origin = originOf(names.origins, c.id);
    rows.push_back(std::move(row));
  }
  return rows;
}

base::Result<std::vector<Location>> Locations(const base::Context& ctx, const std::string& root) {
  base::Result<std::shared_ptr<const tolq::Model>> read = model(ctx, root);
  if (!read.ok()) return read.error();
  const tolq::Model* m = read->get();
  std::unordered_map<std::string, double> pages;
  // Page counts by scene id, so that the sum for a location needs one lookup for each of its
  // scenes.
  for (const tolq::ModelScene& s : m->scenes) pages[s.id] = s.page_count;
  const std::unordered_map<std::string, std::string> origins = locationOrigins(ctx, root);
  std::vector<Location> rows;
  rows.reserve(m->locations.size());
  for (const tolq::ModelLocation& l : m->locations) {
    Location row;
    row.id = l.id;
    row.name = l.name;
    row.script_name = l.script_name;
    row.aliases = l.aliases;
    row.kind = l.kind;
    row.scene_count = l.scene_count;
    row.scene_ids = l.scene_ids;
    row.mentioned_scene_ids = l.mentioned_scene_ids;
    row.first_scene = l.first_scene;
    for (const std::string& scene : l.scene_ids) {
      auto it = pages.find(scene);
      // Scenes of 1.5 and 0.25 pages give 1.75. An id the model has no scene for adds nothing.
      if (it != pages.end()) row.page_count += it->second;
    }
    row.origin = originOf(origins, l.id);
    rows.push_back(std::move(row));
  }
  return rows;
}

base::Result<std::vector<Object>> Objects(const base::Context& ctx, const std::string& root) {
  base::Result<std::shared_ptr<const tolq::Model>> read = model(ctx, root);
  if (!read.ok()) return read.error();
  const tolq::Model* m = read->get();
  std::unordered_map<std::string, size_t> position;
  // The place of each scene in the model's order. emplace would keep the first place if an id came
  // twice.
  for (size_t i = 0; i < m->scenes.size(); ++i) position.emplace(m->scenes[i].id, i);
  const std::unordered_map<std::string, std::string> origins = objectOrigins(ctx, root);
  base::Result<Memberships> memberships = objectMemberships(ctx, root);
  // Fails the whole list, whereas an object registry that cannot be read only leaves the origins
  // empty.
  if (!memberships.ok()) return memberships.error();
  std::vector<Object> rows;
  rows.reserve(m->objects.size());
  for (const tolq::ModelObject& o : m->objects) {
    Object row;
    row.id = o.id;
    row.name = o.name;
    row.aliases = o.aliases;
    row.authored_aliases = o.authored_aliases;
    row.scene_count = o.scene_count;
    // One past the last scene stands for no scene found.
    size_t first = m->scenes.size();
    for (const tolq::SceneAppearance& a : o.appearances) {
      auto it = position.find(a.scene_id);
      // Takes the earliest scene whatever order the appearances come in: scenes at places 4, 1 and
      // 7 give 1. Appearances in scenes the model lacks are passed over.
      if (it != position.end() && it->second < first) first = it->second;
    }
    // An object that appears in no known scene, such as one that is only mentioned, keeps an empty
    // first scene.
    if (first < m->scenes.size()) row.first_scene = m->scenes[first].id;
    row.appearances = o.appearances;
    row.mentioned_scene_ids = o.mentioned_scene_ids;
    row.origin = originOf(origins, o.id);
    // Not every object has a profile; without one the kind stays empty.
    if (o.profile) row.identity_kind = o.profile->identity_kind;
    // Sorted here, as objectMemberships leaves both lists in the order the memberships were read.
    row.member_of = sortedIDs(memberships->groups_of, o.id);
    row.members = sortedIDs(memberships->members_of, o.id);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zarnud::tolqdata
