/*
 * Selects the scenes of a model that belong to one cast member, gathers evidence from each scene's
 * events and neighbours, and cuts the list into consecutive windows. CollectAppearances puts
 * scenes in order of index and then id, and ChunkAppearances relies on that order, since it reads
 * a window's range off its first and last element. The JsonFields functions tie struct fields to
 * the JSON keys jsonx uses. Apart from those descriptions no state outlives a call, so equal input
 * gives equal windows.
 */
#include "zarnu-tools/code/src/journey/appearances.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "base/filepath.h"
#include "base/strings.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::journey {

const jsonx::RecordDesc& AppearanceEvidence::JsonFields() {
  using A = AppearanceEvidence;
  // Built once, on the first call, and never deleted, so the returned reference stays valid even
  // while other statics are destroyed at exit. The dialogue count has no kOmitEmpty, so a silent
  // appearance still writes a 0.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("scene_id", &A::SceneID),
      jsonx::Field("scene_index", &A::SceneIndex),
      jsonx::Field("slugline", &A::Slugline),
      jsonx::Field("synopsis", &A::Synopsis, jsonx::kOmitEmpty),
      jsonx::Field("dialogue_count", &A::DialogueCount),
      jsonx::Field("sampled_dialogue", &A::SampledDialogue, jsonx::kOmitEmpty),
      jsonx::Field("action_mentions", &A::ActionMentions, jsonx::kOmitEmpty),
      jsonx::Field("co_present_character_ids", &A::CoPresentCharacterIDs, jsonx::kOmitEmpty),
      jsonx::Field("neighbor_scene_ids", &A::NeighborSceneIDs, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& SceneRange::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("start_index", &SceneRange::StartIndex),
      jsonx::Field("end_index", &SceneRange::EndIndex),
      jsonx::Field("start_id", &SceneRange::StartID),
      jsonx::Field("end_id", &SceneRange::EndID),
  });
  return *d;
}

const jsonx::RecordDesc& ChunkSummary::JsonFields() {
  using S = ChunkSummary;
  // The marshalled summary is what gets stored as the artifact's envelope, so renaming a key here
  // changes the stored form as well as the answers that decode.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schema_version", &S::SchemaVersion),
      jsonx::Field("character_id", &S::CharacterID),
      jsonx::Field("chunk_index", &S::ChunkIndex),
      jsonx::Field("scene_range", &S::Range),
      jsonx::Field("start_state", &S::StartState),
      jsonx::Field("end_state", &S::EndState),
      jsonx::Field("goals", &S::Goals),
      jsonx::Field("decisions", &S::Decisions),
      jsonx::Field("relationship_shifts", &S::RelationshipShifts),
      jsonx::Field("conflicts", &S::Conflicts),
      jsonx::Field("dialogue_observations", &S::DialogueObservations),
      jsonx::Field("unresolved_threads", &S::UnresolvedThreads),
      jsonx::Field("evidence_scene_ids", &S::EvidenceSceneIDs),
  });
  return *d;
}

const jsonx::RecordDesc& JourneyChunk::JsonFields() {
  using C = JourneyChunk;
  // ChunkAppearances leaves Summary unset, so a freshly cut chunk is written without that key.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schema_version", &C::SchemaVersion),
      jsonx::Field("character_id", &C::CharacterID),
      jsonx::Field("chunk_index", &C::ChunkIndex),
      jsonx::Field("total_chunks", &C::TotalChunks),
      jsonx::Field("scene_range", &C::Range),
      jsonx::Field("appearances", &C::Appearances),
      jsonx::Field("summary", &C::Summary, jsonx::kOmitEmpty),
  });
  return *d;
}

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  // Blank input has to leave here, because the length below would be computed from npos. For " Ann
  // " b is 1 and e is 3, which gives a length of 3.
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

// "(?i)\b(?:names...)\b" over the member's names, quoted; null without one.
std::unique_ptr<RE2> buildMentionRegex(const tolqpkg::CastMember& m) {
  std::vector<std::string> names = {m.name, m.script_name, m.short_name};
  for (const tolqpkg::Alias& a : m.aliases) names.push_back(a.value);
  std::vector<std::string> quoted;
  for (const std::string& n : names) {
    std::string t = trim(n);
    // A blank name must not reach the pattern: an empty alternative would match at any word
    // boundary and make nearly every action a mention. Quoting keeps a dot in a name literal.
    if (!t.empty()) quoted.push_back(RE2::QuoteMeta(t));
  }
  if (quoted.empty()) return nullptr;
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>("(?i)\\b(?:" + base::Join(quoted, "|") + ")\\b", options);
  // A pattern that RE2 rejects, for instance one with invalid UTF-8, costs the character its
  // action mentions but not its appearances.
  if (!re->ok()) return nullptr;
  return re;
}

}  // namespace

