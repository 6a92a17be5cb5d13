#include "zarnu-tools/code/src/parser/queries.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>

#include "base/context.h"
#include "base/format.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/name_registry.h"
#include "zarnu-tools/code/src/parser/duration.h"
#include "zarnu-tools/code/src/parser/unicode.h"
#include "zarnu-tools/code/src/tolq/cast.h"

namespace tools::parser {

namespace {

// The pattern as given, matched case-insensitively; null when it is empty,
// too long or does not compile (then nothing is filtered).
std::unique_ptr<RE2> compileSlugline(const std::string& pattern) {
  if (pattern.empty() || pattern.size() > kMaxSluglinePatternBytes) return nullptr;
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_case_sensitive(false);
  auto re = std::make_unique<RE2>(pattern, opts);
  if (!re->ok()) return nullptr;
  return re;
}

}  // namespace

base::Result<tolqpkg::Package> LoadTOLQPackage(const std::string& path) {
  base::Result<tolqpkg::Package> p = tolqpkg::LoadPackage(path);
  if (!p.ok()) return base::Errorf("load TOLQ package %q: %w", path, p.error());
  return p;
}

base::Result<ScenesResult> QueryScenes(const tolqpkg::Package* pkg, const SceneQuery* query) {
  if (pkg == nullptr || pkg->story == nullptr) return base::Errorf("invalid TOLQ package");
  const SceneQuery q = query ? *query : SceneQuery();
  const base::Context ctx = base::Background();
  base::Result<tolq::Model> model = tolq::ReadModel(ctx, pkg->path);
  if (!model.ok()) return base::Errorf("QueryScenes: %w", model.error());
  std::string character_id;
  if (!q.character.empty()) {
    base::Result<tolq::Handle<tolq::CharacterRegistry>> reg = tolq::Load<tolq::CharacterRegistry>(ctx, pkg->path, "");
    if (reg.ok()) character_id = reg->Value()->Lookup(q.character).first;
    if (character_id.empty()) return base::Errorf("QueryScenes: unknown character: %s", q.character);
  }
  std::vector<SceneSummary> all;
  for (const tolq::ModelScene& s : model->scenes) {
    SceneSummary info;
    info.id = s.id;
    info.index = s.index;
    info.slugline = s.slugline;
    info.type = s.type;
    info.time_of_day = s.time_of_day;
    info.word_count = s.word_count;
    info.characters = s.characters;
    info.heading = s.slugline;
    info.content = s.text;
    info.duration = CalculateSceneDuration(s.word_count);
    info.events = ExtractEvents(s.text, s.id);
    info.elements = s.events;
    all.push_back(std::move(info));
  }
  const int64_t total = static_cast<int64_t>(all.size());
  std::unique_ptr<RE2> re = compileSlugline(q.slugline_pattern);
  std::vector<SceneSummary> kept;
  for (SceneSummary& s : all) {
    if (re && !RE2::PartialMatch(s.slugline, *re)) continue;
    if (!character_id.empty() &&
        std::find(s.characters.begin(), s.characters.end(), character_id) == s.characters.end()) {
      continue;
    }
    if (q.from_index > 0 && s.index < q.from_index) continue;
    if (q.to_index > 0 && s.index > q.to_index) continue;
    kept.push_back(std::move(s));
  }
  if (!q.sort_by.empty()) {
    auto less = [&](const SceneSummary& a, const SceneSummary& b) {
      if (q.sort_by == "index") return a.index < b.index;
      if (q.sort_by == "slugline") return a.slugline < b.slugline;
      if (q.sort_by == "wordcount") return a.word_count < b.word_count;
      return false;
    };
    // Stable, so scenes with equal keys keep their story order.
    std::stable_sort(kept.begin(), kept.end(), [&](const SceneSummary& a, const SceneSummary& b) {
      return q.descending ? less(b, a) : less(a, b);
    });
  }
  const int64_t n = static_cast<int64_t>(kept.size());
  const int64_t from = std::clamp<int64_t>(q.offset, 0, n);
  const int64_t to = q.limit > 0 ? std::min(n, from + q.limit) : n;
  ScenesResult r;
  r.scenes.assign(std::make_move_iterator(kept.begin() + from), std::make_move_iterator(kept.begin() + to));
  r.total = total;
  r.metadata = {"scenes", total, static_cast<int64_t>(r.scenes.size())};
  return r;
}

namespace {

bool asciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool mentionsCharacter(std::string_view text, const tolqpkg::CastMember& m) {
  if (text.empty()) return false;
  std::vector<std::string> names;
  for (const std::string* n : {&m.name, &m.script_name, &m.short_name}) {
    if (!n->empty()) names.push_back(*n);
  }
  for (const std::string& a : m.AliasValues()) names.push_back(a);
  const std::string upper = ToUpper(text);
  for (const std::string& n : names) {
    if (CountCodePoints(n) <= 2) continue;
    if (ContainsWord(upper, ToUpper(n))) return true;
  }
  return false;
}

}  // namespace

bool ContainsWord(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    bool before = at == 0 || !asciiLetter(text[at - 1]);
    size_t end = at + word.size();
    bool after = end >= text.size() || !asciiLetter(text[end]);
    if (before && after) return true;
  }
  return false;
}

