/*
 * Turns a parsed screenplay into a package in two steps. BuildWriteContext composes the scenes,
 * matches characters, locations, scenes and lines against the committed package, and settles their
 * identifiers; BuildPackage then fills the package from the parse and that context. The two share
 * keys: a scene is known by its index as a decimal string, an element by its scene key and
 * position. BuildWriteContext may apply location merges to the parse in place, so BuildPackage
 * needs that same parse afterwards.
 */
#include "zarnu-tools/code/src/parser/writer.h"

#include <time.h>

#include <optional>

#include "base/context.h"
#include "base/format.h"
#include "base/timefmt.h"
#include "tolqprotocol/draft/each_concurrently.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/name_registry.h"
#include "zarnu-tools/code/src/parser/locmerge.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::parser {

namespace {

// The name registries of the committed package; where one is absent, the resolver answers "" for
// every reference.
struct NameRegistries {
  std::optional<tolq::CharacterRegistry> characters;
  std::optional<tolq::LocationRegistry> locations;
};

template <class T>
std::optional<T> decodeCommitted(const CommittedPackage& c, const std::string& path) {
  if (!c.files) return std::nullopt;
  return DecodeStoryFile<T>(*c.files, path);
}

// A resolver from incoming reference to the identifier its script name is
// registered to ("" when none).
template <class Registry>
MintFunc registryResolver(const std::optional<Registry>& reg, std::map<std::string, std::string> names) {
  // Holds reg by reference, so the registry must outlive the returned function, while names is
  // moved in and owned by it. A missing registry or an unknown reference is no error: both give
  // "".
  return [&reg, names = std::move(names)](const std::string& ref) -> base::Result<std::string> {
    if (!reg) return std::string();
    auto it = names.find(ref);
    if (it == names.end()) return std::string();
    return reg->Lookup(it->second).first;
  };
}

// Stands in where no registry can supply an identifier, as for scenes, and answers "" just as the
// resolver does for an unknown name.
base::Result<std::string> unresolved(const std::string&) { return std::string(); }

// Resolves a set of characters or locations; what the resolution leaves
// open takes the identifier its script name is registered to.
template <class Registry>
base::Result<std::map<std::string, std::string>> resolveNamed(const std::vector<identity::Entity>& prior,
                                                              const std::vector<identity::Entity>& incoming,
                                                              const std::optional<Registry>& reg,
                                                              identity::Resolution* out) {
  *out = identity::ResolveSet(prior, incoming);
  // Maps each incoming reference to its script name, the key under which the registry is searched;
  // if a reference occurs twice, the later name wins.
  std::map<std::string, std::string> names;
  for (const identity::Entity& e : incoming) names[e.ref] = e.script_name;
  return AssignIDs(registryResolver(reg, std::move(names)), *out);
}

}  // namespace

std::string LocalNowRFC3339() {
  base::Time now = base::Now();
  time_t secs = static_cast<time_t>(now.unix_seconds);
  struct tm local;
  // If the local time cannot be worked out, now keeps the offset base::Now gave it. localtime_r
  // fills the caller's own struct, so concurrent calls do not share a buffer.
  if (localtime_r(&secs, &local) != nullptr) now = base::WithOffset(now, static_cast<int32_t>(local.tm_gmtoff));
  now.nanos = 0;
  return base::FormatRFC3339(now);
}

// Scenes in which no element has text get no entry at all, so every lookup in the result must
// allow for a missing key.
std::map<std::string, std::vector<ComposedElement>> ComposeScenes(const ParsedScreenplay& sp) {
  std::map<std::string, std::vector<ComposedElement>> out;
  for (const ParsedScene& scene : sp.scenes) {
    std::vector<ComposedElement> kept;
    for (ComposedElement& el : CoalesceElements(scene.elements)) {
      // A centered line with nothing inside composes to an element without
      // text, which no event may carry.
      if (el.el.text.empty()) continue;
      // Numbered by what has been kept so far, so the order runs 0, 1, 2 without gaps even when an
      // empty element was dropped in between.
      el.el.order = static_cast<int64_t>(kept.size());
      kept.push_back(std::move(el));
    }
    if (!kept.empty()) out[std::to_string(scene.index)] = std::move(kept);
  }
  return out;
}

// The last transition that is not blank wins, and its text is returned untrimmed; a blank one
// after it does not erase it. Without any the result is "".
std::string SceneTransition(const std::vector<SceneElement>& elements) {
  std::string last;
  for (const SceneElement& el : elements) {
    if (el.type != ElementType::kTransition) continue;
    std::string_view t = Trim(el.text);
    if (!t.empty()) last = el.text;
  }
  return last;
}

