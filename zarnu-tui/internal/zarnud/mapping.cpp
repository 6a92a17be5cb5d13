/*
 * Turns the JSON text of an analysis document into a domain record in two passes. The first
 * decodes the text into a struct whose static JsonFields() table ties JSON names to members:
 * scenes go through nested section structs that are copied across by hand, while characters and
 * locations use structs derived from the domain record itself. The second, withDocumentPaths,
 * decodes the same text again as a generic object and hands it to a cli fill function to complete
 * the record. Only a failure of the first pass reaches the caller, as an error with a prefix
 * naming the kind of document. The field tables are the only state kept between calls, and they do
 * not change once built.
 */
#include "zarnu-tui/internal/zarnud/mapping.h"

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnu-tui/internal/cli/analysis_paths.h"

namespace tui::zarnud {

namespace {

using Strings = std::vector<std::string>;
using jsonx::Field;

struct Named {
  std::string name;
  std::string reason;
  static const jsonx::RecordDesc& JsonFields() {
    // Built on first use; the language makes the initialisation of a local static thread-safe. The
    // table is allocated and never deleted, so no destructor runs at exit while another thread
    // might still be decoding. The structs below follow the same pattern.
    static const auto* d = new jsonx::RecordDesc({Field("name", &Named::name), Field("reason", &Named::reason)});
    return *d;
  }
};

// The members keep their names in the scene record except story_role, which mapSceneAnalysis
// stores as narrative_role.
struct Narrative {
  std::string story_role, emotional_tone, stakes, theme_details;
  Strings themes, plot_beats;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("story_role", &Narrative::story_role),
        Field("emotional_tone", &Narrative::emotional_tone),
        Field("stakes", &Narrative::stakes),
        Field("themes", &Narrative::themes),
        Field("theme_details", &Narrative::theme_details),
        Field("plot_beats", &Narrative::plot_beats),
    });
    return *d;
  }
};

struct Structure {
  std::string heading, pacing;
  // Kept as raw JSON because documents may give these as a number, a string or something else. A
  // typed member would fail the whole document on the wrong kind; anyToString turns them into text
  // later.
  jsonx::RawValue estimated_runtime_minutes, length_pages;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("heading", &Structure::heading),
        Field("pacing", &Structure::pacing),
        Field("estimated_runtime_minutes", &Structure::estimated_runtime_minutes),
        Field("length_pages", &Structure::length_pages),
    });
    return *d;
  }
};

struct Technical {
  std::string scene_type, time_of_day, genre_tone, style_notes;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("scene_type", &Technical::scene_type),
        Field("time_of_day", &Technical::time_of_day),
        Field("genre_tone", &Technical::genre_tone),
        Field("style_notes", &Technical::style_notes),
    });
    return *d;
  }
};

struct Characters {
  // Both lists decode a reason for each entry, but mapSceneAnalysis keeps it only for the
  // non-speaking characters.
  std::vector<Named> speaking, non_speaking;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("speaking", &Characters::speaking),
        Field("non_speaking", &Characters::non_speaking),
    });
    return *d;
  }
};

struct Continuity {
  Strings callbacks, continues_from, sets_up;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("callbacks", &Continuity::callbacks),
        Field("continues_from", &Continuity::continues_from),
        Field("sets_up", &Continuity::sets_up),
    });
    return *d;
  }
};

struct Evaluation {
  Strings strengths, development_areas;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("strengths", &Evaluation::strengths),
        Field("development_areas", &Evaluation::development_areas),
    });
    return *d;
  }
};

struct Symbolic {
  Strings visual_symbols;
  std::string location_significance;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("visual_symbols", &Symbolic::visual_symbols),
        Field("location_significance", &Symbolic::location_significance),
    });
    return *d;
  }
};

// A section missing from the document leaves its struct with empty members, which is not an error.
// A new scene field needs two edits to be read from its key: an entry in the section's table and a
// copy line in mapSceneAnalysis.
struct SceneDoc {
  std::string title, scene_number, summary;
  Narrative narrative;
  Structure structure;
  Technical technical;
  Characters characters;
  Continuity continuity;
  Evaluation evaluation;
  Symbolic symbolic_elements;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("title", &SceneDoc::title),
        Field("scene_number", &SceneDoc::scene_number),
        Field("summary", &SceneDoc::summary),
        Field("narrative", &SceneDoc::narrative),
        Field("structure", &SceneDoc::structure),
        Field("technical", &SceneDoc::technical),
        Field("characters", &SceneDoc::characters),
        Field("continuity", &SceneDoc::continuity),
        Field("evaluation", &SceneDoc::evaluation),
        Field("symbolic_elements", &SceneDoc::symbolic_elements),
    });
    return *d;
  }
};

