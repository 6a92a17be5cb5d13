/*
 * Builds the cast by joining three sources: the parsed story, the character documents and the
 * scenes of the read model. LoadCast gathers them from disk and hands them to JoinCast, which does
 * the join in memory and calls joinOne for a member at a time. The name registry is the link
 * between a screenplay name and a document's identifier. A story or a document folder that cannot
 * be read fails the load, while a missing registry or model, or a single unloadable document, just
 * makes the result poorer.
 */
#include "zarnu-tools/code/src/tolq/cast.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "base/context.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/store/paths.h"
#include "tolqprotocol/story/names.h"
#include "zarnu-tools/code/src/identity/identity.h"
#include "zarnu-tools/code/src/tolq/assets.h"
#include "zarnu-tools/code/src/tolq/model.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::tolqpkg {

namespace {

// Either sc or doc may be null, but a member without both would be blank. The screenplay's values
// are set first and the document's name then replaces them where it has one.
CastMember joinOne(const std::string& id, const tolq::Character* sc, const tolq::CharacterProfile* doc,
                   const std::vector<tolq::ModelScene>& scenes) {
  CastMember m;
  m.id = id;
  if (doc) m.profile = *doc;
  if (sc) {
    m.projected = true;
    m.script_name = m.name = sc->name;
    m.dialogue_lines = sc->dialogue_lines;
    m.words = sc->words;
    m.percentage = sc->percentage;
    m.is_main = sc->is_main;
  }
  if (doc) {
    if (!doc->name.empty()) m.name = doc->name;
    m.short_name = doc->short_name;
  }
  // The sets hold normalised keys, while the aliases keep their trimmed spelling. For "mara"
  // followed by " Mara " both keys are "MARA", so the first spelling stays and the second is
  // dropped.
  std::set<std::string> authored_keys, keys;
  if (doc) {
    for (const std::string& a : doc->authored_aliases) {
      std::string v(base::TrimWhiteSpace(a));
      std::string k = NormalizeCharacterNameKey(v);
      if (v.empty() || !keys.insert(k).second) continue;
      authored_keys.insert(k);
      m.aliases.push_back({v, "authored"});
    }
  }
  if (sc) {
    std::set<std::string> parser_keys;
    for (const std::string& a : sc->aliases) {
      std::string v(base::TrimWhiteSpace(a));
      std::string k = NormalizeCharacterNameKey(v);
      // An authored alias hides a parser alias with the same key, so the authored pass has to run
      // first.
      if (v.empty() || authored_keys.count(k) || !parser_keys.insert(k).second) continue;
      m.aliases.push_back({v, "parser"});
    }
  }
  // Repeats are judged by scene and origin together: a scene both "observed" and "described" keeps
  // two entries, while a second "parser" entry for it is dropped.
  std::set<std::pair<std::string, std::string>> seen;
  auto add = [&](const std::string& scene, const std::string& origin) {
    if (seen.insert({scene, origin}).second) m.scenes.push_back({scene, origin});
  };
  // A name that resolved to no identifier cannot be matched to the model, whose scenes refer to
  // characters by identifier.
  if (!id.empty()) {
    for (const tolq::ModelScene& s : scenes) {
      auto d = s.dialogue.find(id);
      // A dialogue entry with a count of 0 is not speech; such a character still appears if the
      // scene lists it among its characters.
      bool speaks = d != s.dialogue.end() && d->second >= 1;
      if (speaks || std::find(s.characters.begin(), s.characters.end(), id) != s.characters.end()) add(s.id, "parser");
    }
  }
  if (doc) {
    for (const tolq::SceneAppearance& a : doc->appearances) {
      if (!a.scene_id.empty()) add(a.scene_id, a.origin);
    }
  }
  // Counts scenes and not entries: 1 "parser", 2 "observed" and 2 "described" are three entries
  // but give 2.
  std::set<std::string> distinct;
  for (const CastScene& s : m.scenes) distinct.insert(s.scene_id);
  m.scene_count = static_cast<int64_t>(distinct.size());
  return m;
}

}  // namespace

std::vector<std::string> CastMember::SceneIDs() const {
  std::vector<std::string> out;
  for (const CastScene& s : scenes) out.push_back(s.scene_id);
  return out;
}

std::vector<std::string> CastMember::AliasValues() const {
  std::vector<std::string> out;
  for (const Alias& a : aliases) out.push_back(a.value);
  return out;
}

std::vector<std::string> CastMember::AuthoredAliases() const {
  std::vector<std::string> out;
  for (const Alias& a : aliases) {
    if (a.origin == "authored") out.push_back(a.value);
  }
  return out;
}

std::string CastMember::Origin() const { return projected ? "parser" : "llm"; }

std::string CastMember::AttentionTier() const {
  // Passes a pointer to the member's own profile, or null without one, in which case the counts
  // alone decide.
  return attentionTier(profile ? &*profile : nullptr, dialogue_lines, words);
}

