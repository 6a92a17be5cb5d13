/*
 * Copies one story's nodes from a storage listing into three maps keyed by node id, then answers
 * lookups by decoding a node's JSON on demand. Loading does not decode anything, so bad data shows
 * up only when a row is asked for: a Get reports it, a List leaves the node out. Name matching
 * sits on top of ListCharacters and reduces both the observed text and the stored names to
 * normalized keys before comparing them. The load calls must come first, since a lookup never goes
 * back to storage.
 */
#include "zarnu-tools/code/src/bot/entityregistry.h"

#include <utf8proc.h>

#include <cstdlib>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/graph/storage/payloads.h"

namespace tools::bot {
namespace {

using errors::kCodeInvalidEntity;
using errors::kCodeNotFound;
using errors::NewBotError;
using errors::NewBotErrorWithCause;

base::Result<CharacterInfo> characterRow(const graph::storage::Node& n) {
  graph::storage::CharacterData d;
  if (base::Error err = jsonx::Unmarshal(n.data.text, &d)) return err;
  // The values are matched to the struct's fields by position. Several neighbours share a type, so
  // swapping two fields in the header would still compile and silently mix up their values.
  return CharacterInfo{n.id,          d.name,        d.short_name, d.dialogue_lines, d.words,
                       d.scene_count, d.is_speaking, d.source,     d.attention_tier};
}

base::Result<LocationInfo> locationRow(const graph::storage::Node& n) {
  graph::storage::LocationData d;
  if (base::Error err = jsonx::Unmarshal(n.data.text, &d)) return err;
  return LocationInfo{n.id, d.name, d.scene_count, d.int_ext};
}

base::Result<SceneInfo> sceneRow(const graph::storage::Node& n) {
  graph::storage::SceneData d;
  if (base::Error err = jsonx::Unmarshal(n.data.text, &d)) return err;
  return SceneInfo{n.id, d.index, d.slugline, d.time_of_day, d.synopsis};
}

// Keeps the two failures apart by code: an id absent from the map is kCodeNotFound, while a node
// that is present but fails in make is kCodeInvalidEntity with the decode error as its cause.
template <class Row, class Make>
base::Result<Row> lookUp(const std::map<std::string, graph::storage::Node>& nodes, const std::string& id,
                         std::string_view what, Make make) {
  auto it = nodes.find(id);
  if (it == nodes.end()) return NewBotError(kCodeNotFound, std::string(what) + " not found: " + id);
  base::Result<Row> row = make(it->second);
  if (!row.ok()) return NewBotErrorWithCause(kCodeInvalidEntity, "invalid " + std::string(what) + " data", row.error());
  return row;
}

}  // namespace

EntityRegistry::EntityRegistry(std::string story_id) : story_id_(std::move(story_id)) {}

base::Error EntityRegistry::load(const base::Context& ctx, graph::storage::Storage& storage, std::string_view type,
                                 std::string_view what, std::map<std::string, graph::storage::Node>& into) {
  graph::storage::NodeFilter filter;
  // An empty story id leaves the filter's story unset instead of asking for a story named "".
  if (!story_id_.empty()) filter.story_id = story_id_;
  base::Result<graph::storage::NodeQuery> q = storage.ListNodes(ctx, filter);
  if (!q.ok()) return NewBotErrorWithCause(kCodeNotFound, "failed to load " + std::string(what), q.error());
  for (graph::storage::Node& n : q->nodes) {
    // The filter carries no type, so every load lists the story's nodes and picks its own here.
    // The comparison is exact, so "character" is not "Character".
    if (n.type != type) continue;
    std::string id = n.id;
    // emplace does not replace an existing entry, so loading again adds new ids but does not
    // refresh nodes already held.
    into.emplace(std::move(id), std::move(n));
  }
  return base::Error();
}

base::Error EntityRegistry::LoadScenes(const base::Context& ctx, graph::storage::Storage& storage) {
  return load(ctx, storage, graph::storage::kNodeScene, "scenes", scenes_);
}
base::Error EntityRegistry::LoadCharacters(const base::Context& ctx, graph::storage::Storage& storage) {
  return load(ctx, storage, graph::storage::kNodeCharacter, "characters", characters_);
}
base::Error EntityRegistry::LoadLocations(const base::Context& ctx, graph::storage::Storage& storage) {
  return load(ctx, storage, graph::storage::kNodeLocation, "locations", locations_);
}

// After a failure, the maps filled by the earlier steps keep their nodes. %w keeps the coded error
// within reach of CodeOf.
base::Error EntityRegistry::LoadAll(const base::Context& ctx, graph::storage::Storage& storage) {
  if (base::Error err = LoadScenes(ctx, storage)) return base::Errorf("load scenes: %w", err);
  if (base::Error err = LoadCharacters(ctx, storage)) return base::Errorf("load characters: %w", err);
  if (base::Error err = LoadLocations(ctx, storage)) return base::Errorf("load locations: %w", err);
  return base::Error();
}

base::Result<SceneInfo> EntityRegistry::GetScene(const std::string& id) const {
  return lookUp<SceneInfo>(scenes_, id, "scene", sceneRow);
}
base::Result<CharacterInfo> EntityRegistry::GetCharacter(const std::string& id) const {
  return lookUp<CharacterInfo>(characters_, id, "character", characterRow);
}
base::Result<LocationInfo> EntityRegistry::GetLocation(const std::string& id) const {
  return lookUp<LocationInfo>(locations_, id, "location", locationRow);
}

std::vector<CharacterInfo> EntityRegistry::ListCharacters() const {
  std::vector<CharacterInfo> out;
  for (const auto& [id, n] : characters_) {
    // Iterating the map gives ascending ids; CastIdentity relies on this order to settle ties.
    if (base::Result<CharacterInfo> row = characterRow(n); row.ok()) out.push_back(std::move(*row));
  }
  return out;
}

std::vector<LocationInfo> EntityRegistry::ListLocations() const {
  std::vector<LocationInfo> out;
  for (const auto& [id, n] : locations_) {
    if (base::Result<LocationInfo> row = locationRow(n); row.ok()) out.push_back(std::move(*row));
  }
  return out;
}

namespace {

// Composing matters for the later category filter: "e" plus a combining acute becomes one letter,
// while an uncomposed mark would be dropped and leave a plain "e".
std::string lowerNFC(std::string_view s) {
  std::string lower;
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    i += base::DecodeRune(s.substr(i), &r);
    base::AppendRune(lower, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))));
  }
  utf8proc_uint8_t* nfc = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(lower.c_str()));
  // utf8proc_NFC returns null on failure, and the lower-cased text is then used uncomposed. On
  // success the buffer is malloc'ed, hence the free once it is copied.
  if (nfc == nullptr) return lower;
  std::string out(reinterpret_cast<char*>(nfc));
  std::free(nfc);
  return out;
}