// Works in a fixed order, since each stage feeds the next: character identifiers name the
// speakers, line matches vote on scenes, and matched scenes select the prior elements that the
// lines are compared with. A failure to generate or assign an identifier ends it with an error;
// location merges already applied to sp stay applied.
base::Result<WriteContext> TOLQWriter::BuildWriteContext(ParsedScreenplay& sp,
                                                         const CommittedPackage& committed) const {
  // The prior package is loaded while the parse takes the merges and is
  // composed on a second thread: neither reads what the other makes.
  std::optional<PriorPackage> prior;
  WriteContext wc;
  NameRegistries regs;
  std::vector<identity::Entity> incoming_scenes;
  (void)tolq::eachConcurrently(base::Background(), 2, [&](int64_t part) {
    // This part writes only prior, and the other one only sp, wc, incoming_scenes and regs. Work
    // added here must keep to that split, as the two may run at the same time.
    if (part == 0) {
      if (committed.files) prior = LoadPriorEntities(*committed.files, committed.ledger);
      return;
    }
    // The merge comes before composing, and before IncomingLocations further down, so that
    // everything derived from sp sees the merged locations.
    if (!location_merges_.empty()) {
      std::vector<std::string> skips = ApplyLocationMerge(sp, location_merges_);
      if (!skips.empty()) {
        // Created only when there is a skip to report, so a parse without consolidations otherwise
        // stays without them.
        if (!sp.consolidations) sp.consolidations.emplace();
        sp.consolidations->location_merge_skips.insert(sp.consolidations->location_merge_skips.end(), skips.begin(),
                                                       skips.end());
      }
    }
    wc.composed = ComposeScenes(sp);
    incoming_scenes = IncomingScenes(sp, wc.composed);
    regs.characters = decodeCommitted<tolq::CharacterRegistry>(committed, "story/character/registry.json");
    regs.locations = decodeCommitted<tolq::LocationRegistry>(committed, "story/location/registry.json");
  });

  // A committed story keeps its identifier; a new one is generated only without a prior package or
  // when the prior identifier is empty.
  if (prior && !prior->story_id.empty()) {
    wc.story_id = prior->story_id;
  } else {
    base::Result<std::string> id = ids_.NewStoryID();
    if (!id.ok()) return base::Errorf("buildWriteContext: %w", base::Errorf("generate story ID: %w", id.error()));
    wc.story_id = *id;
  }
  if (prior) wc.prior_location_aliases = prior->location_aliases;

  // Characters, then locations, then lines and scenes: a dialogue line's
  // speaker is its character identifier.
  static const std::vector<identity::Entity> kNone;

  // Refers to the prior vector itself or to the static empty one, so no entities are copied here.
  const std::vector<identity::Entity>& prior_chars = prior ? prior->characters : kNone;
  base::Result<std::map<std::string, std::string>> cids =
      resolveNamed(prior_chars, IncomingCharacters(sp), regs.characters, &wc.identity.characters);
  if (!cids.ok()) return base::Errorf("buildWriteContext: %w", base::Errorf("assign character IDs: %w", cids.error()));
  wc.character_index = std::move(*cids);
  const std::vector<identity::Entity>& prior_locs = prior ? prior->locations : kNone;
  base::Result<std::map<std::string, std::string>> lids =
      resolveNamed(prior_locs, IncomingLocations(sp), regs.locations, &wc.identity.locations);
  if (!lids.ok()) return base::Errorf("buildWriteContext: %w", base::Errorf("assign location IDs: %w", lids.error()));
  wc.location_index = std::move(*lids);

  // Needs character_index, which is why the characters are resolved before any line.
  const std::map<std::string, std::string> speakers = SpeakerIDs(sp, wc.character_index);
  std::map<std::string, std::string> prior_scene_of;
  std::vector<identity::Entity> prior_lines;
  if (prior) prior_lines = prior->Lines(&prior_scene_of);
  std::vector<identity::Entity> incoming_lines;
  std::map<std::string, std::string> incoming_scene_of;
  for (const ParsedScene& scene : sp.scenes) {
    std::string key = std::to_string(scene.index);
    auto it = wc.composed.find(key);
    if (it == wc.composed.end()) continue;
    for (size_t k = 0; k < it->second.size(); ++k) {
      identity::Entity line;
      // The reference carries the position within the composed scene, so k must count the composed
      // elements and not the parsed ones.
      line.ref = ElementRef(key, k);
      line.content = it->second[k].el.text;
      line.kind = it->second[k].kind;
      line.speaker = LineSpeaker(speakers, it->second[k]);
      incoming_scene_of[line.ref] = key;
      incoming_lines.push_back(std::move(line));
    }
  }
  // Lines are matched across the whole story first, since the votes that help to match scenes come
  // from these binds. The same binds serve again when each scene's lines are resolved.
  wc.line_binds = identity::BindUniqueLines(prior_lines, incoming_lines);
  std::map<std::string, std::string> votes = identity::VoteScenes(wc.line_binds, incoming_scene_of, prior_scene_of);
  for (const identity::Entity& e : incoming_scenes) wc.scene_source_keys[e.ref] = e.source_key;
  wc.identity.scenes = identity::ResolveScenes(prior ? prior->scenes : kNone, incoming_scenes, votes);
  base::Result<std::map<std::string, std::string>> sids = AssignIDs(unresolved, wc.identity.scenes);
  if (!sids.ok()) return base::Errorf("buildWriteContext: %w", base::Errorf("assign scene IDs: %w", sids.error()));
  for (const ParsedScene& scene : sp.scenes) {
    std::string key = std::to_string(scene.index);
    auto it = sids->find(key);
    // Every parsed scene gets an entry, with "" when no identifier was assigned, whereas composed
    // holds only scenes with text.
    wc.scene_index[key] = it == sids->end() ? "" : it->second;
  }

  // Elements, scene by scene: the scenes' lines are resolved on a few
  // threads, each reading only what is settled above; the identifiers are
  // then assigned in story order, so new ones are minted in the same order
  // as one scene after another would mint them.
  std::map<std::string, std::string> bound_scene;
  // From incoming scene to the prior scene it was matched with, which finds the prior elements
  // below.
  for (const identity::Binding& b : wc.identity.scenes.bound) bound_scene[b.incoming_ref] = b.prior_ref;
  // The work for one scene, handed from the threads to the loop that assigns identifiers. composed
  // points into wc.composed, and prior into the loaded package or at kNone, so neither may be
  // changed while these are in use. A scene without a match keeps the empty kNone and has no prior
  // lines to compare with.
  struct SceneLines {
    std::string key;
    const std::vector<ComposedElement>* composed = nullptr;
    const std::vector<identity::Entity>* prior = &kNone;
    std::string_view text;
    identity::Resolution lines;
    std::vector<std::string> source_keys;
  };
  std::vector<SceneLines> scenes;
  for (const ParsedScene& scene : sp.scenes) {
    SceneLines s;
    s.key = std::to_string(scene.index);
    auto it = wc.composed.find(s.key);
    if (it == wc.composed.end()) continue;
    s.composed = &it->second;
    auto b = bound_scene.find(s.key);
    if (prior && b != bound_scene.end()) {
      auto pe = prior->elements.find(b->second);
      if (pe != prior->elements.end()) s.prior = &pe->second;
    }
    s.text = scene.text;
    scenes.push_back(std::move(s));
  }
  (void)tolq::eachConcurrently(base::Background(), static_cast<int64_t>(scenes.size()), [&](int64_t i) {
    // Each call writes only to its own slot, and the vector is not resized meanwhile, so the calls
    // need no lock.
    SceneLines& s = scenes[i];
    std::vector<std::string> texts;
    texts.reserve(s.composed->size());
    for (const ComposedElement& ce : *s.composed) texts.push_back(ce.el.text);
    std::vector<identity::Entity> incoming = IncomingElements(s.key, SceneSourceKey(s.text), texts);
    // The entities are made from texts in composed order, so position k means the same element in
    // both; kind and speaker are filled in from there.
    for (size_t k = 0; k < incoming.size(); ++k) {
      incoming[k].kind = (*s.composed)[k].kind;
      incoming[k].speaker = LineSpeaker(speakers, (*s.composed)[k]);
      s.source_keys.push_back(incoming[k].source_key);
    }
    s.lines = identity::ResolveSceneLines(*s.prior, incoming, wc.line_binds);
  });
  for (SceneLines& s : scenes) {
    const std::vector<ComposedElement>& composed = *s.composed;
    MintFunc mint = [&](const std::string& ref) -> base::Result<std::string> {
      // Takes the position after the slash, so "3/2" gives composed[2], whose kind goes into the
      // new identifier's request.
      size_t pos = std::stoul(ref.substr(ref.find('/') + 1));
      return ids_.NewEventID(composed[pos].kind);
    };
    // The first argument is false for a scene that has no prior elements.
    base::Result<std::map<std::string, std::string>> eids = AssignElementIDs(!s.prior->empty(), mint, s.lines);
    if (!eids.ok()) {
      return base::Errorf("buildWriteContext: %w",
                          base::Errorf("assign element IDs for scene %s: %w", s.key, eids.error()));
    }
    std::vector<std::string> ids;
    std::vector<tolq::SceneElement> elements;
    ids.reserve(composed.size());
    elements.reserve(composed.size());
    for (size_t k = 0; k < composed.size(); ++k) {
      auto id = eids->find(ElementRef(s.key, k));
      // An element without an identifier still takes its place as "", so that ids and elements
      // stay aligned by position.
      ids.push_back(id == eids->end() ? "" : id->second);
      elements.push_back(composed[k].el);
    }
    wc.element_ids[s.key] = std::move(ids);
    wc.element_index[s.key] = std::move(elements);
    wc.element_source_keys[s.key] = std::move(s.source_keys);
  }
  return wc;
}

