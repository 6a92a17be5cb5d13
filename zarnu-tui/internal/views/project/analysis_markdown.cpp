/*
 * Turns the stored analysis of a scene, a character or a location into one Markdown text. Each of
 * the three builders starts with the facts of the summary record and then appends sections through
 * small writers that add nothing for a blank value or an empty list. A section whose heading is
 * written apart from its fields is guarded by a test over those fields, so that no heading stands
 * alone. The hasContent functions at the end tell whether an analysis holds enough to be shown,
 * and also accept a null pointer, which the builders, taking references, cannot.
 */
#include "zarnu-tui/internal/views/project/analysis_markdown.h"

#include "base/utf8.h"

namespace tui::project {
namespace {

// Text of nothing but white space counts as blank; the writers use this to decide, and then write
// the value untrimmed.
bool blank(std::string_view s) { return base::TrimWhiteSpace(s).empty(); }

// "- **label:**", the start of a field line.
void writeLabel(std::string& doc, std::string_view label) {
  doc += "- **";
  doc += label;
  doc += ":**";
}

// "- " + item + "\n" per item, after indent.
void writeItems(std::string& doc, std::string_view indent, const std::vector<std::string>& items) {
  // Items are not tested for blank text, so an empty string still gives a bare "- " line.
  for (const std::string& item : items) {
    doc += indent;
    doc += "- ";
    doc += item;
    doc += "\n";
  }
}

// "- **label:**\n" and a nested list, two spaces in, when items is not empty.
void writeNestedList(std::string& doc, std::string_view label, const std::vector<std::string>& items) {
  // Tested before the label, which would otherwise stand over an empty list.
  if (items.empty()) return;
  writeLabel(doc, label);
  doc += "\n";
  writeItems(doc, "  ", items);
}

// heading, the text and "\n" when the text is not blank.
void writeSection(std::string& doc, std::string_view heading, std::string_view text) {
  if (blank(text)) return;
  doc += heading;
  doc += text;
  doc += "\n";
}

}  // namespace

// "Role" and "Mentor" give "- **Role:** Mentor" and a line end. A blank value leaves doc
// untouched, so callers can pass fields without testing them.
void writeField(std::string& doc, std::string_view label, std::string_view value) {
  if (blank(value)) return;
  writeLabel(doc, label);
  doc += " ";
  doc += value;
  doc += "\n";
}

// Puts a whole list on one line: "Themes" with Loss and Hope gives "- **Themes:** Loss, Hope".
void writeSliceField(std::string& doc, std::string_view label, const std::vector<std::string>& items) {
  if (items.empty()) return;
  writeLabel(doc, label);
  doc += " ";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) doc += ", ";
    doc += items[i];
  }
  doc += "\n";
}

// The heading is one level below the "####" sections. The line break in front parts it from the
// list before it, so a caller adds none.
void writeListSection(std::string& doc, std::string_view title, const std::vector<std::string>& items) {
  if (items.empty()) return;
  doc += "\n##### ";
  doc += title;
  doc += "\n\n";
  writeItems(doc, "", items);
}

// The value takes the place of the first "%s"; a template without one is written whole, with the
// value after it. This is plain text replacement and not formatting, so a percent sign in the
// value does no harm.
void writeIfPresent(std::string& doc, std::string_view tmpl, std::string_view value) {
  if (blank(value)) return;
  size_t at = tmpl.find("%s");
  doc += tmpl.substr(0, at);
  doc += value;
  // Skips the two characters of the marker. Without one there is no rest to write, since the first
  // substr has taken the whole template.
  if (at != std::string_view::npos) doc += tmpl.substr(at + 2);
}

// Guards the headings. A call has to name each text field its section writes: one left out would
// be lost whenever it is the only one filled.
bool hasAny(std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) {
    if (!blank(v)) return true;
  }
  return false;
}