bool letterOrDigit(char32_t r) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool nameContainedInQuery(std::string_view phrase, std::string_view form) {
  // Forms under three runes would turn up in too many phrases. Equal strings need no check here
  // because the first pass of CastIdentity has already matched them.
  if (base::CountRunes(form) < 3 || form == phrase) return false;
  // Tries each occurrence: in "tommy tom" the "tom" at 0 is followed by a letter and refused, the
  // one at 6 stands alone and matches.
  for (size_t at = phrase.find(form); at != std::string_view::npos; at = phrase.find(form, at + 1)) {
    bool before = at > 0 && asciiLetter(phrase[at - 1]);
    size_t end = at + form.size();
    bool after = end < phrase.size() && asciiLetter(phrase[end]);
    if (!before && !after) return true;
  }
  return false;
}

}  // namespace

std::string NormalizeObservedNameKeepingWordBreaks(std::string_view name) {
  std::string text = lowerNFC(base::TrimWhiteSpace(name));
  static const char* const kDeterminers[] = {"the", "a", "an", "my", "your", "his", "her", "its", "our", "their"};
  for (const char* det : kDeterminers) {
    // The space belongs to the prefix, so "a " cannot bite into "anna" and a lone "the" stays a
    // usable key.
    std::string prefix = std::string(det) + " ";
    if (text.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest(base::TrimWhiteSpace(std::string_view(text).substr(prefix.size())));
    if (!rest.empty()) text = rest;
    break;
  }
  std::string out;
  bool last_break = false;
  for (size_t i = 0; i < text.size();) {
    char32_t r;
    i += base::DecodeRune(std::string_view(text).substr(i), &r);
    if (letterOrDigit(r)) {
      base::AppendRune(out, r);
      last_break = false;
    } else if (r == ' ' || r == '-' || r == '_') {
      // Dropped characters leave last_break set, so "tom . lee" gives one space, not two. The
      // out.empty() test prevents a leading space.
      if (!out.empty() && !last_break) {
        out.push_back(' ');
        last_break = true;
      }
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string NormalizeObservedName(std::string_view name) {
  std::string out;
  for (char c : NormalizeObservedNameKeepingWordBreaks(name)) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

std::optional<CharacterInfo> EntityResolver::CastIdentity(std::string_view observed) const {
  std::string key = NormalizeObservedName(observed);
  if (key.empty() || registry_ == nullptr) return std::nullopt;
  std::vector<CharacterInfo> cast = registry_->ListCharacters();
  // This pass covers the whole cast before containment is tried, so "old tom" finds a later "Old
  // Tom" rather than an earlier "Tom".
  for (const CharacterInfo& c : cast) {
    for (const std::string* form : {&c.name, &c.short_name}) {
      std::string k = NormalizeObservedName(*form);
      if (!k.empty() && k == key) return c;
    }
  }
  // Containment needs the word breaks: in "oldtom" the "tom" would follow a letter and be refused.
  std::string phrase = NormalizeObservedNameKeepingWordBreaks(observed);
  for (const CharacterInfo& c : cast) {
    for (const std::string* form : {&c.name, &c.short_name}) {
      std::string k = NormalizeObservedNameKeepingWordBreaks(*form);
      if (!k.empty() && nameContainedInQuery(phrase, k)) return c;
    }
  }
  return std::nullopt;
}

}  // namespace tools::bot
