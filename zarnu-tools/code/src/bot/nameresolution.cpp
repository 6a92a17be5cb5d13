/*
 * Matches written names to cast members by comparing normalized keys. ResolveCharacterName makes
 * the decision for one name; ResolveCharacterAnalysis applies it to typed relationships, and
 * ResolveEntityExtractionText applies it to the JSON text that ResolveSceneAnalysis hands over.
 * Nothing is kept between calls, and the cast is only read.
 */
#include "zarnu-tools/code/src/bot/nameresolution.h"

#include <utf8proc.h>

#include <algorithm>
#include <map>

#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::bot {

std::string NormalizeName(std::string_view name) {
  std::string out;
  bool pending_space = false;
  for (size_t i = 0; i < name.size();) {
    char32_t r;
    i += base::DecodeRune(name.substr(i), &r);
    if (base::IsWhiteSpace(r)) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing blanks vanish: "  Mary   Jane " becomes "mary jane".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    base::AppendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))));
  }
  return out;
}

NameResolution ResolveCharacterName(const std::vector<tolqpkg::CastMember>& cast, std::string_view name) {
  NameResolution out;
  out.status = std::string(kUnresolved);
  std::string key = NormalizeName(name);
  // Without this return a blank name would match every member that has an empty script name or
  // short name.
  if (key.empty()) return out;
  std::vector<std::string> ids;
  for (const tolqpkg::CastMember& m : cast) {
    bool answers =
        NormalizeName(m.name) == key || NormalizeName(m.script_name) == key || NormalizeName(m.short_name) == key;
    // One flag per member, so a member matching by both name and alias adds its id once and does
    // not look ambiguous.
    for (const tolqpkg::Alias& a : m.aliases) answers = answers || NormalizeName(a.value) == key;
    if (answers) ids.push_back(m.id);
  }
  if (ids.size() == 1) {
    out.status = std::string(kResolved);
    out.character_id = ids.front();
  } else if (ids.size() > 1) {
    out.status = std::string(kAmbiguous);
    // Sorting makes the candidates independent of the order of the cast.
    std::sort(ids.begin(), ids.end());
    out.candidates = std::move(ids);
  }
  return out;
}

void ResolveCharacterAnalysis(const std::vector<tolqpkg::CastMember>& cast, CharacterAnalysis* analysis) {
  if (analysis == nullptr) return;
  for (AnalyzedRelationship& rel : analysis->relationships) {
    NameResolution r = ResolveCharacterName(cast, rel.character_name);
    // Assigned even when empty, which clears an id or candidates left from an earlier resolution.
    rel.character_id = r.character_id;
    rel.character_resolution = r.status;
    rel.character_candidates = r.candidates;
  }
}

std::string ResolveEntityExtractionText(const std::vector<tolqpkg::CastMember>& cast, const std::string& text) {
  using Members = std::map<std::string, jsonx::RawValue>;
  if (text.empty()) return text;
  Members answer;
  // Each failure from here on returns the original text, so a caller gets either the full rewrite
  // or no change.
  if (jsonx::Unmarshal(text, &answer)) return text;
  auto entities_it = answer.find("entities");
  if (entities_it == answer.end()) return text;
  std::vector<Members> entities;
  if (jsonx::Unmarshal(entities_it->second.text, &entities) || entities.empty()) return text;
  for (Members& entity : entities) {
    std::string name;
    if (auto it = entity.find("name"); it != entity.end()) {
      if (jsonx::Unmarshal(it->second.text, &name)) name.clear();
    }
    NameResolution r = ResolveCharacterName(cast, name);
    if (r.status == kResolved) {
      base::Result<std::string> id = jsonx::Marshal(r.character_id);
      if (!id.ok()) return text;
      entity["id"] = jsonx::RawValue{*id};
    } else {
      // An explicit null replaces whatever id the answer carried when the name is unresolved or
      // ambiguous.
      entity["id"] = jsonx::RawValue{"null"};
    }
  }
  base::Result<std::string> list = jsonx::Marshal(entities);
  if (!list.ok()) return text;
  // Only this member is replaced; the answer's other members stay raw values.
  entities_it->second = jsonx::RawValue{*list};
  base::Result<std::string> whole = jsonx::Marshal(answer);
  if (!whole.ok()) return text;
  return *whole;
}

void ResolveSceneAnalysis(const std::vector<tolqpkg::CastMember>& cast, SceneAnalysis* analysis) {
  if (analysis == nullptr) return;
  analysis->entity_extraction_response = ResolveEntityExtractionText(cast, analysis->entity_extraction_response);
}

}  // namespace tools::bot
