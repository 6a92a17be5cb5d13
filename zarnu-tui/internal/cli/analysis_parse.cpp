#include "zarnu-tui/internal/cli/analysis_parse.h"

#include <functional>
#include <initializer_list>

#include "zarnu-tui/internal/cli/payload.h"

namespace tui::cli {

namespace {

using Strings = std::vector<std::string>;

// One decoded document and the lookups the field tables use.
class Doc {
 public:
  explicit Doc(tolq::JsonObject root) : root_(std::move(root)) {}

  // The first non-empty string at path, "analysis".path, "full_analysis_json".path.
  std::string str(const JsonPath& path) const {
    return firstString({path, under("analysis", path), under("full_analysis_json", path)});
  }
  // As str, without the top level.
  std::string strUnderAnalysis(const JsonPath& path) const {
    return firstString({under("analysis", path), under("full_analysis_json", path)});
  }
  // The first non-empty string list at the same paths as str.
  Strings strs(const JsonPath& path) const {
    return firstList({path, under("analysis", path), under("full_analysis_json", path)}, listReader());
  }
  // As strs, without the top level.
  Strings strsUnderAnalysis(const JsonPath& path) const {
    return firstList({under("analysis", path), under("full_analysis_json", path)}, listReader());
  }

  // The first non-empty string among paths.
  std::string firstString(std::initializer_list<JsonPath> paths) const {
    for (const JsonPath& p : paths) {
      std::string s = nestedString(root_, p);
      if (!s.empty()) return s;
    }
    return "";
  }
  // The first non-empty list that read gives among paths.
  Strings firstList(std::initializer_list<JsonPath> paths,
                    const std::function<Strings(const tolq::JsonObject&, const JsonPath&)>& read) const {
    for (const JsonPath& p : paths) {
      Strings items = read(root_, p);
      if (!items.empty()) return items;
    }
    return {};
  }
  Strings list(const JsonPath& path) const { return nestedStringList(root_, path); }
  std::string string(const JsonPath& path) const { return nestedString(root_, path); }

  static std::function<Strings(const tolq::JsonObject&, const JsonPath&)> listReader() { return &nestedStringList; }
  static std::function<Strings(const tolq::JsonObject&, const JsonPath&)> fieldReader(std::string_view member) {
    return [member](const tolq::JsonObject& root, const JsonPath& path) {
      return nestedObjectFieldList(root, path, member);
    };
  }
  static std::function<Strings(const tolq::JsonObject&, const JsonPath&)> pairReader(std::string_view first,
                                                                                     std::string_view second,
                                                                                     std::string_view separator) {
    return [first, second, separator](const tolq::JsonObject& root, const JsonPath& path) {
      return nestedObjectPairList(root, path, first, second, separator);
    };
  }

 private:
  static JsonPath under(std::string_view top, const JsonPath& path) {
    JsonPath out;
    out.reserve(path.size() + 1);
    out.push_back(top);
    out.insert(out.end(), path.begin(), path.end());
    return out;
  }

