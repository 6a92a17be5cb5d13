#include "zarnu-tools/code/src/parser/import.h"

#include <sys/stat.h>

#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/path_fits.h"
#include "base/path_walk.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/history/history_layout.h"
#include "tolqprotocol/history/snapshot_retire.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/portability/staged_target.h"
#include "tolqprotocol/portability/tree.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/names.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/recovery.h"
#include "zarnu-tools/code/src/common/errors.h"
#include "zarnu-tools/code/src/common/ids.h"
#include "zarnu-tools/code/src/parser/claim.h"
#include "zarnu-tools/code/src/parser/consolidate.h"
#include "zarnu-tools/code/src/parser/parse.h"
#include "zarnu-tools/code/src/parser/sourcemap.h"
#include "zarnu-tools/code/src/parser/unicode.h"
#include "zarnu-tools/code/src/parser/writer.h"

namespace tools::parser {

namespace {

constexpr std::string_view kActor = "zarnu-tools";
constexpr std::string_view kLedgerV3 = "tolq.ledger.v3";

// The committed state a re-import starts from.
struct StoryBase {
  tolq::StoryIndex index;
  tolq::CharacterRegistry characters;
  tolq::LocationRegistry locations;
  tolq::Composition composition;
};

// What the staging steps take.
struct Prepared {
  tolqpkg::Package pkg;
  tolq::StoryIndex index;
  tolq::SceneSourceMap proof;
  WriteContext wc;
  std::vector<tolq::Event> events;
  tolq::Composition composition;
  std::vector<LedgerEntityFact> ledger;
  IntroducedNames introduced;
};

base::Error mintMissing(std::map<std::string, std::string>& index, const std::vector<std::string>& keys,
                        const std::function<base::Result<std::string>()>& generate, std::vector<std::string>& list) {
  std::set<std::string> listed(list.begin(), list.end());
  for (const std::string& key : keys) {
    std::string& id = index[key];
    if (id.empty()) {
      base::Result<std::string> made = generate();
      if (!made.ok()) return made.error();
      id = *made;
    }
    if (listed.insert(id).second) list.push_back(id);
  }
  return base::Error();
}

int64_t durationMs(std::string_view text) { return 60000 * static_cast<int64_t>(CountWords(text)) / 250; }

base::Result<tolq::Event> storyEvent(const std::string& given_id, const std::map<std::string, std::string>& names,
                                     const std::string& source_hash, const ComposedElement& element) {
  std::string id = given_id;
  if (id.empty()) {
    base::Result<std::string> made = common::GenerateEventID(element.kind);
    if (!made.ok()) return base::Errorf("mint event ID: %w", made.error());
    id = *made;
  }
  tolq::Event ev;
  ev.id = id;
  const tolq::SceneElement& el = element.el;
  ev.text = el.text;
  ev.parenthetical = el.parenthetical;
  ev.simultaneous = el.simultaneous;
  ev.emphasis = el.emphasis;
  ev.centered = el.centered;
  if (source_hash.empty() || element.lines.first <= 0) return base::Errorf("event %s has no source lines", id);
  tolq::EventSourceLines lines;
  lines.source_hash = source_hash;
  lines.first_line = element.lines.first;
  lines.last_line = element.lines.last;
  if (id.rfind("dialogue_", 0) == 0) {
    lines.cue_line = element.lines.cue;
    lines.parenthetical_lines = element.lines.wrylies;
    auto who = names.find(tolq::NormalizeName(element.speaker));
    if (who == names.end()) return base::Errorf("dialogue cue %q has no registered character", element.speaker);
    ev.character_id = who->second;
  }
  ev.source_lines = std::move(lines);
  return ev;
}

base::Result<tolq::Composition> storyComposition(const WriteContext& wc, const std::string& title,
                                                 const tolq::Composition* base) {
  tolq::Composition c;
  if (base) {
    c.id = base->id;
    c.story_id = base->story_id;
    c.name = base->name;
    return c;
  }
  base::Result<std::string> id = base::GenerateEntityID("composition_");
  if (!id.ok()) return base::Errorf("generate composition ID: %w", id.error());
  c.id = *id;
  c.story_id = wc.story_id;
  c.name = title.empty() ? "Main" : title;
  return c;
}

base::Error storyEvents(const ParsedScreenplay& sp, const WriteContext& wc, const std::string& title,
                        const tolq::Composition* base, std::vector<tolq::Event>* events, tolq::Composition* comp) {
  // Every name a parsed character goes by, its aliases included, names it:
  // dialogue keeps the cue names it was parsed with.
  std::map<std::string, std::string> names = SpeakerIDs(sp, wc.character_index);
  base::Result<tolq::Composition> made = storyComposition(wc, title, base);
  if (!made.ok()) return made.error();
  *comp = std::move(*made);
  int64_t at = 0;
  for (const ParsedScene& scene : sp.scenes) {
    std::string key = std::to_string(scene.index);
    tolq::Segment seg;
    seg.scene_id = wc.scene_index.at(key);
    auto composed = wc.composed.find(key);
    if (composed != wc.composed.end()) {
      const std::vector<std::string>* ids = nullptr;
      if (auto it = wc.element_ids.find(key); it != wc.element_ids.end()) ids = &it->second;
      for (size_t k = 0; k < composed->second.size(); ++k) {
        std::string id = ids && k < ids->size() ? (*ids)[k] : "";
        const ComposedElement& element = composed->second[k];
        base::Result<tolq::Event> ev = storyEvent(id, names, sp.parsed_source_hash, element);
        if (!ev.ok()) {
          // Named by its heading and script line too, which the writer
          // finds the line by.
          const int64_t line = element.lines.cue > 0 ? element.lines.cue : element.lines.first;
          if (line <= 0) return base::Errorf("scene %s %q: %w", key, scene.slugline, ev.error());
          return base::Errorf("scene %s %q, line %d: %w", key, scene.slugline, line, ev.error());
        }
        int64_t d = durationMs(ev->text);
        seg.events.push_back({ev->id, at, d});
        at += d;
        events->push_back(std::move(*ev));
      }
    }
    comp->segments.push_back(std::move(seg));
  }
  return base::Error();
}

std::vector<LedgerEntityFact> storyLedgerFacts(const ParsedScreenplay& sp, WriteContext& wc,
                                               const tolq::Composition& comp) {
  for (size_t i = 0; i < sp.scenes.size() && i < comp.segments.size(); ++i) {
    std::string key = std::to_string(sp.scenes[i].index);
    if (!wc.element_ids.count(key)) continue;
    std::vector<std::string> ids;
    for (const tolq::PlacedEvent& p : comp.segments[i].events) ids.push_back(p.id);
    wc.element_ids[key] = std::move(ids);
  }
  std::vector<LedgerEntityFact> out;
  auto add = [&](const std::string& id, std::string_view type, const std::string& key) {
    if (!id.empty() && !key.empty()) out.push_back({id, std::string(type), key});
  };
  // The source keys are those the identity resolution worked out.
  for (const ParsedScene& scene : sp.scenes) {
    std::string key = std::to_string(scene.index);
    add(wc.scene_index[key], "scene", wc.scene_source_keys[key]);
  }
  for (const identity::Entity& e : IncomingCharacters(sp)) add(wc.character_index[e.ref], "character", e.source_key);
  for (const identity::Entity& e : IncomingLocations(sp)) add(wc.location_index[e.ref], "location", e.source_key);
  for (const ParsedScene& scene : sp.scenes) {
    std::string key = std::to_string(scene.index);
    auto els = wc.element_index.find(key);
    if (els == wc.element_index.end() || els->second.empty()) continue;
    const std::vector<std::string>& ids = wc.element_ids[key];
    const std::vector<std::string>& keys = wc.element_source_keys[key];
    for (size_t k = 0; k < keys.size(); ++k) add(k < ids.size() ? ids[k] : "", "element", keys[k]);
  }
  return out;
}

// Empties value, giving its memory back (a moved-from container may keep
// its own).
template <class T>
void release(T& value) {
  T gone = std::move(value);
  value = T();
}

void releaseElementState(WriteContext& wc) {
  release(wc.composed);
  release(wc.element_index);
  release(wc.element_ids);
  release(wc.element_source_keys);
  release(wc.scene_source_keys);
  release(wc.identity);
  release(wc.line_binds);
}

base::Result<Prepared> prepareStoryDocuments(ParsedScreenplay& sp, const std::string& source,
                                             const ParseOptions& options, const StoryBase* base,
                                             const tolq::StoryDataDraft* draft) {
  TOLQWriter writer(common::IDFactory(), options.location_merges);
  CommittedPackage committed;
  if (base) {
    committed.files = &draft->base;
    if (draft->ledger) committed.ledger = &draft->ledger->entities;
  }
  base::Result<WriteContext> wc = writer.BuildWriteContext(sp, committed);
  if (!wc.ok()) return base::Errorf("resolve story import: %w", wc.error());
  Prepared p;
  p.wc = std::move(*wc);
  if (base) {
    p.index = base->index;
    p.index.scenes.clear();
    p.index.events.clear();
  } else {
    p.index.story_id = p.wc.story_id;
  }
  for (const ParsedScene& scene : sp.scenes) {
    std::string& id = p.wc.scene_index[std::to_string(scene.index)];
    if (id.empty()) {
      base::Result<std::string> made = common::GenerateSceneID();
      if (!made.ok()) return base::Errorf("generate scene ID: %w", made.error());
      id = *made;
    }
    p.index.scenes.push_back(id);
  }
  std::vector<std::string> char_keys, loc_keys;
  for (const auto& [key, c] : sp.characters) char_keys.push_back(key);
  for (const auto& [key, l] : sp.locations) loc_keys.push_back(key);
  if (base::Error err = mintMissing(
          p.wc.character_index, char_keys, [] { return common::GenerateCharacterID(); }, p.index.characters)) {
    return base::Errorf("generate character ID: %w", err);
  }
  if (base::Error err = mintMissing(
          p.wc.location_index, loc_keys, [] { return common::GenerateLocationID(); }, p.index.locations)) {
    return base::Errorf("generate location ID: %w", err);
  }
  p.pkg = writer.BuildPackage(sp, p.wc);
  base::Result<tolq::SceneSourceMap> proof = BuildSceneSourceMap(sp, source, p.wc.scene_index, *p.pkg.story);
  if (!proof.ok()) return base::Errorf("prepare scene source proof: %w", proof.error());
  p.proof = std::move(*proof);
  if (base::Error err =
          storyEvents(sp, p.wc, p.pkg.info->title, base ? &base->composition : nullptr, &p.events, &p.composition)) {
    return err;
  }
  for (const tolq::Event& ev : p.events) p.index.events.push_back(ev.id);
  if (!base) p.index.compositions = {p.composition.id};
  p.ledger = storyLedgerFacts(sp, p.wc, p.composition);
  // The per-element working state has gone into the events and the facts;
  // the staging needs only the indexes of scenes, characters and locations.
  releaseElementState(p.wc);
  return p;
}

// The scene documents up to the first scene whose heading location has no
// resolved identifier, and that scene's refusal.
base::Error sceneDocuments(const ParsedScreenplay& sp, const Prepared& p, std::vector<tolq::SceneDocument>* docs) {
  for (size_t i = 0; i < sp.scenes.size(); ++i) {
    const ParsedScene& scene = sp.scenes[i];
    tolq::SceneDocument doc;
    doc.id = p.index.scenes[i];
    doc.slugline = scene.slugline;
    doc.type = scene.type;
    doc.time_of_day = scene.time_of_day;
    if (!scene.location_name.empty()) {
      auto it = p.wc.location_index.find(scene.location_name);
      if (it == p.wc.location_index.end() || it->second.empty()) {
        return base::Errorf("heading location %q lacks a resolved ID", scene.location_name);
      }
      doc.location_id = it->second;
    }
    docs->push_back(std::move(doc));
  }
  return base::Error();
}

// Stages the documents of list, then the scene documents, as one list; the
// refusal of a scene whose location is unresolved comes after the errors
// of the documents before it. labels[n] names list's document n in its
// failure ("stage story info" and the like).
base::Error stageWithSceneDocuments(const base::Context& ctx, tolq::StoryDataDraft* draft, const ParsedScreenplay& sp,
                                    const Prepared& p, tolq::StoryDocumentList& list,
                                    const std::vector<const char*>& labels) {
  std::vector<tolq::SceneDocument> docs;
  base::Error unresolved = sceneDocuments(sp, p, &docs);
  for (const tolq::SceneDocument& doc : docs) list.Add(doc.id, doc);
  size_t failed = 0;
  if (base::Error err = tolq::StageStoryDocumentList(ctx, draft, list, &failed)) {
    if (failed < labels.size()) return base::Errorf("%s: %w", labels[failed], err);
    return base::Errorf("stage scene document %s: %w", docs[failed - labels.size()].id, err);
  }
  return unresolved;
}

// Stages a profile and a registry entry for every parsed character or
// location whose identifier known does not hold yet; collide_text names the
// refusal of a name already registered.
template <class Profile, class Registry, class Parsed>
base::Error stageNewNamed(const base::Context& ctx, tolq::StoryDataDraft* draft,
                          const std::map<std::string, Parsed>& parsed, const std::map<std::string, std::string>& index,
                          Registry& reg, std::set<std::string>& known, std::string_view collide_text,
                          std::string_view stage_text, bool* added) {
  for (const auto& [key, item] : parsed) {
    const std::string& id = index.at(key);
    if (known.count(id)) continue;
    std::string name = tolq::NormalizeName(key);
    if (reg.names.count(name)) return base::Errorf(collide_text, name);
    reg.names[name] = {id, key, std::string(tolq::kOriginParsed)};
    Profile profile;
    profile.id = id;
    profile.name = item.name;
    if (base::Error err = tolq::StageStoryDocument(ctx, draft, id, profile)) return base::Errorf(stage_text, id, err);
    known.insert(id);
    *added = true;
  }
  return base::Error();
}

base::Error stageNewCharacters(const base::Context& ctx, tolq::StoryDataDraft* draft, const ParsedScreenplay& sp,
                               const std::map<std::string, std::string>& index, tolq::CharacterRegistry& reg,
                               std::set<std::string>& known, std::string_view collide_text, bool* added) {
  return stageNewNamed<tolq::CharacterProfile>(ctx, draft, sp.characters, index, reg, known, collide_text,
                                               "stage character %s: %w", added);
}

base::Error stageNewLocations(const base::Context& ctx, tolq::StoryDataDraft* draft, const ParsedScreenplay& sp,
                              const std::map<std::string, std::string>& index, tolq::LocationRegistry& reg,
                              std::set<std::string>& known, std::string_view collide_text, bool* added) {
  return stageNewNamed<tolq::LocationProfile>(ctx, draft, sp.locations, index, reg, known, collide_text,
                                              "stage location %s: %w", added);
}

// Stages one ledger entity per fact; the facts' texts move into the
// entities, so facts is emptied.
base::Error stageLedgerEntities(tolq::StoryDataDraft* draft, std::vector<LedgerEntityFact>& facts,
                                const std::vector<std::string>& retire) {
  const std::string now = LocalNowRFC3339();
  for (LedgerEntityFact& f : facts) {
    tolq::LedgerEntity e;
    auto base = draft->base_entities.find(f.id);
    if (base == draft->base_entities.end() || base->second == nullptr) {
      e.id = f.id;
      e.type = std::move(f.type);
      e.source_key = std::move(f.source_key);
      e.first_seen = now;
    } else {
      e = *base->second;
      if (e.source_key != f.source_key) {
        e.prior_source_keys.push_back(e.source_key);
        e.source_key = std::move(f.source_key);
      }
    }
    e.last_seen = now;
    e.retired = false;
    draft->entities[std::move(f.id)] = std::move(e);
  }
  release(facts);
  for (const std::string& id : retire) {
    auto base = draft->base_entities.find(id);
    if (base == draft->base_entities.end() || base->second == nullptr) continue;
    tolq::LedgerEntity e = *base->second;
    e.retired = true;
    draft->entities[id] = std::move(e);
  }
  return base::Error();
}

// The events and the composition, which both imports stage; once staged they
// are let go.
base::Error stageEventsAndProof(const base::Context& ctx, tolq::StoryDataDraft* draft, Prepared& p) {
  tolq::StoryDocumentList list;
  for (const tolq::Event& ev : p.events) list.Add(ev.id, ev);
  list.Add(p.composition.id, p.composition);
  size_t failed = 0;
  if (base::Error err = tolq::StageStoryDocumentList(ctx, draft, list, &failed)) {
    if (failed < p.events.size()) return base::Errorf("stage event %s: %w", p.events[failed].id, err);
    return base::Errorf("stage composition: %w", err);
  }
  release(p.events);
  release(p.composition);
  return base::Error();
}

base::Error stageFirstStoryDocuments(const base::Context& ctx, tolq::StoryDataDraft* draft, const std::string& source,
                                     const ParsedScreenplay& sp, Prepared& p) {
  draft->files["text.fountain"] = source;
  tolq::StoryDocumentList list;
  list.Add("", *p.pkg.info);
  list.Add("", *p.pkg.story);
  list.Add("", p.index);
  if (base::Error err = stageWithSceneDocuments(
          ctx, draft, sp, p, list, {"stage story info", "stage screenplay projection", "stage story index"})) {
    return err;
  }
  p.pkg.story.reset();
  p.introduced = DeriveIntroducedNames(sp, ParsedNameKeys(sp), nullptr);

  tolq::CharacterRegistry chars;
  std::set<std::string> known;
  bool added = false;
  if (base::Error err = stageNewCharacters(ctx, draft, sp, p.wc.character_index, chars, known,
                                           "parsed character names collide at %q", &added)) {
    return err;
  }
  RegisterIntroducedNames(chars, p.introduced.derived, p.wc.character_index);
  if (base::Error err = tolq::StageStoryDocument(ctx, draft, "", chars)) {
    return base::Errorf("stage character registry: %w", err);
  }
  tolq::LocationRegistry locs;
  known.clear();
  if (base::Error err = stageNewLocations(ctx, draft, sp, p.wc.location_index, locs, known,
                                          "parsed location names collide at %q", &added)) {
    return err;
  }
  if (base::Error err = tolq::StageStoryDocument(ctx, draft, "", locs)) {
    return base::Errorf("stage location registry: %w", err);
  }
  if (base::Error err = stageEventsAndProof(ctx, draft, p)) return err;
  if (base::Error err = tolq::StageStoryDocument(ctx, draft, "", p.proof)) {
    return base::Errorf("stage scene source proof: %w", err);
  }
  release(p.proof);
  return stageLedgerEntities(draft, p.ledger, {});
}

base::Result<StoryBase> readStoryBase(const tolq::StoryDataDraft* draft) {
  StoryBase b;
  base::Result<tolq::StoryIndex> index = tolq::ReadStoryDraftDocument<tolq::StoryIndex>(draft, "");
  if (!index.ok()) return base::Errorf("read story index: %w", index.error());
  b.index = std::move(*index);
  if (b.index.compositions.size() != 1) {
    return base::Errorf("re-import needs exactly one composition to re-sequence; the package has %d",
                        static_cast<int64_t>(b.index.compositions.size()));
  }
  base::Result<tolq::Composition> comp =
      tolq::ReadStoryDraftDocument<tolq::Composition>(draft, b.index.compositions[0]);
  if (!comp.ok()) return base::Errorf("read composition: %w", comp.error());
  b.composition = std::move(*comp);
  base::Result<tolq::CharacterRegistry> chars = tolq::ReadStoryDraftDocument<tolq::CharacterRegistry>(draft, "");
  if (!chars.ok()) return base::Errorf("read character registry: %w", chars.error());
  b.characters = std::move(*chars);
  base::Result<tolq::LocationRegistry> locs = tolq::ReadStoryDraftDocument<tolq::LocationRegistry>(draft, "");
  if (!locs.ok()) return base::Errorf("read location registry: %w", locs.error());
  b.locations = std::move(*locs);
  return b;
}

std::vector<std::string> missingFrom(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::set<std::string> kept(after.begin(), after.end());
  std::vector<std::string> out;
  for (const std::string& id : before) {
    if (!kept.count(id)) out.push_back(id);
  }
  return out;
}

// Where each event and scene that a re-import removes stood in the script
// imported before, by identifier: an event's line and its scene's heading,
// a scene's heading. Read from the draft before the removals.
std::map<std::string, std::string> whereRemoved(const tolq::StoryDataDraft* draft, const StoryBase& base,
                                                const std::vector<std::string>& events,
                                                const std::vector<std::string>& scenes) {
  std::map<std::string, std::string> out, headings;
  auto heading = [&](const std::string& scene_id) -> const std::string& {
    auto [it, added] = headings.emplace(scene_id, "");
    if (added) {
      base::Result<tolq::SceneDocument> doc = tolq::ReadStoryDraftDocument<tolq::SceneDocument>(draft, scene_id);
      it->second = doc.ok() ? base::Sprintf("scene %q", doc->slugline) : "scene " + scene_id;
    }
    return it->second;
  };
  std::map<std::string, std::string> scene_of;
  if (!events.empty()) {
    for (const tolq::Segment& seg : base.composition.segments) {
      for (const tolq::PlacedEvent& placed : seg.events) scene_of.emplace(placed.id, seg.scene_id);
    }
  }
  for (const std::string& id : events) {
    base::Result<tolq::Event> ev = tolq::ReadStoryDraftDocument<tolq::Event>(draft, id);
    std::string where = ev.ok() && ev->source_lines ? base::Sprintf("line %d", ev->source_lines->first_line) : "a line";
    auto scene = scene_of.find(id);
    if (scene != scene_of.end()) where += " in " + heading(scene->second);
    out[id] = where;
  }
  for (const std::string& id : scenes) out[id] = heading(id);
  return out;
}

base::Error stageReimport(const base::Context& ctx, tolq::StoryDataDraft* draft, const std::string& source,
                          const ParsedScreenplay& sp, Prepared& p, StoryBase& base,
                          std::map<std::string, std::string>* removed) {
  draft->files["text.fountain"] = source;
  tolq::StoryDocumentList list;
  list.Add("", *p.pkg.story);
  if (base::Error err = stageWithSceneDocuments(ctx, draft, sp, p, list, {"stage screenplay projection"})) {
    return err;
  }
  p.pkg.story.reset();

  std::set<std::string> known;
  for (const auto& [key, e] : base.characters.names) known.insert(e.character_id);
  bool added = false;
  if (base::Error err = stageNewCharacters(ctx, draft, sp, p.wc.character_index, base.characters, known,
                                           "character name %q is registered to another character", &added)) {
    return err;
  }
  if (added) {
    if (base::Error err = tolq::StageStoryDocument(ctx, draft, "", base.characters)) {
      return base::Errorf("stage character registry: %w", err);
    }
  }
  known.clear();
  for (const auto& [key, e] : base.locations.names) known.insert(e.location_id);
  added = false;
  if (base::Error err = stageNewLocations(ctx, draft, sp, p.wc.location_index, base.locations, known,
                                          "location name %q is registered to another location", &added)) {
    return err;
  }
  if (added) {
    if (base::Error err = tolq::StageStoryDocument(ctx, draft, "", base.locations)) {
      return base::Errorf("stage location registry: %w", err);
    }
  }
  base::Result<Rederived> names =
      RederiveIntroducedNames(draft, sp, p.wc.character_index, base.characters, base.locations);
  if (!names.ok()) return names.error();
  p.introduced = std::move(names->names);
  if (names->changed) {
    if (base::Error err = tolq::StageStoryDocument(ctx, draft, "", base.characters)) {
      return base::Errorf("stage character registry: %w", err);
    }
  }
  if (base::Error err = stageEventsAndProof(ctx, draft, p)) return err;
  std::vector<std::string> gone_events = missingFrom(base.index.events, p.index.events);
  std::vector<std::string> gone_scenes = missingFrom(base.index.scenes, p.index.scenes);
  *removed = whereRemoved(draft, base, gone_events, gone_scenes);
  for (const std::string& id : gone_events) {
    if (base::Error err = tolq::RemoveStoryDraftDocument<tolq::Event>(draft, id)) {
      return base::Errorf("retire event %s: %w", id, err);
    }
  }
  for (const std::string& id : gone_scenes) {
    if (base::Error err = tolq::RemoveStoryDraftDocument<tolq::SceneDocument>(draft, id)) {
      return base::Errorf("retire scene %s: %w", id, err);
    }
  }
  tolq::StoryDocumentList last;
  last.Add("", p.index);
  last.Add("", p.proof);
  size_t failed = 0;
  if (base::Error err = tolq::StageStoryDocumentList(ctx, draft, last, &failed)) {
    return base::Errorf("%s: %w", failed == 0 ? "stage story index" : "stage scene source proof", err);
  }
  release(p.proof);
  std::vector<std::string> retire = gone_events;
  retire.insert(retire.end(), gone_scenes.begin(), gone_scenes.end());
  return stageLedgerEntities(draft, p.ledger, retire);
}

tolq::LedgerChange importChange(std::string id) {
  tolq::LedgerChange c;
  c.id = std::move(id);
  c.at = LocalNowRFC3339();
  c.kind = "import";
  c.actor = std::string(kActor);
  return c;
}

// Reads and parses the source; the options get their seams filled.
base::Result<ParsedScreenplay> readAndParse(const base::Context& ctx, const std::string& path, ParseOptions& options,
                                            std::string* source) {
  FillConsolidationSeams(options);
  if (!options.log) options.log = ToolLog();
  base::Result<std::string> text = ReadSource(ctx, path, options);
  if (!text.ok()) return text.error();
  *source = std::move(*text);
  return ParseFountain(*source, options);
}

// Lets go of what the staging worked from before the commit, which needs
// only the draft: a script's documents are all held at once in the draft,
// and the parse, the prepared records and the source beside them would
// more than double that. The introduced names, which the result reports,
// are taken out first.
IntroducedNames releaseStaged(ParsedScreenplay& sp, Prepared& p, std::string& source) {
  IntroducedNames introduced = std::move(p.introduced);
  { ParsedScreenplay gone = std::move(sp); }
  { Prepared gone = std::move(p); }
  std::string().swap(source);
  return introduced;
}

base::Result<StoryImportResult> importFirst(const base::Context& ctx, const std::string& path, const std::string& dir,
                                            ParseOptions options) {
  std::string source;
  base::Result<ParsedScreenplay> sp = readAndParse(ctx, path, options, &source);
  if (!sp.ok()) return sp.error();
  base::Result<std::unique_ptr<tolq::StoryDataDraft>> draft = tolq::BeginStoryDataDraft(ctx, dir);
  if (!draft.ok()) return base::Errorf("begin first story import: %w", draft.error());
  base::Result<tolq::StoryIndex> existing = tolq::ReadStoryDraftDocument<tolq::StoryIndex>(draft->get(), "");
  if (existing.ok()) return base::Errorf("%s already holds a story; re-import it instead", dir);
  if (!base::Is(existing.error(), tolq::ErrNotFound())) return base::Errorf("read story index: %w", existing.error());
  base::Result<Prepared> p = prepareStoryDocuments(*sp, source, options, nullptr, draft->get());
  if (!p.ok()) return p.error();
  if (base::Error err = stageFirstStoryDocuments(ctx, draft->get(), source, *sp, *p)) return err;
  IntroducedNames introduced = releaseStaged(*sp, *p, source);
  base::Result<std::string> id = base::GenerateEntityID("change_");
  if (!id.ok()) return base::Errorf("generate first import change ID: %w", id.error());
  base::Result<tolq::LedgerChange> change = (*draft)->CommitReleasing(ctx, importChange(*id));
  if (!change.ok()) return base::Errorf("commit first story import: %w", change.error());
  return StoryImportResult{*change, std::move(introduced)};
}

base::Result<StoryImportResult> reimport(const base::Context& ctx, const std::string& path, const std::string& dir,
                                         ParseOptions options) {
  std::string source;
  base::Result<ParsedScreenplay> sp = readAndParse(ctx, path, options, &source);
  if (!sp.ok()) return sp.error();
  base::Result<std::unique_ptr<tolq::StoryDataDraft>> draft = tolq::BeginStoryDataDraft(ctx, dir);
  if (!draft.ok()) return base::Errorf("begin story re-import: %w", draft.error());
  base::Result<StoryBase> base = readStoryBase(draft->get());
  if (!base.ok()) return base.error();
  base::Result<Prepared> p = prepareStoryDocuments(*sp, source, options, &*base, draft->get());
  if (!p.ok()) return p.error();
  std::map<std::string, std::string> removed;
  if (base::Error err = stageReimport(ctx, draft->get(), source, *sp, *p, *base, &removed)) return err;
  IntroducedNames introduced = releaseStaged(*sp, *p, source);
  { StoryBase gone = std::move(*base); }
  base::Result<std::string> id = base::GenerateEntityID("change_");
  if (!id.ok()) return base::Errorf("generate re-import change ID: %w", id.error());
  base::Result<tolq::LedgerChange> change = (*draft)->CommitReleasing(ctx, importChange(*id));
  if (!change.ok()) {
    if (base::Is(change.error(), tolq::ErrRetiresAuthoredData())) {
      // The elements refused are named as the script imported before
      // placed them: a line by its script line and scene heading.
      std::string where;
      if (const tolq::RetiredOwners* owners = base::As<tolq::RetiredOwners>(change.error())) {
        for (const std::string& id : owners->ids) {
          auto it = removed.find(id);
          if (it == removed.end()) continue;
          where += (where.empty() ? "" : "; ") + it->second;
        }
      }
      if (!where.empty()) where += " of the script imported before: ";
      return base::Errorf(
          "re-import would remove lines or scenes that still hold takes or other authored data; delete those first "
          "or keep them in the script: %s%w",
          where, change.error());
    }
    return base::Errorf("commit story re-import: %w", change.error());
  }
  return StoryImportResult{*change, std::move(introduced)};
}

enum class Road { kFirst, kReimport };

// Which import the package takes, decided under the story lock after
// recovery: an interrupted first import is finished or rolled back first,
// and the temporary files of a writer killed before its intent (which keep
// the package pending) go with it.
base::Result<Road> decide(const base::Context& ctx, const std::string& dir) {
  base::Result<std::unique_ptr<tolq::StoryLock>> lock = tolq::acquireStoryReadLockRecovered(ctx, dir);
  if (!lock.ok()) return lock.error();
  base::Result<std::string> version = tolq::StoryLedgerVersion(ctx, dir);
  if (version.ok()) {
    if (*version == kLedgerV3) return Road::kReimport;
    return base::Errorf("%s: ledger %s: %w", dir, *version, ErrPredatesV3Ledger());
  }
  if (!base::Is(version.error(), tolq::ErrNotFound()))
    return base::Errorf("read story ledger version: %w", version.error());
  base::Result<tolq::Handle<tolq::StoryIndex>> index = tolq::Load<tolq::StoryIndex>(ctx, dir, "");
  if (index.ok()) return base::Errorf("%s: story files with no v3 ledger: %w", dir, ErrPredatesV3Ledger());
  if (!base::Is(index.error(), tolq::ErrNotFound())) return base::Errorf("read story index: %w", index.error());
  return Road::kFirst;
}

// What the package folder held when the import's claim was taken.
struct FolderBefore {
  bool existed = false;  // false: the folder is the import's own (made by its claim, or taken over)
  std::set<std::string> entries;
};

FolderBefore folderBefore(const std::string& dir, bool own) {
  FolderBefore before;
  before.existed = !own;
  if (!before.existed) return before;
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (entries.ok()) {
    for (const base::DirEntry& e : *entries) before.entries.insert(e.name);
  }
  return before;
}

// Appends every folder below path and then path itself, deepest first,
// when path is a folder holding no file at any depth; false otherwise.
bool emptiedFolders(const std::string& path, std::vector<std::string>* folders) {
  base::Result<struct stat> st = base::Fs().Lstat(path);
  if (!st.ok() || !S_ISDIR(st->st_mode)) return false;
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(path);
  if (!entries.ok()) return false;
  for (const base::DirEntry& e : *entries) {
    if (!emptiedFolders(base::filepath::Join({path, e.name}), folders)) return false;
  }
  folders->push_back(path);
  return true;
}

// A folder whose claim file a killed import left, and that holds no ledger,
// may hold what that first import had made: its history/ folder and, when
// the kill came while it published, the story files it was putting in
// place. Only the claim's record (what the folder held before the first of
// the killed imports) proves that: an entry it names was there before and
// is never touched; history/ must not be among them and must hold only
// what the library writes there; every other entry must be a story/ folder
// that the killed import's rolled-back publication emptied. When all of
// that holds, the killed import's history/ is cleared but for its lock
// file, the emptied folders go (each removed as the check found it, so a
// file put in meanwhile stops the removal), and the answer is what the
// folder held before: a folder the killed import's claim made is this
// import's own, as though its claim had made it, so a failure removes it
// whole; in a folder that was there, a failure removes only what the
// record does not name. No answer (no record, or one that does not prove
// the leftovers) leaves the folder to the import as it is.
base::Result<std::optional<FolderBefore>> takeOverKilledImport(const base::Context& ctx, const std::string& dir,
                                                               const std::optional<tolq::ImportClaimRecord>& record) {
  const std::optional<FolderBefore> unproven;
  if (!record) return unproven;
  FolderBefore before{!record->made_folder, {record->entries.begin(), record->entries.end()}};
  if (before.entries.count("history")) return unproven;
  base::FileSystem& fs = base::Fs();
  base::Result<struct stat> ledger = fs.Lstat(base::filepath::Join({dir, "story", "ledger.json"}));
  if (ledger.ok() || !base::Is(ledger.error(), base::ErrNotExist())) return unproven;
  const std::string history_dir = base::filepath::Join({dir, "history"});
  base::Result<struct stat> history = fs.Lstat(history_dir);
  if (!history.ok() && !base::Is(history.error(), base::ErrNotExist())) return unproven;
  const bool has_history = history.ok();
  if (has_history && !S_ISDIR(history->st_mode)) return unproven;
  // The rollback comes first (recovery refuses a file edited since), then
  // the check, under the lock held exclusively: no reader is inside
  // history/ then.
  std::unique_ptr<tolq::StoryLock> lock;
  if (has_history) {
    if (base::Error err = tolq::RecoverStoryPackage(ctx, dir)) return err;
    base::Result<std::unique_ptr<tolq::StoryLock>> held =
        tolq::AcquireStoryLock(ctx, dir, tolq::StoryLockMode::kExclusive);
    if (!held.ok()) return held.error();
    lock = std::move(*held);
  }
  base::Result<std::vector<base::DirEntry>> entries = fs.ReadDir(dir);
  if (!entries.ok()) return unproven;
  std::vector<std::string> emptied;
  for (const base::DirEntry& e : *entries) {
    if (e.name == kImportClaimName || e.name == "history" || before.entries.count(e.name)) continue;
    if (e.name != "story" || !emptiedFolders(base::filepath::Join({dir, e.name}), &emptied)) return unproven;
  }
  tolq::HistoryFolderCheck seen;
  if (has_history) {
    seen = tolq::CheckHistoryFolder(dir);
    if (!seen.only_library) return unproven;
  }
  for (const std::string& path : emptied) {
    if (fs.Rmdir(path)) return unproven;
  }
  // The lock file stays, as another holder may have it open.
  for (const std::string& name : seen.names) {
    const std::string path = base::filepath::Join({history_dir, name});
    if (path == tolq::StoryLockPath(dir)) continue;
    if (base::Error err = tolq::removeTree(path)) return base::Errorf("clear a killed import's history: %w", err);
  }
  return std::optional<FolderBefore>(std::move(before));
}

// A first import that failed removes what it made: the folder, when it is
// the import's own (its claim made it, or it took over what a killed import
// left in a folder that import's claim made), else the entries it added to
// it (the lock's history/ folder, staged files). Entries that were there
// when the claim was taken (in a folder taken over, those the killed
// import's claim recorded) stay untouched, and so does anything another
// import made before it: the claim kept them apart.
void removeWhatTheImportMade(const std::string& dir, const FolderBefore& before) {
  if (!before.existed) {
    (void)tolq::removeTree(dir);
    return;
  }
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) return;
  for (const base::DirEntry& e : *entries) {
    if (!before.entries.count(e.name)) (void)tolq::removeTree(base::filepath::Join({dir, e.name}));
  }
}

// The path the import works on once it holds the claim: package_dir as
// given, unless the package library, which joins paths as text and so
// takes ".." back as text, would reach another place by it than the folder
// claimed (as ".." after a link in package_dir does); then that folder.
std::string workingPath(const std::string& package_dir, const ImportClaim& claim) {
  base::Result<base::PathWalk> walk = base::WalkPath(base::filepath::Clean(package_dir));
  return walk.ok() && walk->place() == claim.folder() ? package_dir : claim.folder();
}

base::Result<StoryImportResult> importStory(const base::Context& ctx, const std::string& screenplay_path,
                                            const std::string& package_dir, std::optional<ParseOptions> options,
                                            bool* first) {
  base::Result<Road> road = decide(ctx, package_dir);
  *first = !road.ok() || *road == Road::kFirst;
  if (!road.ok()) return road.error();
  ParseOptions opts = options ? std::move(*options) : DefaultParseOptions();
  if (*road == Road::kReimport) return reimport(ctx, screenplay_path, package_dir, std::move(opts));
  return importFirst(ctx, screenplay_path, package_dir, std::move(opts));
}

}  // namespace