std::string sceneAnalysisMarkdown(const domain::SceneSummary& scene, const domain::SceneAnalysis& a) {
  std::string doc = "### Scene Analysis\n\n";
  doc += "- **Heading:** " + scene.slugline + "\n";
  // The index counts from 0, so the first scene is shown as 1. The number the analysis reports is
  // written on a line of its own and not compared with this one.
  doc += "- **Scene Number:** " + std::to_string(scene.index + 1) + "\n";
  writeIfPresent(doc, "- **Reported Scene Number:** %s\n", a.scene_number);
  writeIfPresent(doc, "- **Analysis Title:** %s\n", a.title);
  writeIfPresent(doc, "\n#### Summary\n\n%s\n", a.summary);

  // Text fields go through hasAny, and the two lists need a test of their own; together they cover
  // all six fields written below.
  if (hasAny({a.narrative_role, a.emotional_tone, a.stakes, a.theme_details}) || !a.themes.empty() ||
      !a.plot_beats.empty()) {
    doc += "\n#### Narrative\n\n";
    writeField(doc, "Role", a.narrative_role);
    writeField(doc, "Emotional Tone", a.emotional_tone);
    writeField(doc, "Stakes", a.stakes);
    writeSliceField(doc, "Themes", a.themes);
    writeField(doc, "Theme Details", a.theme_details);
    writeListSection(doc, "Plot Beats", a.plot_beats);
  }
  // This heading is the one in the analysis; the scene's own slugline is already at the top.
  if (hasAny({a.heading, a.pacing, a.estimated_runtime, a.length_pages})) {
    doc += "\n#### Structure\n\n";
    writeField(doc, "Heading", a.heading);
    writeField(doc, "Pacing", a.pacing);
    writeField(doc, "Estimated Runtime", a.estimated_runtime);
    writeField(doc, "Length (Pages)", a.length_pages);
  }
  if (hasAny({a.scene_type, a.time_of_day, a.genre_tone, a.style_notes})) {
    doc += "\n#### Technical\n\n";
    writeField(doc, "Scene Type", a.scene_type);
    writeField(doc, "Time of Day", a.time_of_day);
    writeField(doc, "Genre Tone", a.genre_tone);
    writeField(doc, "Style Notes", a.style_notes);
  }
  if (!a.speaking_chars.empty() || !a.non_speaking_chars.empty() || !a.non_speaking_details.empty()) {
    doc += "\n#### Characters\n\n";
    writeSliceField(doc, "Speaking", a.speaking_chars);
    writeSliceField(doc, "Non-Speaking", a.non_speaking_chars);
    writeListSection(doc, "Non-Speaking Notes", a.non_speaking_details);
  }
  if (!a.callbacks.empty() || !a.continues_from.empty() || !a.sets_up.empty()) {
    doc += "\n#### Continuity\n\n";
    writeSliceField(doc, "Callbacks", a.callbacks);
    writeSliceField(doc, "Continues From", a.continues_from);
    writeSliceField(doc, "Sets Up", a.sets_up);
  }
  if (!a.strengths.empty() || !a.development_areas.empty()) {
    doc += "\n#### Evaluation\n\n";
    // Either list opens the section, so each needs its own test before its bold title.
    if (!a.strengths.empty()) {
      doc += "**Strengths**\n";
      writeItems(doc, "", a.strengths);
    }
    if (!a.development_areas.empty()) {
      // The line break in front ends the list of strengths; without it the title would run on as
      // part of the last item.
      doc += "\n**Development Areas**\n";
      writeItems(doc, "", a.development_areas);
    }
  }
  if (!a.visual_symbols.empty() || !blank(a.location_significance)) {
    doc += "\n#### Symbolism\n\n";
    writeSliceField(doc, "Visual Symbols", a.visual_symbols);
    writeField(doc, "Location Significance", a.location_significance);
  }
  return doc;
}

