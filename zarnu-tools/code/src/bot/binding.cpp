/*
 * Judges whether each stored analysis still belongs to the entity at its id.
 * EvaluatePackageBinding loads the model, builds one id-to-content map for scenes, one for
 * characters and one for locations, and only then asks evaluate for a verdict per entity, because
 * a verdict may need the whole map. evaluate takes the first record its two evidence sources
 * yield, vets it with checkRecord and compares it through matches, first with the entity at the id
 * and then with the others of that kind. Nothing is kept between calls except constant tables and
 * the stateless sources.
 */
#include "zarnu-tools/code/src/bot/binding.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/scenetext.h"
#include "zarnu-tools/code/src/tolq/analysis.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot {

// A run of white space is only remembered, and written as one space when the next other character
// arrives, so a trailing run never reaches the output. For example "  a \n b " gives "a b".
std::string CollapseWhiteSpace(std::string_view text) {
  std::string out;
  bool pending = false;
  for (size_t i = 0; i < text.size();) {
    char32_t r;
    size_t n = base::DecodeRune(text.substr(i), &r);
    if (base::IsWhiteSpace(r)) {
      // While out is still empty the run is a leading one and is dropped.
      pending = !out.empty();
    } else {
      if (pending) out.push_back(' ');
      pending = false;
      // Copies the source bytes instead of encoding r again, so bytes the decoder could not read
      // stay as they were.
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

namespace {

struct markerRow {
  std::string_view kind;
  std::string_view start;
  // The section stops at whichever of these occurs first after the start marker.
  std::vector<std::string_view> ends;
  bool whole;  // the whole section, else its first line
};

const std::vector<markerRow>& markerTable() {
  // Built on the first call and never freed, so the rows stay valid even while other statics are
  // being destroyed at exit. Initialising a local static is thread-safe.
  static const auto* rows = new std::vector<markerRow>{
      {"scene", "## Scene Text\n\n", {"\n\n---\n\n## Analysis Instructions"}, true},
      {"character",
       "## Character Context\n\n",
       {"\n\n---\n\n## Analysis Instructions", "\n\nCHARACTER_CONTEXT is assembled"},
       false},
      {"location",
       "## Location Context\n\n",
       {"\n\n---\n\n## Analysis Instructions", "\n\n---\n\n## Evidence & Uncertainty Contract",
        "\n\nLOCATION_CONTEXT is assembled"},
       false},
  };
  return *rows;
}

}  // namespace

// Cuts the section between the row's start marker and its nearest end marker, then keeps either
// all of it or its first line. The relation returned tells matches how strictly to compare.
std::optional<Recorded> EmbeddedPromptEvidence(std::string_view kind, std::string_view user_prompt) {
  const markerRow* row = nullptr;
  for (const markerRow& r : markerTable()) {
    if (r.kind == kind) row = &r;
  }
  if (row == nullptr) return std::nullopt;
  size_t start = user_prompt.find(row->start);
  if (start == std::string_view::npos) return std::nullopt;
  start += row->start.size();
  size_t end = std::string_view::npos;
  // The search starts behind the start marker. npos is the largest size_t, so std::min ignores
  // markers that do not occur: with hits at 120 and npos, end is 120.
  for (std::string_view marker : row->ends) end = std::min(end, user_prompt.find(marker, start));
  // Without an end marker the extent of the section is unknown, so it gives no evidence rather
  // than running on into the rest of the prompt.
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view section = user_prompt.substr(start, end - start);
  // A scene section of nothing but white space still yields a record, with empty text; checkRecord
  // refuses it and the verdict becomes "undecidable".
  if (row->whole) return Recorded{"embedded-prompt", "", CollapseWhiteSpace(section), "prefix"};
  std::string_view trimmed = base::TrimWhiteSpace(section);
  // With no line feed, find gives npos and substr takes everything. "Character: Ann\nAge: 30"
  // yields "Character: Ann", the same form EvaluatePackageBinding builds for its characters.
  std::string_view line = base::TrimWhiteSpace(trimmed.substr(0, trimmed.find('\n')));
  if (line.empty()) return std::nullopt;
  return Recorded{"embedded-prompt", "", CollapseWhiteSpace(line), "equal"};
}

std::optional<Recorded> EvidenceProvenance::Recorded(const std::string& root, const std::string& kind,
                                                     const std::string& id) const {
  // Characters and locations get no record here, so evaluate goes on to the embedded prompt for
  // them.
  if (kind != "scene") return std::nullopt;
  std::optional<AnalysisProvenance> p = ReadSceneProvenance(root, id);
  if (!p || p->input.scene_text_sha256.empty() || p->input.scene_text_sha256 == HashText("")) return std::nullopt;
  // The bot:: is needed because inside this method the plain name Recorded means the method
  // itself.
  return bot::Recorded{"provenance", p->input.scene_text_sha256, "", ""};
}

std::optional<Recorded> EvidenceEmbeddedPrompt::Recorded(const std::string& root, const std::string& kind,
                                                         const std::string& id) const {
  base::Result<std::optional<std::string>> doc = tolqpkg::ReadAnalysis(base::Background(), root, kind, id);
  // A failed read and an absent document look alike here; evaluate tells the cases apart with
  // AnalysisRecorded.
  if (!doc.ok() || !*doc) return std::nullopt;
  JSONMap members;
  if (jsonx::Unmarshal(**doc, &members)) return std::nullopt;
  std::string prompt;
  if (auto it = members.find("user_prompt"); it != members.end()) {
    // Unmarshal returns an error, so true means failure. Clearing the prompt then makes an
    // undecodable value count as absent, and the nested "analysis" object is tried next.
    if (jsonx::Unmarshal(it->second.text, &prompt)) prompt.clear();
  }
  if (prompt.empty()) {
    if (auto it = members.find("analysis"); it != members.end()) {
      JSONMap analysis;
      if (!jsonx::Unmarshal(it->second.text, &analysis)) {
        if (auto up = analysis.find("user_prompt"); up != analysis.end()) {
          if (jsonx::Unmarshal(up->second.text, &prompt)) prompt.clear();
        }
      }
    }
  }
  if (prompt.empty()) return std::nullopt;
  return EmbeddedPromptEvidence(kind, prompt);
}

namespace {

// What the entity now at an id looks like.
struct entityContent {
  // Scene text as composed, or a "Character: " or "Location: " label followed by the collapsed
  // name.
  std::string primary;
  // Set only for a scene whose composed text is empty; the "prefix" relation alone falls back on
  // it.
  std::string synthetic;
  std::string name;
};

using contentMap = std::map<std::string, entityContent>;

// A hash is compared with that of the primary text without collapsing white space here, while both
// embedded-prompt relations collapse both sides first. Empty text on either side never matches.
bool matches(const Recorded& r, const entityContent& c) {
  if (r.kind == "provenance") return !r.hash.empty() && !c.primary.empty() && HashText(c.primary) == r.hash;
  if (r.kind != "embedded-prompt") return false;
  std::string recorded = CollapseWhiteSpace(r.text);
  if (r.relation == "equal") {
    std::string primary = CollapseWhiteSpace(c.primary);
    return !recorded.empty() && recorded == primary;
  }
  if (r.relation == "prefix") {
    std::string candidate = CollapseWhiteSpace(c.primary.empty() ? c.synthetic : c.primary);
    if (recorded.empty() || candidate.empty()) return false;
    // The prefix may run either way, since either side can be the shorter one. Recorded "INT. HALL
    // Ann waits" matches a candidate "INT. HALL Ann waits. She sits." and the reverse holds too.
    const std::string& shorter = recorded.size() <= candidate.size() ? recorded : candidate;
    const std::string& longer = recorded.size() <= candidate.size() ? candidate : recorded;
    return longer.compare(0, shorter.size(), shorter) == 0;
  }
  return false;
}

// An empty error means the record can be compared. Otherwise evaluate puts the message into the
// detail of an "undecidable" verdict.
base::Error checkRecord(const Recorded& r) {
  if (r.kind == "provenance") {
    if (r.hash.empty()) return base::Error::New("provenance evidence carries no recorded hash");
    return base::Error();
  }
  if (r.kind == "embedded-prompt") {
    if (r.text.empty()) return base::Error::New("embedded-prompt evidence carries no recorded text");
    if (r.relation != "equal" && r.relation != "prefix") {
      return base::Errorf("%w (relation=%q)", base::Error::New("embedded-prompt evidence carries no match relation"),
                          r.relation);
    }
    return base::Error();
  }
  return base::Errorf("%w (kind=%q)", base::Error::New("evidence record carries no recognised kind"), r.kind);
}

// contents must hold the entities of this same kind, because both the lookup of id and the search
// for another owner run over it.
BindingVerdict evaluate(const std::string& root, const std::string& kind, const std::string& id,
                        const contentMap& contents) {
  BindingVerdict v;
  v.entity_type = kind;
  v.entity_id = id;
  auto here = contents.find(id);
  if (here == contents.end()) {
    v.state = "orphaned";
    v.detail = "the package carries no " + kind + " with this ID";
    return v;
  }
  static const EvidenceProvenance provenance;
  static const EvidenceEmbeddedPrompt embedded;
  std::optional<Recorded> record;
  for (const BindingEvidence* source :
       {static_cast<const BindingEvidence*>(&provenance), static_cast<const BindingEvidence*>(&embedded)}) {
    record = source->Recorded(root, kind, id);
    // The first record is final: if a provenance hash fails to match, the embedded prompt is not
    // asked for a second opinion.
    if (record) break;
  }
  if (!record) {
    if (tolqpkg::AnalysisRecorded(base::Background(), root, kind, id)) {
      v.state = "undecidable";
      v.detail =
          "an analysis artifact exists but carries no evidence either source can use (predates fingerprinting, and "
          "its embedded prompt did not parse)";
    } else {
      v.state = "unanalyzed";
      v.detail = "no analysis artifact exists for this " + kind + " yet";
    }
    return v;
  }
  if (base::Error err = checkRecord(*record)) {
    v.state = "undecidable";
    v.evidence = record->kind;
    v.detail = "an evidence source produced an unusable record: " + err.message();
    return v;
  }
  v.evidence = record->kind;
  v.confidence = record->kind == "provenance" ? "exact" : "heuristic";
  // The entity at the id is tested before the others, so two characters with the same name both
  // stay "current" instead of becoming ambiguous.
  if (matches(*record, here->second)) {
    v.state = "current";
    v.detail = "recorded evidence matches the entity currently at this ID";
    return v;
  }
  std::vector<std::string> others;
  for (const auto& [other, content] : contents) {
    if (other != id && matches(*record, content)) others.push_back(other);
  }
  std::sort(others.begin(), others.end());
  if (others.empty()) {
    v.state = "stale";
    v.detail = "recorded evidence no longer matches this ID, and matches no entity currently in the package";
  } else if (others.size() == 1) {
    // Exactly one other match names a new owner; with two or more, resolves_to stays empty.
    v.state = "mis-bound";
    v.resolves_to = others.front();
    v.detail = base::Sprintf("recorded evidence now matches %s (%s) instead of this ID", others.front(),
                             contents.at(others.front()).name);
  } else {
    v.state = "undecidable";
    v.detail = base::Sprintf(
        "recorded evidence matches %d entities currently in screenplay.json; ambiguous, not reattached automatically",
        others.size());
  }
  return v;
}

}  // namespace

base::Result<PackageBindingReport> EvaluatePackageBinding(const std::string& root) {
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(root);
  if (!model.ok()) return base::Errorf("EvaluatePackageBinding: %w", model.error());
  std::vector<std::string> scene_ids;
  for (const tolq::ModelScene& s : model->scenes) scene_ids.push_back(s.id);
  // A scene whose text cannot be composed has neither text and so matches
  // nothing; the other scenes are judged as usual.
  base::Result<ComposedScenes> composed = ComposeSceneTexts(root, scene_ids);
  contentMap scenes, characters, locations;
  for (const tolq::ModelScene& s : model->scenes) {
    entityContent c;
    c.name = s.slugline;
    if (composed.ok()) {
      if (auto it = composed->texts.find(s.id); it != composed->texts.end()) {
        c.primary = it->second;
        // Needs a composed entry that is empty. A scene missing from the composed texts gets no
        // substitute either.
        if (c.primary.empty()) c.synthetic = base::Sprintf("Scene %d (%s)\n%s", s.index, s.time_of_day, s.slugline);
      }
    }
    // If an id occurs twice the later scene's content stays in the map, yet the report still has a
    // verdict for each list entry.
    scenes[s.id] = std::move(c);
  }
  for (const tolqpkg::ModelCharacter& ch : model->characters) {
    // The name is collapsed as the recorded line is, so "Ann  Lee" becomes "Character: Ann Lee"
    // and spacing alone cannot make an analysis stale.
    characters[ch.id] = {"Character: " + CollapseWhiteSpace(ch.name), "", ch.name};
  }
  for (const tolq::ModelLocation& l : model->locations) {
    locations[l.id] = {"Location: " + CollapseWhiteSpace(l.name), "", l.name};
  }
  PackageBindingReport report;
  report.path = root;
  for (const tolq::ModelScene& s : model->scenes) report.scenes.push_back(evaluate(root, "scene", s.id, scenes));
  for (const tolqpkg::ModelCharacter& ch : model->characters) {
    report.characters.push_back(evaluate(root, "character", ch.id, characters));
  }
  for (const tolq::ModelLocation& l : model->locations) {
    report.locations.push_back(evaluate(root, "location", l.id, locations));
  }
  return report;
}

}  // namespace tools::bot