const base::Error& ErrPredatesV3Ledger() {
  static const base::Error err =
      base::Error::New("the package predates the v3 ledger; delete it and import the script again");
  return err;
}

namespace {

// Runs import; a script that needs more memory than the process may have
// fails its import, and the allocation failure goes no further than here.
base::Result<StoryImportResult> guarded(const std::string& screenplay_path,
                                        const std::function<base::Result<StoryImportResult>()>& import) {
  try {
    return import();
  } catch (const std::bad_alloc&) {
    return common::NewError(common::kResourceError, base::Sprintf("out of memory importing %s", screenplay_path));
  } catch (const std::length_error&) {
    return common::NewError(common::kResourceError, base::Sprintf("out of memory importing %s", screenplay_path));
  }
}

// A first import into a vacant target: committed in the staging folder the
// claim holds, then placed at the target with one rename. *taken is set
// when the target holds something by then: the package is not placed, and
// the caller judges the target again. A failure leaves nothing at the
// target; the claim's release takes the staging folder away.
base::Result<StoryImportResult> importStaged(const base::Context& ctx, const std::string& screenplay_path,
                                             StagingClaim& claim, const std::optional<ParseOptions>& options,
                                             bool* taken) {
  base::Result<StoryImportResult> result = guarded(screenplay_path, [&] {
    return importFirst(ctx, screenplay_path, claim.folder(), options ? *options : DefaultParseOptions());
  });
  if (!result.ok()) return result;
  base::Fs().Step("firstImport.committed");
  if (base::Error err = claim.Place()) {
    *taken = base::Is(err, StagingClaim::ErrTargetTaken());
    return err;
  }
  return result;
}

// An import into a target that holds something (a package, or a user's
// files), under the claim of the target folder itself.
base::Result<StoryImportResult> importInPlace(const base::Context& ctx, const std::string& screenplay_path,
                                              const std::string& package_dir, ImportClaim& claim,
                                              std::optional<ParseOptions> opts) {
  const std::string package = workingPath(package_dir, claim);
  std::optional<FolderBefore> before;
  if (!claim.made_folder() && claim.found_left_behind()) {
    base::Result<std::optional<FolderBefore>> taken = takeOverKilledImport(ctx, package, claim.left_record());
    if (!taken.ok()) return taken.error();
    before = std::move(*taken);
  }
  if (!before) before = folderBefore(package, claim.made_folder());
  bool first = true;
  base::Result<StoryImportResult> result =
      guarded(screenplay_path, [&] { return importStory(ctx, screenplay_path, package, std::move(opts), &first); });
  // A folder the claim made at the end of a link to nothing goes, the link
  // stays.
  if (!result.ok() && first) removeWhatTheImportMade(claim.folder(), *before);
  claim.Release();
  return result;
}

// Whether a first import into place can build its package beside it: the
// staging folder's paths fit the file system's bounds.
bool stagingFits(const std::string& place) {
  return !base::CheckPathFits(tolq::LongestStagedPath(place, tolq::StagedImport::kFirstImport));
}

}  // namespace

