/*
 * Repairs character names in stored analyses and links observed scene interactions, as two
 * separate jobs. ReResolveNames loads the cast once and passes it to reResolveKind, first for
 * characters, then for scenes; each document is decoded into a map of raw JSON members, edited in
 * place, counted and written back. PersistObservedInteractions uses no cast: it decodes a scene
 * answer, looks both endpoints up in an EntityRegistry loaded from storage and creates edges for
 * bound pairs. An interaction is returned whether or not an edge comes of it.
 */
#include "zarnu-tools/code/src/bot/namerepair.h"

#include <map>
#include <set>

#include "base/format.h"
#include "base/ulid.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/entityregistry.h"
#include "zarnu-tools/code/src/bot/nameresolution.h"
#include "zarnu-tools/code/src/bot/relations.h"
#include "zarnu-tools/code/src/graph/storage/payloads.h"
#include "zarnu-tools/code/src/tolq/cast.h"

namespace tools::bot {

using jsonx::Field;
using jsonx::kOmitEmpty;

const jsonx::RecordDesc& ResolveReport::JsonFields() {
  // Built on the first call and never deleted, so the returned reference stays valid for the life
  // of the process.
  static const auto* d = new jsonx::RecordDesc({
      Field("artifacts", &ResolveReport::artifacts),
      Field("resolved", &ResolveReport::resolved),
      Field("unresolved", &ResolveReport::unresolved),
      Field("ambiguous", &ResolveReport::ambiguous),
  });
  return *d;
}

const jsonx::RecordDesc& SceneRelationship::JsonFields() {
  using S = SceneRelationship;
  // Both names and the binding lack kOmitEmpty, so they are written even when empty; an unbound
  // row still shows what the answer said.
  static const auto* d = new jsonx::RecordDesc({
      Field("from_character_id", &S::from_character_id, kOmitEmpty),
      Field("to_character_id", &S::to_character_id, kOmitEmpty),
      Field("from_name", &S::from_name),
      Field("to_name", &S::to_name),
      Field("interaction_type", &S::interaction_type, kOmitEmpty),
      Field("valence", &S::valence, kOmitEmpty),
      Field("significance", &S::significance, kOmitEmpty),
      Field("binding", &S::binding),
      Field("reason", &S::reason, kOmitEmpty),
  });
  return *d;
}

namespace {

// Replaces one member with the JSON form of value. When value cannot be marshalled the document is
// left untouched, so the old member survives.
template <class T>
bool setMember(JSONMap& doc, const std::string& key, const T& value) {
  base::Result<std::string> text = jsonx::Marshal(value);
  if (!text.ok()) return false;
  doc[key] = jsonx::RawValue{*text};
  return true;
}

// Any status other than resolved or ambiguous lands in unresolved, so the three counters add up to
// the number of statuses passed in.
void count(ResolveReport& report, const std::string& status) {
  if (status == kResolved) {
    ++report.resolved;
  } else if (status == kAmbiguous) {
    ++report.ambiguous;
  } else {
    ++report.unresolved;
  }
}

// Resolves the "relationships" of a character document in place; the
// statuses of its relationships.
std::vector<std::string> reResolveCharacter(const std::vector<tolqpkg::CastMember>& cast, JSONMap& doc) {
  std::vector<std::string> statuses;
  auto it = doc.find("relationships");
  if (it == doc.end()) return statuses;
  std::vector<JSONMap> relationships;
  // Unmarshal yields an error that tests true on failure. A member that is not a list of objects
  // is left as stored and adds no statuses.
  if (jsonx::Unmarshal(it->second.text, &relationships) || relationships.empty()) return statuses;
  for (JSONMap& rel : relationships) {
    std::string name;
    // A missing or non-string name ends up empty, which resolves to unresolved; the relationship
    // is still counted and stamped with that status.
    if (auto n = rel.find("character_name"); n != rel.end() && jsonx::Unmarshal(n->second.text, &name)) name.clear();
    NameResolution r = ResolveCharacterName(cast, name);
    statuses.push_back(r.status);
    // The id is erased, not just skipped: if an alias has left the cast since the last run, the id
    // it once gave must not stay beside an unresolved status. The candidates below follow the same
    // rule.
    if (r.character_id.empty()) {
      rel.erase("character_id");
    } else {
      setMember(rel, "character_id", r.character_id);
    }
    setMember(rel, "character_resolution", r.status);
    if (r.candidates.empty()) {
      rel.erase("character_candidates");
    } else {
      setMember(rel, "character_candidates", r.candidates);
    }
  }
  setMember(doc, "relationships", relationships);
  return statuses;
}

// Resolves the "entity_extraction_response" of a scene document in place;
// the statuses of its named entities.
std::vector<std::string> reResolveScene(const std::vector<tolqpkg::CastMember>& cast, JSONMap& doc) {
  std::vector<std::string> statuses;
  auto it = doc.find("entity_extraction_response");
  if (it == doc.end()) return statuses;
  std::string text;
  // The member is a JSON string whose content is itself JSON, so it is decoded twice: here to
  // plain text, then by decodeSceneEntities.
  if (jsonx::Unmarshal(it->second.text, &text) || text.empty()) return statuses;
  // Statuses are gathered in a pass of their own because ResolveEntityExtractionText returns only
  // text. Entities without a name are not counted here, though that function still sets their id
  // to null.
  for (const LLMSceneEntity& e : decodeSceneEntities(text).entities) {
    if (!e.name.empty()) statuses.push_back(ResolveCharacterName(cast, e.name).status);
  }
  std::string resolved = ResolveEntityExtractionText(cast, text);
  if (resolved != text) setMember(doc, "entity_extraction_response", resolved);
  return statuses;
}

base::Error reResolveKind(const base::Context& ctx, const AnalysisStore& store,
                          const std::vector<tolqpkg::CastMember>& cast, const std::string& kind,
                          ResolveReport& report) {
  base::Result<std::vector<std::string>> ids = store.ListAnalysisResults(ctx, kind);
  if (!ids.ok()) return base::Errorf("reResolveKind %s: %w", kind, ids.error());
  for (const std::string& id : *ids) {
    base::Result<std::optional<std::string>> stored = store.ReadAnalysisResult(ctx, kind, id);
    // Both a failed read and an empty optional, meaning no stored result, skip this id without
    // ending the run.
    if (!stored.ok() || !*stored) continue;
    JSONMap doc;
    if (jsonx::Unmarshal(**stored, &doc)) continue;
    std::vector<std::string> statuses;
    if (kind == "character") {
      // The typed record is decoded only to check that the document fits it. The edits go to doc,
      // whose raw members also carry fields the record does not know.
      CharacterAnalysis record;
      if (jsonx::Unmarshal(**stored, &record)) continue;
      statuses = reResolveCharacter(cast, doc);
    } else {
      SceneAnalysis record;
      if (jsonx::Unmarshal(**stored, &record)) continue;
      statuses = reResolveScene(cast, doc);
    }
    // Counted before the write. If the write then fails, ReResolveNames returns the error alone
    // and these counts are dropped with the report.
    for (const std::string& s : statuses) count(report, s);
    base::Result<std::string> written = store.WriteAnalysisResult(ctx, kind, id, doc);
    if (!written.ok()) return base::Errorf("reResolveKind %s %s: %w", kind, id, written.error());
    ++report.artifacts;
  }
  return base::Error();
}

}  // namespace

base::Result<ResolveReport> ReResolveNames(const base::Context& ctx, const std::string& root) {
  base::Result<std::vector<tolqpkg::CastMember>> cast = tolqpkg::LoadCast(root);
  if (!cast.ok()) return base::Errorf("ReResolveNames: %w", cast.error());
  AnalysisStore store{root};
  ResolveReport report;
  // A listing or write error among the characters returns at once, so the scenes are then not
  // touched.
  for (const char* kind : {"character", "scene"}) {
    if (base::Error err = reResolveKind(ctx, store, *cast, kind, report)) return err;
  }
  return report;
}

namespace {

// One interaction as the answer spells it. Its emotional_valence becomes valence in
// SceneRelationship, and its description is not carried over.
struct rawSceneInteraction {
  std::string from, to, interaction_type, emotional_valence, significance, description;
  static const jsonx::RecordDesc& JsonFields() {
    using R = rawSceneInteraction;
    static const auto* d = new jsonx::RecordDesc({
        Field("from", &R::from),
        Field("to", &R::to),
        Field("interaction_type", &R::interaction_type),
        Field("emotional_valence", &R::emotional_valence),
        Field("significance", &R::significance),
        Field("description", &R::description),
    });
    return *d;
  }
};

struct interactionAnswer {
  std::vector<rawSceneInteraction> character_interactions;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d =
        new jsonx::RecordDesc({Field("character_interactions", &interactionAnswer::character_interactions)});
    return *d;
  }
};

// The id of the character an endpoint names, or the note why there is none.
std::string endpoint(const EntityResolver& resolver, const std::string& name, std::string* note) {
  // Trimmed before the lookup, so " Mary " is looked up as "Mary" and a name of blanks alone
  // counts as not reported. The note is written only when no id is returned.
  std::string trimmed(base::TrimWhiteSpace(name));
  if (trimmed.empty()) {
    *note = "no name reported";
    return "";
  }
  if (std::optional<CharacterInfo> c = resolver.CastIdentity(trimmed)) return c->id;
  *note = "no character by this name";
  return "";
}

}  // namespace

