/*
 * Reads stored analysis documents into scene, character and location records, driven by three
 * constant tables. Small helpers build each row from a pointer to the record's member and a list
 * of JSON paths, each with the way to read it. The public fill functions hand their table to one
 * shared loop, which tries a row's places from first to last and stops at the first that yields
 * something. The order of places within a row therefore decides which value wins when a document
 * holds several. The tables are built on first use and do not change afterwards.
 */
#include "zarnu-tui/internal/cli/analysis_paths.h"

#include <initializer_list>

namespace tui::cli {

namespace {

using Reader = AnalysisSource::Reader;
using Sources = std::vector<AnalysisSource>;
using Strings = std::vector<std::string>;
using domain::CharacterAnalysis;
using domain::LocationAnalysis;
using domain::SceneAnalysis;

// Where a row lists the same path under both wrapper keys, this one comes before kFull, so its
// value wins.
constexpr std::string_view kAnalysis = "analysis";
constexpr std::string_view kFull = "full_analysis_json";

// Works on a copy, so str can use one path three times. under("analysis", {"arc", "end_state"})
// gives {"analysis", "arc", "end_state"}.
JsonPath under(std::string_view top, const JsonPath& path) {
  JsonPath out = {top};
  out.insert(out.end(), path.begin(), path.end());
  return out;
}

// The makers from here to split fill AnalysisSource by position, one maker per reader. Trailing
// empty braces stand for the views that the reader does not use.
AnalysisSource text(JsonPath path) { return {Reader::kString, std::move(path), {}, {}, {}}; }
AnalysisSource list(JsonPath path) { return {Reader::kStringList, std::move(path), {}, {}, {}}; }
AnalysisSource names(JsonPath path) { return {Reader::kNames, std::move(path), {}, {}, {}}; }
// member is kept as a view, not copied, and the tables live until the process ends, so pass a
// string literal. The same goes for the views given to pairs.
AnalysisSource field(JsonPath path, std::string_view member) {
  return {Reader::kObjectField, std::move(path), member, {}, {}};
}
// Each object of the list becomes one item, the value of first, the separator, then the value of
// second. An object that has just the second value gives that value alone, without the separator.
AnalysisSource pairs(JsonPath path, std::string_view first, std::string_view second, std::string_view separator) {
  return {Reader::kObjectPairs, std::move(path), first, second, separator};
}
// For several items written in one string; read fetches the text and cuts it into a list.
AnalysisSource split(JsonPath path) { return {Reader::kSplitString, std::move(path), {}, {}, {}}; }

// The text at path, then under "analysis", then under "full_analysis_json".
Sources str(const JsonPath& path) { return {text(path), text(under(kAnalysis, path)), text(under(kFull, path))}; }
// The same two without the top level.
Sources strUnderAnalysis(const JsonPath& path) { return {text(under(kAnalysis, path)), text(under(kFull, path))}; }
// Lists, at the same places as str and strUnderAnalysis.
Sources strs(const JsonPath& path) { return {list(path), list(under(kAnalysis, path)), list(under(kFull, path))}; }
Sources strsUnderAnalysis(const JsonPath& path) { return {list(under(kAnalysis, path)), list(under(kFull, path))}; }

// sources, then more.
Sources then(Sources sources, std::initializer_list<AnalysisSource> more) {
  // Appending puts the new places behind the existing ones, so they count just when all of those
  // come up empty. With strUnderAnalysis({"title"}) and a top-level text({"title"}), the top level
  // is tried last, whereas str({"title"}) would try it first.
  sources.insert(sources.end(), more.begin(), more.end());
  return sources;
}

// Record is deduced from the member pointer, so a row for another record's member does not compile
// into the table.
template <class Record>
AnalysisField<Record> textField(std::string_view name, std::string Record::*member, Sources sources) {
  // The braces fill AnalysisField by position: name, text, list, sources. The null goes in the
  // list slot, and the set text pointer sends fill down its text branch.
  return {name, member, nullptr, std::move(sources)};
}
template <class Record>
AnalysisField<Record> listField(std::string_view name, Strings Record::*member, Sources sources) {
  // Here the text slot is null, which sends fill down its list branch, where the reader of each
  // source counts.
  return {name, nullptr, member, std::move(sources)};
}

// The places of a scene's character list: under "analysis" first.
std::vector<JsonPath> sceneCharacters(std::string_view list_name) {
  // The top level comes last here, unlike in strs, so a top-level "characters" object is used just
  // when neither wrapper yields a list.
  return {{kAnalysis, "characters", list_name}, {kFull, "characters", list_name}, {"characters", list_name}};
}

Sources sceneNames(std::string_view list_name) {
  Sources out;
  // The loop keeps the returned vector alive until it ends and nothing reads it again, so each
  // path can be moved out instead of copied.
  for (JsonPath& path : sceneCharacters(list_name)) out.push_back(names(std::move(path)));
  return out;
}

// Covers the same lists as sceneNames("non_speaking") but keeps the reason beside the name.
// {"name": "ERIN", "reason_for_non_speaking": "asleep"} gives "ERIN - asleep" here and "ERIN" in
// the plain list of names.
Sources nonSpeakingReasons() {
  Sources out;
  for (JsonPath& path : sceneCharacters("non_speaking")) {
    out.push_back(pairs(std::move(path), "name", "reason_for_non_speaking", " - "));
  }
  return out;
}

// Reads one place for a list field. An empty result means the place has nothing to offer and makes
// fill go on to the next one. Text fields do not pass through here.
Strings read(const tolq::JsonObject& doc, const AnalysisSource& s) {
  switch (s.reader) {
    case Reader::kString: {  // a text where the record keeps a list: one item
      std::string one = nestedString(doc, s.path);
      // Without this check a missing text would become a list with one empty item. fill would take
      // that list as found and skip the later places.
      if (one.empty()) return {};
      return {std::move(one)};
    }
    case Reader::kStringList:
      return nestedStringList(doc, s.path);
    case Reader::kNames:
      return nestedNameList(doc, s.path);
    case Reader::kObjectField:
      return nestedObjectFieldList(doc, s.path, s.member);
    case Reader::kObjectPairs:
      return nestedObjectPairList(doc, s.path, s.member, s.second, s.separator);
    case Reader::kSplitString:
      return splitDelimitedString(nestedString(doc, s.path));
  }
  // Reached just when reader holds a value outside the enumerators, since each case returns. The
  // empty list makes fill pass the source over.
  return {};
}

// Rows are handled independently, so one record may take its summary from "analysis" and its
// atmosphere from "setting". Values already in the record are kept, so a second document adds just
// what the first one lacked. record is dereferenced without a check and must not be null.
template <class Record>
void fill(const tolq::JsonObject& doc, const std::vector<AnalysisField<Record>>& fields, Record* record) {
  for (const AnalysisField<Record>& f : fields) {
    if (f.text != nullptr) {
      // A reference to the record's own member, so the assignment below writes into the record and
      // the loop condition sees the result at once.
      std::string& value = record->*f.text;
      // Emptiness is tested before each read, so a filled field costs no lookup. With {"analysis":
      // {"summary": "older"}, "story": {"summary": "newer"}}, a location's summary finds nothing
      // at the top level, takes "older" from the second place and stops before the story path. The
      // source's reader is not consulted here, which is why text rows must hold kString places.
      for (auto s = f.sources.begin(); value.empty() && s != f.sources.end(); ++s) value = nestedString(doc, s->path);
    } else {
      Strings& value = record->*f.list;
      // A list is taken whole from one place, and lists from several places are not merged. If a
      // location's "traits" has one item, a longer list under "setting" stays unread.
      for (auto s = f.sources.begin(); value.empty() && s != f.sources.end(); ++s) value = read(doc, *s);
    }
  }
}

}  // namespace

// A new member of the record needs a row here, or FillSceneAnalysis leaves it untouched. Rows may
// stand in any order, as each writes its own member, but the places inside a row may not. The
// title and story_role rows try the top level last, while summary tries it first. The pacing row
// has a fourth place: for {"pacing": "measured"} the three "structure" paths yield nothing and the
// flat one gives "measured".
const std::vector<AnalysisField<SceneAnalysis>>& SceneAnalysisFields() {
  using S = SceneAnalysis;
  // Built once, on the first call; the language makes concurrent first callers wait for that one
  // construction. The vector is never deleted, so references to it stay valid even while static
  // objects are destroyed at exit.
  static const auto* fields = new std::vector<AnalysisField<S>>{
      textField("title", &S::title, then(strUnderAnalysis({"title"}), {text({"title"})})),
      textField("scene_number", &S::scene_number, str({"scene_number"})),
      textField("summary", &S::summary, str({"summary"})),
      textField("narrative.story_role", &S::narrative_role,
                then(strUnderAnalysis({"narrative", "story_role"}), {text({"narrative", "story_role"})})),
      textField("narrative.emotional_tone", &S::emotional_tone, str({"narrative", "emotional_tone"})),
      textField("narrative.stakes", &S::stakes, str({"narrative", "stakes"})),
      listField("narrative.themes", &S::themes, strs({"narrative", "themes"})),
      textField("narrative.theme_details", &S::theme_details, str({"narrative", "theme_details"})),
      listField("narrative.plot_beats", &S::plot_beats, strs({"narrative", "plot_beats"})),
      textField("structure.heading", &S::heading, str({"structure", "heading"})),
      textField("structure.pacing", &S::pacing, then(str({"structure", "pacing"}), {text({"pacing"})})),
      textField("structure.estimated_runtime_minutes", &S::estimated_runtime,
                str({"structure", "estimated_runtime_minutes"})),
      textField("structure.length_pages", &S::length_pages, str({"structure", "length_pages"})),
      textField("technical.scene_type", &S::scene_type, str({"technical", "scene_type"})),
      textField("technical.time_of_day", &S::time_of_day, str({"technical", "time_of_day"})),
      textField("technical.genre_tone", &S::genre_tone, str({"technical", "genre_tone"})),
      textField("technical.style_notes", &S::style_notes, str({"technical", "style_notes"})),
      listField("characters.speaking", &S::speaking_chars,
                then(sceneNames("speaking"), {names({"speaking_characters"})})),
      listField("characters.non_speaking", &S::non_speaking_chars, sceneNames("non_speaking")),
      listField("characters.non_speaking reasons", &S::non_speaking_details, nonSpeakingReasons()),
      listField("continuity.callbacks", &S::callbacks, strs({"continuity", "callbacks"})),
      listField("continuity.continues_from", &S::continues_from, strs({"continuity", "continues_from"})),
      listField("continuity.sets_up", &S::sets_up, strs({"continuity", "sets_up"})),
      listField("evaluation.strengths", &S::strengths, strs({"evaluation", "strengths"})),
      listField("evaluation.development_areas", &S::development_areas, strs({"evaluation", "development_areas"})),
      listField("symbolic_elements.visual_symbols", &S::visual_symbols, strs({"symbolic_elements", "visual_symbols"})),
      textField("symbolic_elements.location_significance", &S::location_significance,
                str({"symbolic_elements", "location_significance"})),
  };
  return *fields;
}

// The arc row tries "arc" itself and then "emotional_journey" inside it, so an arc stored as text
// or as an object has a place. The next row reads the same "emotional_journey" paths, so both
// members can end up with the same text. In the narrative_role row both keys under "analysis" come
// before those under "full_analysis_json", so a "role_description" in the first beats a "function"
// in the second.
const std::vector<AnalysisField<CharacterAnalysis>>& CharacterAnalysisFields() {
  using C = CharacterAnalysis;
  // The goals and conflicts rows end in a text source, which read wraps: "goal": "Sell the
  // cottage." becomes a list with that one item. Turning points need a different member name for
  // each document shape, "moment" under the wrappers and "change" under "story".
  static const auto* fields = new std::vector<AnalysisField<C>>{
      textField("summary", &C::summary,
                {text({"summary"}), text({kAnalysis, "summary"}), text({kAnalysis, "profile", "summary"}),
                 text({kFull, "summary"}), text({kFull, "profile", "summary"}), text({"story", "summary"})}),
      textField("arc", &C::arc,
                {text({"arc"}), text({kAnalysis, "arc"}), text({kAnalysis, "arc", "emotional_journey"}),
                 text({kFull, "arc"}), text({kFull, "arc", "emotional_journey"}), text({"story", "arc", "shape"})}),
      textField("arc.emotional_journey", &C::emotional_journey, strUnderAnalysis({"arc", "emotional_journey"})),
      textField("arc.end_state", &C::end_state,
                then(strUnderAnalysis({"arc", "end_state"}), {text({"story", "arc", "end", "state"})})),
      textField("arc.arc_quality", &C::arc_quality, strUnderAnalysis({"arc", "arc_quality"})),
      listField("arc.key_turning_points", &C::key_turning_points,
                {field({kAnalysis, "arc", "key_turning_points"}, "moment"),
                 field({kFull, "arc", "key_turning_points"}, "moment"), field({"story", "arc", "turns"}, "change")}),
      listField("traits", &C::traits,
                {list({"traits"}), list({kAnalysis, "profile", "strengths"}), list({kFull, "profile", "strengths"})}),
      listField("goals", &C::goals, {list({"goals"}), text({"story", "want", "goal"})}),
      listField("conflicts", &C::conflicts, {list({"conflicts"}), text({"story", "want", "obstacle"})}),
      textField("profile.background", &C::background, strUnderAnalysis({"profile", "background"})),
      textField("profile.stakes", &C::stakes, strUnderAnalysis({"profile", "stakes"})),
      textField("profile.contradictions", &C::contradictions, strUnderAnalysis({"profile", "contradictions"})),
      listField("profile.vulnerabilities", &C::vulnerabilities, strsUnderAnalysis({"profile", "vulnerabilities"})),
      listField("relationships", &C::relationships,
                {pairs({kAnalysis, "relationships"}, "character_name", "relationship_type", " \u2014 "),
                 pairs({kFull, "relationships"}, "character_name", "relationship_type", " \u2014 "),
                 pairs({"story", "relationships"}, "name", "nature", " \u2014 ")}),
      textField("dialogue_analysis.voice", &C::dialogue_voice,
                then(strUnderAnalysis({"dialogue_analysis", "voice"}), {text({"casting", "voice", "manner"})})),
      textField("dialogue_analysis.dialogue_function", &C::dialogue_function,
                strUnderAnalysis({"dialogue_analysis", "dialogue_function"})),
      listField(
          "dialogue_analysis.repeated_patterns", &C::dialogue_patterns,
          then(strsUnderAnalysis({"dialogue_analysis", "repeated_patterns"}), {list({"casting", "voice", "habits"})})),
      textField("dialogue_analysis.subtext", &C::dialogue_subtext, strUnderAnalysis({"dialogue_analysis", "subtext"})),
      listField("thematic_resonance.themes", &C::themes, strsUnderAnalysis({"thematic_resonance", "themes"})),
      textField("thematic_resonance.thematic_role", &C::thematic_role,
                strUnderAnalysis({"thematic_resonance", "thematic_role"})),
      listField("thematic_resonance.symbolic_elements", &C::symbolic_elements,
                strsUnderAnalysis({"thematic_resonance", "symbolic_elements"})),
      textField("narrative_role", &C::narrative_role,
                {text({kAnalysis, "narrative_role", "function"}),
                 text({kAnalysis, "narrative_role", "role_description"}), text({kFull, "narrative_role", "function"}),
                 text({kFull, "narrative_role", "role_description"}), text({"story", "role", "function"})}),
      textField(
          "narrative_role.narrative_importance", &C::narrative_importance,
          then(strUnderAnalysis({"narrative_role", "narrative_importance"}), {text({"story", "role", "weight"})})),
      textField("narrative_role.plot_function", &C::narrative_plot_function,
                strUnderAnalysis({"narrative_role", "plot_function"})),
      textField("narrative_role.genre_fit", &C::genre_fit, strUnderAnalysis({"narrative_role", "genre_fit"})),
  };
  return *fields;
}

// Several rows here interleave top-level and wrapped paths by hand, so str or strs cannot replace
// them without changing which value wins. In the summary row, for example, a top-level
// "description" comes after the one under "analysis" but before anything under
// "full_analysis_json".
const std::vector<AnalysisField<LocationAnalysis>>& LocationAnalysisFields() {
  using L = LocationAnalysis;
  // A top-level "narrative_role" with a "story_role" feeds the narrative_role row, not the
  // story_role row, which looks under the two wrappers alone. The symbols row mixes readers:
  // "symbolism" is one string to be split, while its neighbours are lists already.
  static const auto* fields = new std::vector<AnalysisField<L>>{
      textField(
          "summary", &L::summary,
          {text({"summary"}), text({kAnalysis, "summary"}), text({kAnalysis, "description", "summary"}),
           text({"description", "summary"}), text({kAnalysis, "profile", "summary"}), text({kFull, "summary"}),
           text({kFull, "description", "summary"}), text({kFull, "profile", "summary"}), text({"story", "summary"})}),
      textField("atmosphere", &L::atmosphere,
                {text({"atmosphere"}), text({"mood"}), text({kAnalysis, "atmosphere"}),
                 text({kAnalysis, "description", "atmosphere"}), text({"description", "atmosphere"}),
                 text({kAnalysis, "profile", "atmosphere"}), text({kFull, "atmosphere"}),
                 text({kFull, "description", "atmosphere"}), text({kFull, "profile", "atmosphere"}),
                 text({"setting", "atmosphere"})}),
      textField("description.environment", &L::environment, strUnderAnalysis({"description", "environment"})),
      textField("description.visual_context", &L::visual_context, strUnderAnalysis({"description", "visual_context"})),
      textField("significance", &L::significance,
                {text({"significance"}), text({kAnalysis, "location_profile", "significance"}),
                 text({kFull, "location_profile", "significance"}), text({"story", "role", "weight"})}),
      listField("traits", &L::traits, {list({"traits"}), field({"setting", "stated"}, "detail")}),
      listField("changes", &L::changes, {list({"changes"}), field({"setting", "changes"}, "change")}),
      textField(
          "narrative_role", &L::narrative_role,
          {text({"narrative_role", "function"}), text({"narrative_role", "story_role"}),
           text({kAnalysis, "narrative_role", "function"}), text({kAnalysis, "narrative_role", "role_description"}),
           text({kAnalysis, "insights", "narrative_significance"}), text({kFull, "narrative_role", "function"}),
           text({kFull, "narrative_role", "role_description"}), text({kFull, "insights", "narrative_significance"}),
           text({"story", "role", "function"})}),
      textField("narrative_role.story_role", &L::story_role, strUnderAnalysis({"narrative_role", "story_role"})),
      listField("narrative_role.plot_anchors", &L::plot_anchors,
                then(strsUnderAnalysis({"narrative_role", "plot_anchors"}), {field({"story", "events"}, "what")})),
      listField("symbols", &L::symbols,
                {list({"symbols"}), split({"symbolism"}), list({"thematic_importance", "symbolic_elements"}),
                 list({kAnalysis, "thematic_resonance", "symbolic_elements"}),
                 list({kAnalysis, "thematic_importance", "symbolic_elements"}),
                 list({kFull, "thematic_resonance", "symbolic_elements"}),
                 list({kFull, "thematic_importance", "symbolic_elements"})}),
      listField("thematic_importance.themes_embodied", &L::themes,
                strsUnderAnalysis({"thematic_importance", "themes_embodied"})),
      textField("thematic_importance.thematic_role", &L::thematic_role,
                strUnderAnalysis({"thematic_importance", "thematic_role"})),
      textField("location_profile.type", &L::location_type, strUnderAnalysis({"location_profile", "type"})),
      textField("location_profile.region", &L::region, strUnderAnalysis({"location_profile", "region"})),
      textField("location_profile.classification", &L::classification,
                strUnderAnalysis({"location_profile", "classification"})),
      listField("character_connections", &L::character_connections,
                {field({kAnalysis, "character_connections", "primary_characters"}, "character_name"),
                 field({kFull, "character_connections", "primary_characters"}, "character_name")}),
      textField("insights.production_notes", &L::production_notes, strUnderAnalysis({"insights", "production_notes"})),
      textField("insights.structural_observations", &L::structural_observations,
                strUnderAnalysis({"insights", "structural_observations"})),
  };
  return *fields;
}

// fill deduces Record from the table and from the record pointer, and the two must agree, so
// pairing a record with another kind's table does not compile.
void FillSceneAnalysis(const tolq::JsonObject& doc, domain::SceneAnalysis* record) {
  fill(doc, SceneAnalysisFields(), record);
}

void FillCharacterAnalysis(const tolq::JsonObject& doc, domain::CharacterAnalysis* record) {
  fill(doc, CharacterAnalysisFields(), record);
}

void FillLocationAnalysis(const tolq::JsonObject& doc, domain::LocationAnalysis* record) {
  fill(doc, LocationAnalysisFields(), record);
}

}  // namespace tui::cli