base::Result<StoryImportResult> ImportStory(const base::Context& ctx, const std::string& screenplay_path,
                                            const std::string& package_dir, std::optional<ParseOptions> options) {
  std::optional<ParseOptions> opts = std::move(options);
  LogFunc log = opts && opts->log ? opts->log : ToolLog();
  const std::function<void()> on_wait = [&] {
    Log(log, LogLevel::kInfo, "Waiting for another import into the package to finish", {{"package", package_dir}});
  };
  // The target is judged again whenever what is there changed while this
  // import waited or worked: a vacant target takes a first import built
  // beside it, any other an import into the folder itself. A target that
  // keeps changing is imported into in place after a few rounds.
  for (int round = 0;; ++round) {
    base::Result<ImportTarget> target = JudgeImportTarget(package_dir);
    if (!target.ok()) return target.error();
    const bool staged = round < 4 && stagingFits(target->place);
    if (target->vacant && staged) {
      base::Result<std::unique_ptr<StagingClaim>> claim = StagingClaim::Acquire(ctx, target->place, on_wait);
      if (!claim.ok()) return claim.error();
      // Another import may have placed its package while this one waited.
      base::Result<ImportTarget> now = JudgeImportTarget(package_dir);
      if (!now.ok()) return now.error();
      if (!now->vacant || now->place != target->place) continue;
      bool taken = false;
      base::Result<StoryImportResult> result = importStaged(ctx, screenplay_path, **claim, opts, &taken);
      if (taken) continue;
      return result;
    }
    base::Result<std::unique_ptr<ImportClaim>> claim = ImportClaim::Acquire(ctx, package_dir, on_wait);
    if (!claim.ok()) return claim.error();
    if ((*claim)->made_folder() && staged) {
      // The target went away while this import judged it: the folder the
      // claim made goes again, and the next round builds beside it.
      const std::string folder = (*claim)->folder();
      (*claim)->Release();
      (void)base::Fs().Rmdir(folder);
      continue;
    }
    return importInPlace(ctx, screenplay_path, package_dir, **claim, opts);
  }
}

}  // namespace tools::parser