base::Result<std::vector<SceneRelationship>> PersistObservedInteractions(const base::Context& ctx,
                                                                         graph::storage::Storage& storage,
                                                                         const std::string& story_id,
                                                                         const SceneAnalysis* analysis) {
  std::vector<SceneRelationship> out;
  // A null analysis, an empty answer and, below, one that does not decode or lists no interactions
  // give an empty result, not an error. These checks come before the registry load, so storage is
  // not read when there is nothing to link.
  if (analysis == nullptr || analysis->llm_response.empty()) return out;
  interactionAnswer answer;
  if (jsonx::Unmarshal(analysis->llm_response, &answer) || answer.character_interactions.empty()) return out;
  EntityRegistry registry(story_id);
  if (base::Error err = registry.LoadCharacters(ctx, storage)) {
    return base::Errorf("PersistObservedInteractions: load characters: %w", err);
  }
  EntityResolver resolver(&registry);
  // Maps a source character id to the target ids it already has an edge to, from storage or from
  // this call.
  std::map<std::string, std::set<std::string>> linked;
  for (const rawSceneInteraction& in : answer.character_interactions) {
    SceneRelationship rel;
    std::string from_note, to_note;
    rel.from_character_id = endpoint(resolver, in.from, &from_note);
    rel.to_character_id = endpoint(resolver, in.to, &to_note);
    // The names keep the answer's exact spelling, blanks included; only the lookup and the reason
    // text use the trimmed form.
    rel.from_name = in.from;
    rel.to_name = in.to;
    rel.interaction_type = in.interaction_type;
    rel.valence = in.emotional_valence;
    rel.significance = in.significance;
    bool bound = !rel.from_character_id.empty() && !rel.to_character_id.empty();
    rel.binding = bound ? "bound" : "unbound";
    if (!bound) {
      std::vector<std::string> parts;
      if (rel.from_character_id.empty()) {
        parts.push_back(base::Sprintf("from %q: %s", std::string(base::TrimWhiteSpace(in.from)), from_note));
      }
      if (rel.to_character_id.empty()) {
        parts.push_back(base::Sprintf("to %q: %s", std::string(base::TrimWhiteSpace(in.to)), to_note));
      }
      // With a blank source and an unknown target "Bob" the reason reads: from "": no name
      // reported; to "Bob": no character by this name.
      for (size_t i = 0; i < parts.size(); ++i) rel.reason += (i > 0 ? "; " : "") + parts[i];
    }
    // Added before any edge work, so the skips below cost only the edge and not the returned row.
    out.push_back(rel);
    if (!bound) continue;
    auto [targets, first] = linked.try_emplace(rel.from_character_id);
    // True only the first time this source appears, so its existing edges are listed once per call
    // however many interactions it has.
    if (first) {
      graph::storage::EdgeFilter filter;
      filter.type = std::string(graph::storage::kEdgeAnalysisInferred);
      filter.from_id = rel.from_character_id;
      if (base::Result<graph::storage::EdgeQuery> q = storage.ListEdges(ctx, filter); q.ok()) {
        for (const graph::storage::Edge& e : q->edges) targets->second.insert(e.to_id);
      }
    }
    // Pairs are ordered: A to B and B to A get an edge each. When A to B occurs twice, the edge
    // keeps the first one's metadata and the second is only returned.
    if (targets->second.count(rel.to_character_id)) continue;
    graph::storage::AnalysisInferredMetadata meta{analysis->scene_id, in.interaction_type, in.emotional_valence,
                                                  in.significance};
    base::Result<std::string> text = jsonx::Marshal(meta);
    if (!text.ok()) continue;
    base::Result<std::string> id = base::GenerateEntityID("edge_");
    if (!id.ok()) continue;
    graph::storage::Edge e;
    e.id = *id;
    e.type = std::string(graph::storage::kEdgeAnalysisInferred);
    e.from_id = rel.from_character_id;
    e.to_id = rel.to_character_id;
    e.story_id = story_id;
    e.metadata.text = *text;
    // CreateEdge's error tests true on failure. The target is then not recorded, so a later
    // interaction of the same pair tries again.
    if (storage.CreateEdge(ctx, e)) continue;
    targets->second.insert(rel.to_character_id);
  }
  return out;
}

}  // namespace tools::bot