std::vector<AppearanceEvidence> CollectAppearances(const tolqpkg::Model& model,
                                                   const std::vector<tolqpkg::CastMember>& cast,
                                                   const std::string& character_id) {
  std::vector<AppearanceEvidence> out;
  if (character_id.empty()) return out;
  // Points into cast, which stays untouched during the call. If two members share the id, the
  // first one is used.
  const tolqpkg::CastMember* member = nullptr;
  for (const tolqpkg::CastMember& m : cast) {
    if (m.id == character_id) {
      member = &m;
      break;
    }
  }
  if (member == nullptr) return out;
  std::unordered_set<std::string> scene_set;
  for (const tolqpkg::CastScene& s : member->scenes) scene_set.insert(s.scene_id);
  // Sorting pointers leaves the caller's model in its own order and copies no scene.
  std::vector<const tolq::ModelScene*> scenes;
  for (const tolq::ModelScene& s : model.scenes) scenes.push_back(&s);
  std::stable_sort(scenes.begin(), scenes.end(), [](const tolq::ModelScene* a, const tolq::ModelScene* b) {
    if (a->index != b->index) return a->index < b->index;
    return a->id < b->id;
  });
  std::unique_ptr<RE2> mention = buildMentionRegex(*member);
  for (size_t i = 0; i < scenes.size(); ++i) {
    const tolq::ModelScene& scene = *scenes[i];
    bool listed = std::find(scene.characters.begin(), scene.characters.end(), character_id) != scene.characters.end();
    // Either source is enough: the member's own scene list or the scene's character list. A
    // skipped scene stays in the sorted list, so it can still be a neighbour.
    if (!scene_set.count(scene.id) && !listed) continue;
    AppearanceEvidence ev;
    ev.SceneID = scene.id;
    ev.SceneIndex = scene.index;
    ev.Slugline = scene.slugline;
    // A flag rather than a test for an empty Synopsis, so that a first synopsis event with empty
    // text still wins over later ones.
    bool synopsis_seen = false;
    for (const tolq::ModelEvent& e : scene.events) {
      if (e.kind == "synopsis" && !synopsis_seen) {
        ev.Synopsis = e.text;
        synopsis_seen = true;
      }
      if (e.kind == "dialogue" && e.character_id == character_id) {
        // Counts each line but keeps the first five: seven lines give a count of 7 and five
        // samples.
        ++ev.DialogueCount;
        if (ev.SampledDialogue.size() < 5) ev.SampledDialogue.push_back(e.text);
      }
      // The null check must come before the match, since mention is null for a member without a
      // usable name.
      if (e.kind == "action" && mention && RE2::PartialMatch(e.text, *mention)) ev.ActionMentions.push_back(e.text);
    }
    std::unordered_set<std::string> seen;
    for (const std::string& c : scene.characters) {
      if (c.empty() || c == character_id || !seen.insert(c).second) continue;
      ev.CoPresentCharacterIDs.push_back(c);
    }
    std::sort(ev.CoPresentCharacterIDs.begin(), ev.CoPresentCharacterIDs.end());
    if (i > 0) ev.NeighborSceneIDs.push_back(scenes[i - 1]->id);
    // Neighbours come from the whole sorted list, not from the appearances; the first and last
    // scene have one at most.
    if (i + 1 < scenes.size()) ev.NeighborSceneIDs.push_back(scenes[i + 1]->id);
    out.push_back(std::move(ev));
  }
  return out;
}

std::vector<JourneyChunk> ChunkAppearances(const std::string& character_id,
                                           const std::vector<AppearanceEvidence>& appearances, int chunk_size) {
  std::vector<JourneyChunk> chunks;
  size_t size = chunk_size <= 0 ? 8 : static_cast<size_t>(chunk_size);
  // Rounds up: 9 appearances in windows of 8 give (9 + 7) / 8 = 2, and an empty list gives 0.
  size_t total = (appearances.size() + size - 1) / size;
  for (size_t i = 0; i < total; ++i) {
    JourneyChunk c;
    c.CharacterID = character_id;
    c.ChunkIndex = static_cast<int64_t>(i);
    c.TotalChunks = static_cast<int64_t>(total);
    // Cuts the last window short: with 9 appearances and size 8, window 1 ends at min(16, 9) = 9.
    size_t end = std::min((i + 1) * size, appearances.size());
    c.Appearances.assign(appearances.begin() + static_cast<std::ptrdiff_t>(i * size),
                         appearances.begin() + static_cast<std::ptrdiff_t>(end));
    // front and back need a non-empty window, which holds because i < total implies that i * size
    // lies below the number of appearances.
    c.Range = SceneRange{c.Appearances.front().SceneIndex, c.Appearances.back().SceneIndex,
                         c.Appearances.front().SceneID, c.Appearances.back().SceneID};
    chunks.push_back(std::move(c));
  }
  return chunks;
}

std::string ChunkPath(const std::string& character_id, int64_t chunk_index) {
  return base::filepath::Join(
      {"analysis", "character-journey", character_id, "chunk-" + std::to_string(chunk_index) + ".json"});
}

}  // namespace tools::journey
