/*
 * Gathers what a story package holds about one character, turns it into a record and renders that
 * record as text. Loading stops at the first source that cannot be read, but a scene analysis that
 * cannot be read only leaves a remark in its scene. Building walks the scenes in story order and
 * hands out labels on the way, for scenes and for the people met in them, so the order of the walk
 * decides the labels. The rendering methods change nothing and print whatever the record holds at
 * that moment, so they belong after the build and after any other code that adds labels.
 */
#include "zarnu-tools/code/src/bot/analyzers/characterrecord.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/relation/pending_extraction.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/names.h"
#include "zarnu-tools/code/src/parser/unicode.h"
#include "zarnu-tools/code/src/tolq/analysis.h"

namespace tools::bot::analyzers {
namespace {

using tolq::JsonValue;

// These strings are at once the presence of a scene, the keys of counts and printed text. header()
// finds its numbers only while the build stores these same values.
constexpr const char* kSpeaking = "speaking";
constexpr const char* kOnScreen = "on screen";
constexpr const char* kMentioned = "mentioned only";

std::string text(const JsonValue& v, std::string_view key) { return memberText(v, key); }

// Tells one interaction from the side of the record's character, with a right arrow when they are
// "from" and a left arrow when they are "to". It also changes the record: the other person gets a
// C label and the scene joins their shared list. The returns without a line come before both
// changes, so a skipped interaction leaves no trace.
std::optional<std::string> interactionLine(const JsonValue& obj, const std::string& label, characterRecord* rec,
                                           const tolq::CharacterRegistry& registry) {
  std::string from = text(obj, "from"), to = text(obj, "to");
  std::string other, arrow;
  if (sameName(from, rec->name)) {
    other = to;
    arrow = "\u2192";
  } else if (sameName(to, rec->name)) {
    other = from;
    arrow = "\u2190";
  } else {
    return std::nullopt;
  }
  if (sameName(other, rec->name)) return std::nullopt;
  // Checked before a label is handed out, so a name that the analysis uses but the cast does not
  // know takes no C number.
  if (registry.names.count(tolq::NormalizeName(other)) == 0) return std::nullopt;
  // Upper-casing the key gives "Bob" and "BOB" one label between them.
  std::string c = rec->others.of(parser::ToUpper(other));
  std::vector<std::string>& scenes = rec->shared[c];
  // A scene counts once per person. Without this test two talks in S2 would make a list of two,
  // and othersBlock would call that person recurring.
  if (std::find(scenes.begin(), scenes.end(), label) == scenes.end()) scenes.push_back(label);
  return base::Sprintf("With others: %s %s %s, %s, %s: %s", arrow, c, text(obj, "interaction_type"),
                       text(obj, "emotional_valence"), text(obj, "significance"), text(obj, "description"));
}

// A part that is absent adds no line, and the order of the parts is fixed. Interactions are read
// in the order of the analysis, which also settles the order in which new people get their C
// labels.
std::vector<std::string> analysisLines(const JsonValue& body, const std::string& label, characterRecord* rec,
                                       const tolq::CharacterRegistry& registry) {
  std::vector<std::string> out;
  if (std::string s = text(body, "summary"); !s.empty()) out.push_back("What happens: " + s);
  if (const JsonValue* narrative = member(body, "narrative")) {
    // Themes are printed only together with a role; a narrative without story_role adds nothing.
    if (std::string role = text(*narrative, "story_role"); !role.empty()) {
      out.push_back(base::Sprintf("Role in the story: %s \u00b7 themes: %s", role,
                                  base::Join(strs(member(*narrative, "themes")), ", ")));
    }
  }
  // The list holds pointers into body and is good only while body lives. A missing key or a value
  // that is not an array gives an empty list, and elements that are not objects are passed over,
  // so the loops below need no checks of their own.
  auto objects = [&](std::string_view key) {
    std::vector<const JsonValue*> list;
    const JsonValue* v = member(body, key);
    if (v == nullptr || v->kind != JsonValue::Kind::kArray) return list;
    for (const JsonValue& e : v->array) {
      if (e.kind == JsonValue::Kind::kObject) list.push_back(&e);
    }
    return list;
  };
  for (const JsonValue* o : objects("speaking_characters")) {
    if (sameName(text(*o, "name"), rec->name)) {
      out.push_back(base::Sprintf("This character: wants %s; feels %s", text(*o, "goal"), text(*o, "emotional_state")));
    }
  }
  for (const JsonValue* o : objects("character_interactions")) {
    if (std::optional<std::string> line = interactionLine(*o, label, rec, registry)) out.push_back(*line);
  }
  for (const JsonValue* o : objects("arc_moments")) {
    if (sameName(text(*o, "character"), rec->name)) {
      out.push_back(base::Sprintf("Turn: %s \u00b7 %s \u00b7 %s: %s", text(*o, "arc_type"), text(*o, "milestone_type"),
                                  text(*o, "emotional_shift"), text(*o, "description")));
    }
  }
  return out;
}

std::string withParenthetical(const parser::DialogueLine& d) {
  if (d.parenthetical.empty()) return d.text;
  std::string p(base::TrimWhiteSpace(d.parenthetical));
  // Brackets already there are removed before new ones are added, so "(softly)" and "softly" both
  // come out as "(softly)". The length test must come first, because a parenthetical of spaces
  // trims to nothing and front() on an empty string is undefined.
  if (p.size() >= 2 && p.front() == '(' && p.back() == ')') p = p.substr(1, p.size() - 2);
  return "(" + p + ") " + d.text;
}

// All matches of the scene are collected before any is printed, because evenPositions chooses from
// their number. Action lines come before speech, whatever their order in the script.
std::vector<std::string> ownLines(const std::string& scene_id, const parser::CharacterContextResult& context) {
  std::vector<std::string> out;
  std::vector<std::string> actions, said;
  for (const parser::ActionLine& a : context.action_mentions) {
    if (a.scene_id == scene_id) actions.push_back(a.text);
  }
  for (const parser::DialogueLine& d : context.dialogues) {
    if (d.scene_id == scene_id) said.push_back(withParenthetical(d));
  }
  for (size_t i : evenPositions(actions.size(), 3)) out.push_back(base::Sprintf("Line about them: %q", actions[i]));
  for (size_t i : evenPositions(said.size(), 4)) out.push_back(base::Sprintf("They say: %q", said[i]));
  return out;
}

}  // namespace

sceneAnalysisReader packageAnalyses(const base::Context& ctx, const std::string& root) {
  // The context and the root are captured by value, so the reader can be kept after this
  // function's arguments are gone.
  return [ctx, root](const std::string& scene_id) -> std::optional<readAnalysis> {
    base::Result<tolq::AnalysisArtifact> a = tolqpkg::GetAnalysis(ctx, root, "scene", scene_id);
    // The error is dropped here on purpose of the return type: the caller sees no analysis and
    // writes its remark in place of the analysis lines.
    if (!a.ok()) return std::nullopt;
    readAnalysis out;
    out.body = std::move(a->body);
    if (a->provenance) out.fingerprint = a->provenance->fingerprint;
    return out;
  };
}

// Keeps the strongest presence of each scene: speaking over on screen over mentioned. A scene with
// one silent and one speaking appearance is "speaking" in whichever order they come.
std::map<std::string, std::string> characterPresence(const parser::CharacterContextResult& context,
                                                     const std::vector<tolq::Reference>& references) {
  std::map<std::string, std::string> presence;
  for (const parser::CharacterAppearance& a : context.scene_appearances) {
    std::string& p = presence[a.id];
    // A new entry starts as an empty string, which is not "speaking", so the first appearance
    // always sets it. After that a silent appearance cannot lower "speaking".
    if (a.is_speaking || p != kSpeaking) p = a.is_speaking ? kSpeaking : kOnScreen;
  }
  for (const tolq::Reference& r : references) {
    // References only fill scenes without an appearance, which is why they are handled after the
    // appearances.
    if (presence.count(r.scene_id) == 0) presence[r.scene_id] = kMentioned;
  }
  return presence;
}

characterRecord buildCharacterRecord(const std::string& character_id, const characterSources& sources) {
  // A scene that the query lacks gets these defaults through operator[]: index 0 and an empty
  // slugline.
  struct info {
    int64_t index = 0;
    std::string slugline;
  };
  std::map<std::string, info> scene_info;
  for (const parser::SceneSummary& s : sources.scenes.scenes) scene_info[s.id] = {s.index, s.slugline};
  std::map<std::string, std::string> presence = characterPresence(sources.context, sources.references);
  std::vector<std::string> ids;
  for (const auto& [id, unused] : presence) ids.push_back(id);
  // Story order; scenes of equal index (only a scene the query lacks can
  // share one) go by identifier, which the map's order already gives.
  std::stable_sort(ids.begin(), ids.end(),
                   [&](const std::string& a, const std::string& b) { return scene_info[a].index < scene_info[b].index; });

  characterRecord rec;
  rec.id = character_id;
  rec.name = sources.context.character.name;
  rec.aliases = sources.context.character.aliases;
  rec.total = sources.scenes.total;
  for (const std::string& id : ids) {
    recordScene scene;
    scene.id = id;
    // Labels are given in the sorted order, so numbering follows the story. This also has to
    // precede analysisLines, which stores the label in the shared lists.
    scene.label = rec.scene_keys.of(id);
    scene.slugline = scene_info[id].slugline;
    scene.index = scene_info[id].index;
    scene.presence = presence[id];
    // The identifiers come from map keys and are unique, so this counts scenes, not appearances,
    // and the counts add up to the number of scenes in the record.
    rec.counts[scene.presence]++;
    // Calling an empty std::function throws, so sources without a reader are treated as having no
    // analyses.
    std::optional<readAnalysis> analysis = sources.analyses ? sources.analyses(id) : std::nullopt;
    if (!analysis) {
      scene.lines.push_back("(this scene has no analysis)");
    } else {
      // Only scenes whose analysis was really used are listed as read.
      rec.read.push_back({id, analysis->fingerprint});
      JsonValue body = JsonValue::Object(analysis->body);
      scene.lines = analysisLines(body, scene.label, &rec, sources.registry);
    }
    for (std::string& line : ownLines(id, sources.context)) scene.lines.push_back(std::move(line));
    rec.scenes.push_back(std::move(scene));
  }
  // Has to follow the loop above, since find looks up the labels that were handed out there.
  for (const parser::ActionLine& a : sources.context.action_mentions) {
    rec.about.push_back({rec.scene_keys.find(a.scene_id), a.text});
  }
  for (const parser::DialogueLine& d : sources.context.dialogues) {
    // The bare text is kept, unlike in the scene lines, because audition lines are compared with
    // these and an added parenthetical would get in the way.
    rec.lines.push_back({rec.scene_keys.find(d.scene_id), d.text});
  }
  return rec;
}

base::Result<characterRecord> loadCharacterRecord(const base::Context& ctx, const std::string& root,
                                                  const std::string& character_id) {
  base::Result<tolqpkg::Package> pkg = parser::LoadTOLQPackage(root);
  if (!pkg.ok()) return base::Errorf("load package: %w", pkg.error());
  characterSources sources;
  base::Result<parser::CharacterContextResult> context = parser::QueryCharacterContext(&*pkg, character_id);
  if (!context.ok()) return base::Errorf("read character: %w", context.error());
  sources.context = std::move(*context);
  base::Result<parser::ScenesResult> scenes = parser::QueryScenes(&*pkg, nullptr);
  if (!scenes.ok()) return base::Errorf("read scenes: %w", scenes.error());
  sources.scenes = std::move(*scenes);
  base::Result<tolq::Handle<tolq::CharacterRegistry>> registry = tolq::Load<tolq::CharacterRegistry>(ctx, root, "");
  if (!registry.ok()) return base::Errorf("read cast: %w", registry.error());
  // Copies the registry out of its handle, so the sources do not depend on the handle's lifetime.
  sources.registry = *registry->Value();
  base::Result<std::vector<tolq::Reference>> refs = tolq::ReadBoundReferences(ctx, root, character_id);
  if (!refs.ok()) return base::Errorf("read mentions: %w", refs.error());
  sources.references = std::move(*refs);
  sources.analyses = packageAnalyses(ctx, root);
  return buildCharacterRecord(character_id, sources);
}

// Counts the keys of the presence map, so a scene where the character both speaks and is mentioned
// counts once. The build makes one record scene per key of the same map, so the two numbers agree
// for the same package, without reading the cast or the analyses here.
base::Result<int64_t> CharacterScenes(const base::Context& ctx, const std::string& package_path,
                                      const std::string& character_id) {
  base::Result<tolqpkg::Package> pkg = parser::LoadTOLQPackage(package_path);
  if (!pkg.ok()) return base::Errorf("load package: %w", pkg.error());
  base::Result<parser::CharacterContextResult> context = parser::QueryCharacterContext(&*pkg, character_id);
  if (!context.ok()) return base::Errorf("read character: %w", context.error());
  base::Result<std::vector<tolq::Reference>> refs = tolq::ReadBoundReferences(ctx, package_path, character_id);
  if (!refs.ok()) return base::Errorf("read mentions: %w", refs.error());
  return static_cast<int64_t>(characterPresence(*context, *refs).size());
}

std::string characterRecord::header() const {
  std::string out = "CHARACTER\n" + name;
  if (!aliases.empty()) out += " (also written: " + base::Join(aliases, ", ") + ")";
  // counts has no entry for a presence that never occurred, and operator[] is not available on a
  // const map, so a missing key is read as 0.
  auto count = [&](const char* p) {
    auto it = counts.find(p);
    return it == counts.end() ? int64_t{0} : it->second;
  };
  out += base::Sprintf("\nSpeaks in %d scenes, appears without speaking in %d, is mentioned only in %d.\n\n",
                       count(kSpeaking), count(kOnScreen), count(kMentioned));
  return out;
}

// Groups people by the length of their shared list: S2 and S5 make someone recurring, S1 alone
// puts them under one scene. interactionLine adds a scene whenever it labels someone, so the last
// group is for names labelled by other code, and its heading appears only when it has members.
std::string characterRecord::othersBlock() const {
  std::string recurring, once, never;
  for (const std::string& key : others.order) {
    std::string label = others.find(key);
    auto it = shared.find(label);
    size_t n = it == shared.end() ? 0 : it->second.size();
    if (n >= 2) {
      recurring += base::Sprintf("%s  %s \u00b7 recurring \u00b7 %s\n", label, key, base::Join(it->second, ", "));
    } else if (n == 1) {
      once += base::Sprintf("%s  %s \u00b7 one scene \u00b7 %s\n", label, key, base::Join(it->second, ", "));
    } else {
      never += base::Sprintf("%s  %s\n", label, key);
    }
  }
  std::string out = "\nOTHER CHARACTERS\nRecurring:\n" + recurring + "Met in one scene only:\n" + once;
  if (!never.empty()) out += "In the story, never in a scene with them:\n" + never;
  return out;
}

std::string characterRecord::storyRecord() const {
  std::string out = header();
  out += "SCENES, in story order\nEach scene the character is in or is mentioned in.\n\n";
  for (const recordScene& s : scenes) {
    // The index is zero-based, so index 4 of 9 prints as "scene 5 of 9". The total is that of the
    // whole story, not of the scenes listed here.
    out += base::Sprintf("%s  scene %d of %d \u00b7 %s \u00b7 present: %s\n", s.label, s.index + 1, total, s.slugline,
                         s.presence);
    for (const std::string& line : s.lines) out += "    " + line + "\n";
  }
  return out + othersBlock();
}

std::string characterRecord::castingRecord() const {
  std::string out = header();
  out += base::Sprintf("HOW THE SCRIPT DESCRIBES THEM (%d action lines naming them)\n", static_cast<int64_t>(about.size()));
  for (size_t i : evenPositions(about.size(), 80)) out += base::Sprintf("%s  %q\n", about[i].scene, about[i].text);
  std::vector<size_t> shown = evenPositions(lines.size(), 160);
  out += base::Sprintf("\nTHEIR LINES (%d in all", static_cast<int64_t>(lines.size()));
  // The remark appears only when lines were left out: with 500 lines and 160 chosen the heading
  // reads "500 in all; 160 shown, spread across the story".
  if (shown.size() < lines.size()) {
    out += base::Sprintf("; %d shown, spread across the story", static_cast<int64_t>(shown.size()));
  }
  out += ")\n";
  for (size_t i : shown) out += base::Sprintf("%s  %q\n", lines[i].scene, lines[i].text);
  return out;
}

}  // namespace tools::bot::analyzers