// The descriptions of the two flat documents are the domain records' own
// fields under their JSON names.
struct CharacterDoc : domain::CharacterAnalysis {
  static const jsonx::RecordDesc& JsonFields() {
    using C = CharacterDoc;
    // Each JSON name equals its member's name. A member of the domain record that is not listed
    // here is passed over by the first pass, even when the document has a key of that name.
    static const auto* d = new jsonx::RecordDesc({
        Field("summary", &C::summary),
        Field("arc", &C::arc),
        Field("emotional_journey", &C::emotional_journey),
        Field("end_state", &C::end_state),
        Field("arc_quality", &C::arc_quality),
        Field("key_turning_points", &C::key_turning_points),
        Field("traits", &C::traits),
        Field("goals", &C::goals),
        Field("conflicts", &C::conflicts),
        Field("background", &C::background),
        Field("stakes", &C::stakes),
        Field("contradictions", &C::contradictions),
        Field("vulnerabilities", &C::vulnerabilities),
        Field("relationships", &C::relationships),
        Field("dialogue_voice", &C::dialogue_voice),
        Field("dialogue_function", &C::dialogue_function),
        Field("dialogue_patterns", &C::dialogue_patterns),
        Field("dialogue_subtext", &C::dialogue_subtext),
        Field("themes", &C::themes),
        Field("thematic_role", &C::thematic_role),
        Field("symbolic_elements", &C::symbolic_elements),
        Field("narrative_role", &C::narrative_role),
        Field("narrative_importance", &C::narrative_importance),
        Field("narrative_plot_function", &C::narrative_plot_function),
        Field("genre_fit", &C::genre_fit),
    });
    return *d;
  }
};

// Adds no data members, only the table, so converting it back to the domain record loses nothing.
struct LocationDoc : domain::LocationAnalysis {
  static const jsonx::RecordDesc& JsonFields() {
    using L = LocationDoc;
    static const auto* d = new jsonx::RecordDesc({
        Field("summary", &L::summary),
        Field("atmosphere", &L::atmosphere),
        Field("environment", &L::environment),
        Field("visual_context", &L::visual_context),
        Field("significance", &L::significance),
        Field("traits", &L::traits),
        Field("changes", &L::changes),
        Field("narrative_role", &L::narrative_role),
        Field("story_role", &L::story_role),
        Field("plot_anchors", &L::plot_anchors),
        Field("symbols", &L::symbols),
        Field("themes", &L::themes),
        Field("thematic_role", &L::thematic_role),
        Field("location_type", &L::location_type),
        Field("region", &L::region),
        Field("classification", &L::classification),
        Field("character_connections", &L::character_connections),
        Field("production_notes", &L::production_notes),
        Field("structural_observations", &L::structural_observations),
    });
    return *d;
  }
};

// The text of any JSON value: a number in its shortest form, a string as it
// is, true and false as words, null as nothing, a list or object compact.
std::string anyToString(const jsonx::RawValue& raw) {
  // An absent key leaves the raw value empty. That is handled before the reader is made, as there
  // is no token to look at.
  if (raw.empty()) return "";
  jsonx::Reader r(raw.text, jsonx::Strict());
  switch (r.Peek()) {
    case jsonx::Token::kNull:
      return "";
    case jsonx::Token::kTrue:
      return "true";
    case jsonx::Token::kFalse:
      return "false";
    // Read through the reader, not copied from the raw text, so the quotes go and escapes are
    // resolved: "about two" in quotes becomes the bare words.
    case jsonx::Token::kString: {
      std::string s;
      return r.ReadString(&s) ? s : "";
    }
    case jsonx::Token::kNumber: {
      std::string_view lexeme;
      if (!r.ReadNumber(&lexeme)) return "";
      base::Result<double> v = jsonx::ParseFloat(lexeme);
      // The number is reformatted from its double value, so 1.5 gives "1.5" and 3 gives "3". A
      // lexeme that does not parse as a double is returned as it was written.
      return v.ok() ? base::FormatFloat(*v) : std::string(lexeme);
    }
    default: {
      // Marshalling the raw value again drops its optional whitespace, so [1, 2] becomes [1,2]. If
      // that fails, the original text is used with its spacing.
      base::Result<std::string> compact = jsonx::Marshal(raw);
      return compact.ok() ? *compact : raw.text;
    }
  }
}