  tolq::JsonObject root_;
};

base::Result<Doc> decode(std::string_view output) {
  base::Result<tolq::JsonObject> root = decodePayload(output);
  if (!root.ok()) return root.error();
  return Doc(std::move(*root));
}

}  // namespace

base::Result<domain::SceneAnalysis> parseSceneAnalysis(std::string_view output) {
  base::Result<Doc> doc = decode(output);
  if (!doc.ok()) return doc.error();
  const Doc& d = *doc;
  domain::SceneAnalysis a;
  a.title = d.strUnderAnalysis({"title"});
  a.scene_number = d.str({"scene_number"});
  a.summary = d.str({"summary"});
  a.narrative_role = d.strUnderAnalysis({"narrative", "story_role"});
  a.emotional_tone = d.str({"narrative", "emotional_tone"});
  a.stakes = d.str({"narrative", "stakes"});
  a.themes = d.strs({"narrative", "themes"});
  a.theme_details = d.str({"narrative", "theme_details"});
  a.plot_beats = d.strs({"narrative", "plot_beats"});
  a.heading = d.str({"structure", "heading"});
  a.pacing = d.str({"structure", "pacing"});
  a.estimated_runtime = d.str({"structure", "estimated_runtime_minutes"});
  a.length_pages = d.str({"structure", "length_pages"});
  a.scene_type = d.str({"technical", "scene_type"});
  a.time_of_day = d.str({"technical", "time_of_day"});
  a.genre_tone = d.str({"technical", "genre_tone"});
  a.style_notes = d.str({"technical", "style_notes"});
  a.speaking_chars = d.firstList({{"analysis", "characters", "speaking"},
                                  {"full_analysis_json", "characters", "speaking"},
                                  {"characters", "speaking"}},
                                 Doc::fieldReader("name"));
  a.non_speaking_chars = d.firstList({{"analysis", "characters", "non_speaking"},
                                      {"full_analysis_json", "characters", "non_speaking"},
                                      {"characters", "non_speaking"}},
                                     Doc::fieldReader("name"));
  a.non_speaking_details = d.firstList({{"analysis", "characters", "non_speaking"},
                                        {"full_analysis_json", "characters", "non_speaking"},
                                        {"characters", "non_speaking"}},
                                       Doc::pairReader("name", "reason_for_non_speaking", " - "));
  a.callbacks = d.strs({"continuity", "callbacks"});
  a.continues_from = d.strs({"continuity", "continues_from"});
  a.sets_up = d.strs({"continuity", "sets_up"});
  a.strengths = d.strs({"evaluation", "strengths"});
  a.development_areas = d.strs({"evaluation", "development_areas"});
  a.visual_symbols = d.strs({"symbolic_elements", "visual_symbols"});
  a.location_significance = d.str({"symbolic_elements", "location_significance"});
  return a;
}

base::Result<domain::CharacterAnalysis> parseCharacterAnalysis(std::string_view output) {
  base::Result<Doc> doc = decode(output);
  if (!doc.ok()) return doc.error();
  const Doc& d = *doc;
  domain::CharacterAnalysis a;
  // The tool's own documents keep the story reading under "story".
  a.summary = d.firstString({{"summary"},
                             {"analysis", "summary"},
                             {"analysis", "profile", "summary"},
                             {"full_analysis_json", "summary"},
                             {"full_analysis_json", "profile", "summary"},
                             {"story", "summary"}});
  a.arc = d.firstString({{"arc"},
                         {"analysis", "arc"},
                         {"analysis", "arc", "emotional_journey"},
                         {"full_analysis_json", "arc"},
                         {"full_analysis_json", "arc", "emotional_journey"}});
  a.emotional_journey = d.strUnderAnalysis({"arc", "emotional_journey"});
  a.end_state = d.strUnderAnalysis({"arc", "end_state"});
  a.arc_quality = d.strUnderAnalysis({"arc", "arc_quality"});
  a.key_turning_points =
      d.firstList({{"analysis", "arc", "key_turning_points"}, {"full_analysis_json", "arc", "key_turning_points"}},
                  Doc::fieldReader("moment"));
  a.traits =
      d.firstList({{"traits"}, {"analysis", "profile", "strengths"}, {"full_analysis_json", "profile", "strengths"}},
                  Doc::listReader());
  a.goals = d.list({"goals"});
  a.conflicts = d.list({"conflicts"});
  a.background = d.strUnderAnalysis({"profile", "background"});
  a.stakes = d.strUnderAnalysis({"profile", "stakes"});
  a.contradictions = d.strUnderAnalysis({"profile", "contradictions"});
  a.vulnerabilities = d.strsUnderAnalysis({"profile", "vulnerabilities"});
  a.relationships = d.firstList({{"analysis", "relationships"}, {"full_analysis_json", "relationships"}},
                                Doc::pairReader("character_name", "relationship_type", " \u2014 "));
  a.dialogue_voice = d.strUnderAnalysis({"dialogue_analysis", "voice"});
  a.dialogue_function = d.strUnderAnalysis({"dialogue_analysis", "dialogue_function"});
  a.dialogue_patterns = d.strsUnderAnalysis({"dialogue_analysis", "repeated_patterns"});
  a.dialogue_subtext = d.strUnderAnalysis({"dialogue_analysis", "subtext"});
  a.themes = d.strsUnderAnalysis({"thematic_resonance", "themes"});
  a.thematic_role = d.strUnderAnalysis({"thematic_resonance", "thematic_role"});
  a.symbolic_elements = d.strsUnderAnalysis({"thematic_resonance", "symbolic_elements"});
  a.narrative_role = d.firstString({{"analysis", "narrative_role", "function"},
                                    {"analysis", "narrative_role", "role_description"},
                                    {"full_analysis_json", "narrative_role", "function"},
                                    {"full_analysis_json", "narrative_role", "role_description"},
                                    {"story", "role", "function"}});
  a.narrative_importance = d.strUnderAnalysis({"narrative_role", "narrative_importance"});
  a.narrative_plot_function = d.strUnderAnalysis({"narrative_role", "plot_function"});
  a.genre_fit = d.strUnderAnalysis({"narrative_role", "genre_fit"});
  return a;
}

base::Result<domain::LocationAnalysis> parseLocationAnalysis(std::string_view output) {
  base::Result<Doc> doc = decode(output);
  if (!doc.ok()) return doc.error();
  const Doc& d = *doc;
  domain::LocationAnalysis a;
  a.summary = d.firstString({{"summary"},
                             {"analysis", "summary"},
                             {"analysis", "description", "summary"},
                             {"description", "summary"},
                             {"analysis", "profile", "summary"},
                             {"full_analysis_json", "summary"},
                             {"full_analysis_json", "description", "summary"},
                             {"full_analysis_json", "profile", "summary"}});
  a.atmosphere = d.firstString({{"atmosphere"},
                                {"mood"},
                                {"analysis", "atmosphere"},
                                {"analysis", "description", "atmosphere"},
                                {"description", "atmosphere"},
                                {"analysis", "profile", "atmosphere"},
                                {"full_analysis_json", "atmosphere"},
                                {"full_analysis_json", "description", "atmosphere"},
                                {"full_analysis_json", "profile", "atmosphere"}});
  a.environment = d.strUnderAnalysis({"description", "environment"});
  a.visual_context = d.strUnderAnalysis({"description", "visual_context"});
  a.significance = d.firstString({{"significance"},
                                  {"analysis", "location_profile", "significance"},
                                  {"full_analysis_json", "location_profile", "significance"}});
  a.traits = d.list({"traits"});
  a.changes = d.list({"changes"});
  a.narrative_role = d.firstString({{"narrative_role", "function"},
                                    {"narrative_role", "story_role"},
                                    {"analysis", "narrative_role", "function"},
                                    {"analysis", "narrative_role", "role_description"},
                                    {"analysis", "insights", "narrative_significance"},
                                    {"full_analysis_json", "narrative_role", "function"},
                                    {"full_analysis_json", "narrative_role", "role_description"},
                                    {"full_analysis_json", "insights", "narrative_significance"}});
  a.story_role = d.strUnderAnalysis({"narrative_role", "story_role"});
  a.plot_anchors = d.strsUnderAnalysis({"narrative_role", "plot_anchors"});
  a.symbols = d.list({"symbols"});
  if (a.symbols.empty()) a.symbols = splitDelimitedString(d.string({"symbolism"}));
  if (a.symbols.empty()) {
    a.symbols = d.firstList({{"thematic_importance", "symbolic_elements"},
                             {"analysis", "thematic_resonance", "symbolic_elements"},
                             {"analysis", "thematic_importance", "symbolic_elements"},
                             {"full_analysis_json", "thematic_resonance", "symbolic_elements"},
                             {"full_analysis_json", "thematic_importance", "symbolic_elements"}},
                            Doc::listReader());
  }
  a.themes = d.strsUnderAnalysis({"thematic_importance", "themes_embodied"});
  a.thematic_role = d.strUnderAnalysis({"thematic_importance", "thematic_role"});
  a.location_type = d.strUnderAnalysis({"location_profile", "type"});
  a.region = d.strUnderAnalysis({"location_profile", "region"});
  a.classification = d.strUnderAnalysis({"location_profile", "classification"});
  a.character_connections = d.firstList({{"analysis", "character_connections", "primary_characters"},
                                         {"full_analysis_json", "character_connections", "primary_characters"}},
                                        Doc::fieldReader("character_name"));
  a.production_notes = d.strUnderAnalysis({"insights", "production_notes"});
  a.structural_observations = d.strUnderAnalysis({"insights", "structural_observations"});
  return a;
}

}  // namespace tui::cli