// Fills the package from sp and wc without changing either. Scene elements and prior location
// aliases come from the context, almost everything else from the parse.
tolqpkg::Package TOLQWriter::BuildPackage(const ParsedScreenplay& sp, const WriteContext& wc) const {
  tolqpkg::Package pkg;
  // Read once, so that created_at and updated_at are identical.
  std::string now = LocalNowRFC3339();
  pkg.info = std::make_shared<tolq::Info>();
  tolq::Info& info = *pkg.info;
  info.id = wc.story_id;
  info.title = sp.title;
  info.media_type = "screenplay";
  info.created_at = now;
  info.updated_at = now;
  info.parser_version = "1.1.0";
  info.source_file = "text.fountain";
  info.title_page = sp.title_page;

  pkg.story = std::make_shared<tolq::Story>();
  tolq::Story& story = *pkg.story;
  story.id = wc.story_id;
  story.title = sp.title;
  // Created up front, so a screenplay without scenes has an empty list rather than none;
  // characters and locations are treated alike.
  story.scenes.emplace();
  // Words in all earlier scenes, from which the pages are worked out at 250 words a page.
  int64_t before = 0;
  for (const ParsedScene& scene : sp.scenes) {
    tolq::Scene s;
    int64_t words = scene.word_count;
    s.index = scene.index;
    s.slugline = scene.slugline;
    s.type = scene.type;
    s.time_of_day = scene.time_of_day;
    s.word_count = words;
    s.line_count = scene.line_count;
    s.text = scene.text;
    s.synopsis = scene.synopsis;
    auto el = wc.element_index.find(std::to_string(scene.index));
    if (el != wc.element_index.end()) s.elements = el->second;
    s.transition = SceneTransition(scene.elements);
    // With 240 words before and 20 in the scene, it starts on page 240 / 250 + 1 = 1, ends on (240
    // + 19) / 250 + 1 = 2 and has a page_count of 0.08.
    s.page_start = before / 250 + 1;
    // The last word sits at before + words - 1. For a scene without words that would fall before
    // its start: after 250 words it gives page 1 against a start of 2.
    s.page_end = words < 1 ? s.page_start : (before + words - 1) / 250 + 1;
    s.page_count = static_cast<double>(words) / 250.0;
    before += words;
    story.scenes->push_back(std::move(s));
  }
  story.characters.emplace();
  // Summed in a pass of its own, because each share needs the total over all characters.
  int64_t total_words = 0;
  for (const auto& [key, c] : sp.characters) total_words += c.words;
  for (const auto& [key, c] : sp.characters) {
    tolq::Character ch;
    ch.name = c.name;
    ch.aliases = c.aliases;
    ch.dialogue_lines = c.dialogue_lines;
    ch.words = c.words;
    ch.scene_count = c.scene_count;
    // The guard avoids dividing by zero when nobody speaks; 50 words of 200 give 25.0.
    ch.percentage =
        (total_words < 1 || c.words < 1) ? 0 : static_cast<double>(c.words) / static_cast<double>(total_words) * 100.0;
    // Strictly more than 10: a character with 10 dialogue lines is not main, one with 11 is.
    ch.is_main = c.dialogue_lines > 10;
    story.characters->push_back(std::move(ch));
  }
  story.locations.emplace();
  for (const auto& [key, l] : sp.locations) {
    tolq::Location loc;
    loc.name = l.name;
    loc.kind = l.kind;
    loc.scene_count = l.scene_count;
    loc.page_count = l.page_count;
    // Earlier aliases are found through the location's identifier, not its name, so they follow a
    // location whose name has changed. If either lookup fails, prior stays empty.
    std::vector<std::string> prior;
    auto id = wc.location_index.find(key);
    if (id != wc.location_index.end()) {
      auto pa = wc.prior_location_aliases.find(id->second);
      if (pa != wc.prior_location_aliases.end()) prior = pa->second;
    }
    loc.aliases = MergeLocationAliases(prior, l.name, l.aliases);
    story.locations->push_back(std::move(loc));
  }
  for (const ParsedSection& sec : sp.sections) story.sections.push_back({sec.level, sec.title});
  return pkg;
}

}  // namespace tools::parser