// The record filled from the flat keys, its empty fields then filled from
// the places of the shared table (cli/analysis_paths.h): the documents the
// tool writes keep their answers in nested members the flat keys miss. The
// text decoded as a flat document already, so it is one strict object.
template <class Record>
Record withDocumentPaths(std::string_view json, Record record, void (*fill)(const tolq::JsonObject&, Record*)) {
  tolq::JsonObject object;
  // Unmarshal returns an error that tests true on failure, so the fill runs only when the text
  // decoded. Otherwise the record goes back with its flat values alone and no error is raised. The
  // flat values must be in place before this step, because an empty field is the sign that its
  // flat key gave nothing.
  if (!jsonx::Unmarshal(json, &object)) fill(object, &record);
  return record;
}

}  // namespace

base::Result<domain::SceneAnalysis> mapSceneAnalysis(std::string_view json) {
  SceneDoc doc;
  // Returns before any record exists, so a caller never gets a partly filled one. The decoder's
  // own error is wrapped behind the prefix.
  if (base::Error err = jsonx::Unmarshal(json, &doc)) return base::Errorf("parse scene analysis: %w", err);
  domain::SceneAnalysis a;
  a.title = doc.title;
  a.scene_number = doc.scene_number;
  a.summary = doc.summary;
  a.narrative_role = doc.narrative.story_role;
  a.emotional_tone = doc.narrative.emotional_tone;
  a.stakes = doc.narrative.stakes;
  a.themes = doc.narrative.themes;
  a.theme_details = doc.narrative.theme_details;
  a.plot_beats = doc.narrative.plot_beats;
  a.heading = doc.structure.heading;
  a.pacing = doc.structure.pacing;
  // The key names minutes but the text carries no unit: 3 in the document gives "3".
  a.estimated_runtime = anyToString(doc.structure.estimated_runtime_minutes);
  a.length_pages = anyToString(doc.structure.length_pages);
  a.scene_type = doc.technical.scene_type;
  a.time_of_day = doc.technical.time_of_day;
  a.genre_tone = doc.technical.genre_tone;
  a.style_notes = doc.technical.style_notes;
  for (const Named& n : doc.characters.speaking) a.speaking_chars.push_back(n.name);
  // Pushes to both lists for every character, even when the reason is empty, so that one index
  // serves both. Guard with "asleep" and Cat without a reason give {"Guard", "Cat"} and {"asleep",
  // ""}.
  for (const Named& n : doc.characters.non_speaking) {
    a.non_speaking_chars.push_back(n.name);
    a.non_speaking_details.push_back(n.reason);
  }
  a.callbacks = doc.continuity.callbacks;
  a.continues_from = doc.continuity.continues_from;
  a.sets_up = doc.continuity.sets_up;
  a.strengths = doc.evaluation.strengths;
  a.development_areas = doc.evaluation.development_areas;
  a.visual_symbols = doc.symbolic_elements.visual_symbols;
  a.location_significance = doc.symbolic_elements.location_significance;
  // The fill function must see the record after all the copies above; a field assigned later would
  // overwrite what the nested paths supplied.
  return withDocumentPaths(json, std::move(a), &cli::FillSceneAnalysis);
}

base::Result<domain::CharacterAnalysis> mapCharacterAnalysis(std::string_view json) {
  CharacterDoc doc;
  if (base::Error err = jsonx::Unmarshal(json, &doc)) return base::Errorf("parse character analysis: %w", err);
  // The cast is needed for the template as well as the return type: passing doc itself would
  // deduce Record as CharacterDoc, which conflicts with the fill function's
  // domain::CharacterAnalysis.
  return withDocumentPaths(json, static_cast<domain::CharacterAnalysis>(doc), &cli::FillCharacterAnalysis);
}

base::Result<domain::LocationAnalysis> mapLocationAnalysis(std::string_view json) {
  LocationDoc doc;
  if (base::Error err = jsonx::Unmarshal(json, &doc)) return base::Errorf("parse location analysis: %w", err);
  // Cast for the same reason as in mapCharacterAnalysis, so that Record is the domain type the
  // fill function takes.
  return withDocumentPaths(json, static_cast<domain::LocationAnalysis>(doc), &cli::FillLocationAnalysis);
}

}  // namespace tui::zarnud