base::Result<CharacterContextResult> QueryCharacterContext(const tolqpkg::Package* pkg, const std::string& id) {
  if (pkg == nullptr || pkg->story == nullptr) return base::Errorf("invalid TOLQ package");
  base::Result<std::map<std::string, tolq::CharacterProfile>> docs = tolqpkg::LoadCharacterDocuments(pkg->path);
  if (!docs.ok()) return base::Errorf("QueryCharacterContext: load character documents: %w", docs.error());
  std::optional<tolq::CharacterRegistry> reg = tolqpkg::LoadCharacterNameRegistry(pkg->path);
  const base::Context ctx = base::Background();
  base::Result<tolq::Model> first = tolq::ReadModel(ctx, pkg->path);
  std::vector<tolqpkg::CastMember> cast = tolqpkg::JoinCast(
      pkg->story.get(), *docs, reg ? &*reg : nullptr, first.ok() ? first->scenes : std::vector<tolq::ModelScene>());
  auto member = std::find_if(cast.begin(), cast.end(), [&](const tolqpkg::CastMember& m) { return m.id == id; });
  if (member == cast.end()) return base::Errorf("character not found: %s", id);
  CharacterContextResult r;
  CharacterInfo& info = r.character;
  info.id = member->id;
  info.name = member->name;
  info.dialogue_lines = member->dialogue_lines;
  info.words = member->words;
  info.scene_count = member->scene_count;
  info.percentage = member->percentage;
  info.aliases = member->AliasValues();
  info.scenes = member->SceneIDs();
  info.is_main = member->is_main;
  if (member->profile) info.importance = member->profile->importance;

  base::Result<tolq::Model> model = tolq::ReadModel(ctx, pkg->path);
  if (!model.ok()) return base::Errorf("QueryCharacterContext: %w", model.error());
  for (const tolq::ModelScene& s : model->scenes) {
    bool speaking = false, found = false;
    for (const tolq::ModelEvent& ev : s.events) {
      if (ev.kind == "action" && mentionsCharacter(ev.text, *member)) {
        r.action_mentions.push_back({s.id, s.slugline, ev.id, ev.text});
        found = true;
      } else if (ev.kind == "dialogue" && ev.character_id == member->id) {
        r.dialogues.push_back({s.id, s.slugline, ev.id, ev.text, ev.parenthetical});
        speaking = found = true;
      }
    }
    bool listed = std::find(s.characters.begin(), s.characters.end(), member->id) != s.characters.end();
    if (speaking || found || listed) r.scene_appearances.push_back({s.id, s.index, s.slugline, speaking});
  }
  const int64_t n = static_cast<int64_t>(r.dialogues.size());
  r.metadata = {"character_context", n, n};
  return r;
}

}  // namespace tools::parser