std::vector<std::string> CastMember::IdentityKeys() const {
  std::vector<std::string> keys;
  // The order matters to the result: script name "MARA" with name "Mara Lee" gives "MARA", then
  // "MARA LEE"; equal keys give one entry.
  for (const std::string* n : {&script_name, &name}) {
    std::string k = NormalizeCharacterNameKey(*n);
    if (!k.empty() && std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(std::move(k));
  }
  return keys;
}

std::string NormalizeCharacterNameKey(std::string_view name) { return identity::NormalizeKey(name); }

std::string ResolveCharacterName(const tolq::CharacterRegistry* registry, std::string_view name) {
  if (registry == nullptr || name.empty()) return "";
  // The lookup uses the library's NormalizeName, not NormalizeCharacterNameKey, because the key
  // must take the form the registry's names are stored under.
  auto it = registry->names.find(tolq::NormalizeName(name));
  return it == registry->names.end() ? "" : it->second.character_id;
}

std::optional<tolq::CharacterRegistry> LoadCharacterNameRegistry(const std::string& path) {
  base::Result<tolq::Handle<tolq::CharacterRegistry>> h =
      tolq::Load<tolq::CharacterRegistry>(base::Background(), path, "");
  if (!h.ok()) return std::nullopt;
  return *h->Value();
}

base::Result<std::vector<std::string>> ListCharacterDocumentIDs(const std::string& path) {
  const std::string dir = base::filepath::Join({path, "story", "character"});
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) {
    if (base::Is(entries.error(), base::ErrNotExist())) return std::vector<std::string>{};
    return base::Errorf("read character document dir: %w", entries.error());
  }
  std::vector<std::string> ids;
  for (const base::DirEntry& e : *entries) {
    // A folder whose name is not a character identifier is not a character:
    // its name never reaches a path.
    if (!S_ISDIR(e.type) || !tolq::ValidateCharacterID(e.name)) continue;
    if (base::Fs().Lstat(tolq::CharacterProfilePath(path, e.name)).ok()) ids.push_back(e.name);
  }
  // Sorted here so that the result does not depend on the order in which the directory is read.
  std::sort(ids.begin(), ids.end());
  return ids;
}

base::Result<std::map<std::string, tolq::CharacterProfile>> LoadCharacterDocuments(const std::string& path) {
  base::Result<std::vector<std::string>> ids = ListCharacterDocumentIDs(path);
  if (!ids.ok()) return base::Errorf("LoadCharacterDocuments: %w", ids.error());
  std::map<std::string, tolq::CharacterProfile> out;
  for (const std::string& id : *ids) {
    base::Result<tolq::CharacterProfile> doc = LoadProfile(path, id);
    if (!doc.ok()) continue;
    // The folder's identifier replaces the one inside the document, so the map key and the
    // profile's id agree even when the file says otherwise.
    doc->id = id;
    out[id] = std::move(*doc);
  }
  return out;
}

base::Result<std::vector<CastMember>> LoadCast(const std::string& path) {
  base::Result<StoryRevision> story = LoadStoryWithRevision(path);
  if (!story.ok()) return base::Errorf("LoadCast: %w", story.error());
  base::Result<std::map<std::string, tolq::CharacterProfile>> docs = LoadCharacterDocuments(path);
  if (!docs.ok()) return base::Errorf("LoadCast: %w", docs.error());
  std::optional<tolq::CharacterRegistry> registry = LoadCharacterNameRegistry(path);
  std::vector<tolq::ModelScene> scenes;
  if (base::Result<Model> model = ReadModel(path); model.ok()) scenes = std::move(model->scenes);
  // JoinCast borrows these locals by pointer and reference and returns members that hold copies,
  // so nothing points back here after the return.
  return JoinCast(&story->story, *docs, registry ? &*registry : nullptr, scenes);
}

// Story characters come first and mark their identifiers as placed; the second loop adds the
// documents left over, in the map's identifier order. Without a registry no identifier is placed,
// so the documents are listed as members of their own beside the story's characters.
std::vector<CastMember> JoinCast(const tolq::Story* story, const std::map<std::string, tolq::CharacterProfile>& docs,
                                 const tolq::CharacterRegistry* registry, const std::vector<tolq::ModelScene>& scenes) {
  std::vector<CastMember> out;
  std::set<std::string> placed;
  if (story && story->characters) {
    for (const tolq::Character& c : *story->characters) {
      std::string id = ResolveCharacterName(registry, c.name);
      if (!id.empty()) placed.insert(id);
      // An empty identifier skips the document lookup. Two screenplay names that resolve to one
      // identifier give two members sharing the same document.
      auto doc = id.empty() ? docs.end() : docs.find(id);
      out.push_back(joinOne(id, &c, doc == docs.end() ? nullptr : &doc->second, scenes));
    }
  }
  for (const auto& [id, doc] : docs) {
    if (!placed.count(id)) out.push_back(joinOne(id, nullptr, &doc, scenes));
  }
  return out;
}

}  // namespace tools::tolqpkg