// Unlike the other two builders, this one begins with the name as a second-level heading. The
// counts are written even when they are 0, while the parts of the analysis appear only when
// filled.
std::string characterAnalysisMarkdown(const domain::CharacterSummary& c, const domain::CharacterAnalysis& a) {
  std::string doc = "## " + c.name + "\n\n### Character Analysis\n\n";
  doc += "- **Dialogue Lines:** " + std::to_string(c.dialogue_lines) + "\n";
  doc += "- **Words:** " + std::to_string(c.words) + "\n";
  doc += "- **Scene Count:** " + std::to_string(c.scene_count) + "\n";
  writeIfPresent(doc, "\n#### Summary\n\n%s\n", a.summary);
  writeIfPresent(doc, "\n#### Character Arc\n\n%s\n", a.arc);
  // The arc's details, under the arc or, without one, on their own.
  writeField(doc, "Emotional Journey", a.emotional_journey);
  writeField(doc, "End State", a.end_state);
  writeField(doc, "Arc Quality", a.arc_quality);
  writeListSection(doc, "Key Turning Points", a.key_turning_points);
  if (hasAny({a.background, a.stakes, a.contradictions})) {
    doc += "\n#### Profile\n\n";
    writeField(doc, "Background", a.background);
    writeField(doc, "Stakes", a.stakes);
    writeField(doc, "Contradictions", a.contradictions);
  }
  // The heading depends on the role alone. The three fields after it have no guard of their own,
  // so they are written even when the role is blank and then follow whatever came before.
  writeIfPresent(doc, "\n#### Narrative Role\n\n%s\n", a.narrative_role);
  writeField(doc, "Importance", a.narrative_importance);
  writeField(doc, "Plot Function", a.narrative_plot_function);
  writeField(doc, "Genre Fit", a.genre_fit);
  writeListSection(doc, "Traits", a.traits);
  writeListSection(doc, "Vulnerabilities", a.vulnerabilities);
  writeListSection(doc, "Goals", a.goals);
  writeListSection(doc, "Conflicts", a.conflicts);
  if (hasAny({a.dialogue_voice, a.dialogue_function, a.dialogue_subtext}) || !a.dialogue_patterns.empty()) {
    doc += "\n#### Dialogue Analysis\n\n";
    writeField(doc, "Voice", a.dialogue_voice);
    writeField(doc, "Function", a.dialogue_function);
    writeField(doc, "Subtext", a.dialogue_subtext);
    // A nested list keeps the patterns under their label among the fields around them, where
    // writeListSection would open a new heading.
    writeNestedList(doc, "Repeated Patterns", a.dialogue_patterns);
  }
  writeListSection(doc, "Relationships", a.relationships);
  // The symbolic elements and the themes are lists and the role is text, hence the mixed test.
  if (!a.themes.empty() || !blank(a.thematic_role) || !a.symbolic_elements.empty()) {
    doc += "\n#### Themes and Symbolism\n\n";
    writeNestedList(doc, "Themes", a.themes);
    writeField(doc, "Thematic Role", a.thematic_role);
    writeNestedList(doc, "Symbolic Elements", a.symbolic_elements);
  }
  return doc;
}

// Each section here holds a single text or list, so writeSection can test the text and write its
// heading in one step, and no hasAny is needed.
std::string locationAnalysisMarkdown(const domain::LocationSummary& l, const domain::LocationAnalysis& a) {
  std::string doc = "### Location Analysis\n\n";
  doc += "- **Name:** " + l.name + "\n";
  doc += "- **Scene Count:** " + std::to_string(l.scene_count) + "\n";
  doc += "- **Page Count:** " + std::to_string(l.page_count) + "\n";
  writeSection(doc, "\n#### Summary\n\n", a.summary);
  writeSection(doc, "\n#### Atmosphere\n\n", a.atmosphere);
  writeSection(doc, "\n#### Narrative Role\n\n", a.narrative_role);
  if (!a.symbols.empty()) {
    doc += "\n#### Symbols\n\n";
    writeItems(doc, "", a.symbols);
  }
  return doc;
}

// Names each analysis field that sceneAnalysisMarkdown writes, the texts first and the lists
// after. A field added there has to be added here too, or an analysis holding nothing else would
// count as empty.
bool hasSceneAnalysisContent(const domain::SceneAnalysis* a) {
  if (a == nullptr) return false;
  if (hasAny({a->title, a->scene_number, a->summary, a->narrative_role, a->emotional_tone, a->stakes, a->theme_details,
              a->heading, a->pacing, a->estimated_runtime, a->length_pages, a->scene_type, a->time_of_day,
              a->genre_tone, a->style_notes, a->location_significance})) {
    return true;
  }
  // The loop goes over pointers, so no list is copied just to see whether it is empty.
  for (const std::vector<std::string>* list :
       {&a->themes, &a->plot_beats, &a->speaking_chars, &a->non_speaking_chars, &a->non_speaking_details, &a->callbacks,
        &a->continues_from, &a->sets_up, &a->strengths, &a->development_areas, &a->visual_symbols}) {
    if (!list->empty()) return true;
  }
  return false;
}

// Goes by the summary, the arc, the narrative role and the traits; other fields, such as goals, do
// not count by themselves. The null test comes first, so the fields are not read through a null
// pointer.
bool hasCharacterAnalysisContent(const domain::CharacterAnalysis* a) {
  return a != nullptr && (hasAny({a->summary, a->arc, a->narrative_role}) || !a->traits.empty());
}

// These four are all the fields that locationAnalysisMarkdown takes from the analysis, so false
// means that only the name and the counts would be written.
bool hasLocationAnalysisContent(const domain::LocationAnalysis* a) {
  return a != nullptr && (hasAny({a->summary, a->atmosphere, a->narrative_role}) || !a->symbols.empty());
}

}  // namespace tui::project
