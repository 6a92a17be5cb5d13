#include "zarnu-tools/code/src/tolq/cast.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/context.h"
#include "base/fileio.h"
#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/names.h"
#include "zarnu-tools/code/src/identity/identity.h"

namespace tools::tolqpkg {

namespace {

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
      if (v.empty() || authored_keys.count(k) || !parser_keys.insert(k).second) continue;
      m.aliases.push_back({v, "parser"});
    }
  }
  std::set<std::pair<std::string, std::string>> seen;
  auto add = [&](const std::string& scene, const std::string& origin) {
    if (seen.insert({scene, origin}).second) m.scenes.push_back({scene, origin});
  };
  if (!id.empty()) {
    for (const tolq::ModelScene& s : scenes) {
      auto d = s.dialogue.find(id);
      bool speaks = d != s.dialogue.end() && d->second >= 1;
      if (speaks || std::find(s.characters.begin(), s.characters.end(), id) != s.characters.end()) add(s.id, "parser");
    }
  }
  if (doc) {
    for (const tolq::SceneAppearance& a : doc->appearances) {
      if (!a.scene_id.empty()) add(a.scene_id, a.origin);
    }
  }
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

std::string NormalizeCharacterNameKey(std::string_view name) { return identity::NormalizeKey(name); }

std::string ResolveCharacterName(const tolq::CharacterRegistry* registry, std::string_view name) {
  if (registry == nullptr || name.empty()) return "";
  auto it = registry->names.find(tolq::NormalizeName(name));
  return it == registry->names.end() ? "" : it->second.character_id;
}

std::optional<tolq::CharacterRegistry> LoadCharacterNameRegistry(const std::string& path) {
  base::Result<tolq::Handle<tolq::CharacterRegistry>> h =
      tolq::Load<tolq::CharacterRegistry>(base::Background(), path, "");
  if (!h.ok()) return std::nullopt;
  return *h->Value();
}

base::Result<std::map<std::string, tolq::CharacterProfile>> LoadCharacterDocuments(const std::string& path) {
  namespace fs = std::filesystem;
  std::map<std::string, tolq::CharacterProfile> out;
  const fs::path dir = fs::path(path) / "story" / "character";
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  std::vector<std::string> ids;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && fs::exists(it->path() / "character.json", ec)) {
      ids.push_back(it->path().filename().string());
    }
  }
  if (ec) {
    return base::Errorf("LoadCharacterDocuments: %w", base::Errorf("read character document dir: %s", ec.message()));
  }
  std::sort(ids.begin(), ids.end());
  for (const std::string& id : ids) {
    base::Result<std::string> data = base::ReadFile((dir / id / "character.json").string());
    if (!data.ok()) continue;
    tolq::CharacterProfile doc;
    if (jsonx::Unmarshal(*data, &doc, jsonx::Lenient())) continue;
    doc.id = id;
    out[id] = std::move(doc);
  }
  return out;
}

std::vector<CastMember> JoinCast(const tolq::Story* story, const std::map<std::string, tolq::CharacterProfile>& docs,
                                 const tolq::CharacterRegistry* registry, const std::vector<tolq::ModelScene>& scenes) {
  std::vector<CastMember> out;
  std::set<std::string> placed;
  if (story && story->characters) {
    for (const tolq::Character& c : *story->characters) {
      std::string id = ResolveCharacterName(registry, c.name);
      if (!id.empty()) placed.insert(id);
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
