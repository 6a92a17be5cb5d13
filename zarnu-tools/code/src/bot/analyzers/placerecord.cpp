/*
 * Gathers what the story says about one place into a placeRecord and renders that record as text
 * for the model. loadPlaceRecord reads the package into a placeSources and hands it to
 * buildPlaceRecord, which does no package reads of its own beyond calling the analysis reader. The
 * build runs in a fixed order, because the S labels given to the kept scenes and the O labels
 * given to other places decide what the later steps keep. The const render methods share header()
 * and print the labels as built, so the texts agree on what S1 or O2 refers to.
 */
#include "zarnu-tools/code/src/bot/analyzers/placerecord.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/relation/pending_extraction.h"
#include "tolqprotocol/store/handle.h"
#include "zarnu-tools/code/src/bot/analyzers/tables.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::bot::analyzers {
namespace {

using tolq::JsonValue;

// Caps for the record: the connecting lines are thinned to 40 across all its scenes, while a
// wording keeps the first 6 distinct lines met.
constexpr size_t kConnectingLines = 40;
constexpr size_t kWordingLines = 6;

bool blank(std::string_view s) { return base::TrimWhiteSpace(s).empty(); }

// Counts the values of one string member, listed in the order they are first met rather than by
// size. Kinds INT, EXT, INT give "INT 2, EXT 1"; an empty value is counted under the text of none.
std::string tally(const std::vector<placeScene>& scenes, std::string placeScene::*field, const std::string& none) {
  std::vector<std::string> order;
  std::map<std::string, int64_t> counts;
  for (const placeScene& s : scenes) {
    std::string v = (s.*field).empty() ? none : s.*field;
    // The old count is tested before the increment, so a value enters order once, on its first
    // scene.
    if (counts[v]++ == 0) order.push_back(v);
  }
  std::vector<std::string> parts;
  for (const std::string& v : order) parts.push_back(base::Sprintf("%s %d", v, counts[v]));
  return base::Join(parts, ", ");
}

std::string whatHappens(const placeScene& s) {
  std::string what = "(no analysis)";
  for (const std::string& line : s.analysis) {
    // 14 is the length of "What happens: ", the prefix buildPlaceRecord writes; a change to that
    // prefix must be made in both places.
    if (line.rfind("What happens: ", 0) == 0) what = line.substr(14);
  }
  return what;
}

std::string mentionedInBlock(const placeRecord& rec) {
  if (rec.mentioned_in.empty()) return "";
  // The leading newline sets the block off from the text before it, so a record without such lines
  // must return nothing at all.
  std::string out = "\nSPOKEN OF IN SCENES SET ELSEWHERE\n";
  for (const labelledLine& l : rec.mentioned_in) out += base::Sprintf("%s  %q\n", l.scene, l.text);
  return out;
}

}  // namespace

bool isPartOf(std::string_view candidate, std::string_view name) {
  std::string c = parser::ToUpper(base::TrimWhiteSpace(candidate));
  std::string n = parser::ToUpper(base::TrimWhiteSpace(name));
  // The added space is what separates a part from a name that merely begins alike: "HOUSE -
  // KITCHEN" starts with "HOUSE ", but "HOUSEBOAT" does not.
  return !n.empty() && n.size() < c.size() && c.rfind(n + " ", 0) == 0;
}

placeNameTable placeNamesOf(const tolq::LocationRegistry& registry) {
  placeNameTable out;
  std::map<std::string, std::vector<std::string>> collected;
  for (const auto& [key, entry] : registry.names) {
    collected[entry.location_id].push_back(entry.authored);
    std::string& display = out.display[entry.location_id];
    // A later "parsed" entry replaces an earlier one, so with several of them the last key wins;
    // entries of other origins fill only an empty name.
    if (display.empty() || entry.origin == "parsed") display = entry.authored;
  }
  // Aliases need a second pass, since the display name they are compared with can still change
  // until the last entry is read.
  for (auto& [id, names] : collected) {
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      if (!sameName(n, out.display[id])) out.aliases[id].push_back(n);
    }
  }
  return out;
}

base::Result<placeNameTable> placeNames(const base::Context& ctx, const std::string& root) {
  base::Result<tolq::Handle<tolq::LocationRegistry>> reg = tolq::Load<tolq::LocationRegistry>(ctx, root, "");
  if (!reg.ok()) return base::Errorf("read places: %w", reg.error());
  return placeNamesOf(*reg->Value());
}

base::Result<placeRecord> buildPlaceRecord(const std::string& location_id, const placeSources& sources) {
  const std::map<std::string, std::string>& display = sources.names.display;
  auto name_of = [&](const std::string& id) {
    auto it = display.find(id);
    return it == display.end() ? std::string() : it->second;
  };
  placeRecord rec;
  rec.id = location_id;
  rec.name = name_of(location_id);
  // An unknown identifier and a place with an empty name end alike here, before any scene is
  // looked at.
  if (rec.name.empty()) return base::Errorf("no place %s in this story", location_id);
  if (auto a = sources.names.aliases.find(location_id); a != sources.names.aliases.end()) rec.aliases = a->second;
  rec.total = static_cast<int64_t>(sources.model.scenes.size());
  labeller scene_labels{"S", {}, {}};

  // Scenes.
  std::map<std::string, std::string> character_names;
  for (const tolqpkg::ModelCharacter& c : sources.model.characters) character_names[c.id] = parser::ToUpper(c.name);
  std::map<std::string, std::vector<std::string>> noted;
  for (const tolq::EntityAppearance& a : sources.extraction.entity_appearances) {
    // Appearances that carry no character identifier are left out; the rest add people to a scene
    // beyond those the model lists for it.
    if (!a.character_id.empty()) noted[a.scene_id].push_back(a.character_id);
  }
  std::map<std::string, int64_t> part_scenes;
  for (const tolq::ModelScene& s : sources.model.scenes) {
    const std::string place = name_of(s.location_id);
    const bool here = s.location_id == location_id;
    // Keeps scenes set at the place or in a part of it. A skipped scene gets no label, so labels
    // run without gaps: if scenes 1, 2 and 4 are kept, scene 4 becomes S3.
    if (!here && !(s.location_id != location_id && isPartOf(place, rec.name))) continue;
    placeScene ps;
    ps.id = s.id;
    ps.label = scene_labels.of(s.id);
    ps.slugline = s.slugline;
    ps.kind = s.type;
    ps.time_of_day = s.time_of_day;
    ps.number = s.index + 1;
    if (!here) {
      ps.part = place;
      // Counted per part here and read back when the parts are listed, where a part without scenes
      // comes out as 0.
      part_scenes[s.location_id]++;
    }
    std::vector<std::string> ids = s.characters;
    for (const std::string& id : noted[s.id]) ids.push_back(id);
    for (const std::string& id : ids) {
      // Identifiers without a character in the model are dropped instead of being shown raw.
      if (auto n = character_names.find(id); n != character_names.end()) ps.characters.push_back(n->second);
    }
    std::sort(ps.characters.begin(), ps.characters.end());
    // std::unique removes only neighbouring duplicates, so the sort must come first. It works on
    // names, so two characters with the same name appear once.
    ps.characters.erase(std::unique(ps.characters.begin(), ps.characters.end()), ps.characters.end());
    for (const tolq::ModelEvent& ev : s.events) {
      if (blank(ev.text)) continue;
      auto speaker = character_names.find(ev.character_id);
      ps.lines.push_back({"", speaker == character_names.end() ? "" : speaker->second, ev.text});
      // Blank events were skipped above and do not use up one of the two opening places.
      if (ps.opening.size() < 2 && ev.kind == "action") ps.opening.push_back(ev.text);
    }
    if (std::optional<readAnalysis> a = sources.analyses ? sources.analyses(s.id) : std::nullopt) {
      // Notes which analysis, by fingerprint, this record was built on; scenes without an analysis
      // leave no entry.
      rec.read.push_back({s.id, a->fingerprint});
      JsonValue body = JsonValue::Object(a->body);
      if (std::string summary = memberText(body, "summary"); !summary.empty()) {
        ps.analysis.push_back("What happens: " + summary);
      }
      if (const JsonValue* narrative = member(body, "narrative")) {
        if (std::string role = memberText(*narrative, "story_role"); !role.empty()) {
          ps.analysis.push_back("Role in the story: " + role);
        }
      }
    }
    rec.scenes.push_back(std::move(ps));
  }

  // Other places and parts, by display name; equal names go by identifier.
  std::vector<std::pair<std::string, std::string>> places;  // name, id
  for (const auto& [id, name] : display) {
    if (id != location_id) places.emplace_back(name, id);
  }
  // Sorting before labelling makes the O numbers depend on names alone and not on the order of
  // identifiers in the map.
  std::sort(places.begin(), places.end());
  for (const auto& [name, id] : places) {
    if (isPartOf(name, rec.name)) {
      rec.parts.push_back({id, name, part_scenes[id]});
    } else {
      rec.others.of(name);
    }
  }

  // Interiors.
  for (const tolq::ModelScene& s : sources.model.scenes) {
    // A substring test, so "INT/EXT" counts as interior too.
    if (parser::ToUpper(s.type).find("INT") == std::string::npos) continue;
    if (s.location_id == location_id) {
      rec.interior.insert("THIS");
    } else if (std::string label = rec.others.find(name_of(s.location_id));
               !label.empty() && !name_of(s.location_id).empty()) {
      // Parts have no O label, so an interior scene in a part adds neither its own entry nor
      // "THIS".
      rec.interior.insert(label);
    }
  }

  // Connecting lines.
  std::vector<spokenLine> connecting;
  for (const placeScene& s : rec.scenes) {
    for (const spokenLine& l : s.lines) {
      if (RE2::PartialMatch(l.text, BuildingWordsPattern())) connecting.push_back({s.label, l.speaker, l.text});
    }
  }
  // Thinned by position over the whole list rather than cut at the end, so that late scenes are
  // still represented.
  for (size_t i : evenPositions(connecting.size(), kConnectingLines)) rec.connecting.push_back(connecting[i]);

  // Mentions.
  for (const tolq::LocationAppearance& a : sources.extraction.location_appearances) {
    const std::string scene = scene_labels.find(a.scene_id);
    // An empty label means the scene is not in this record, which is why the scenes must be
    // labelled before this loop.
    if (scene.empty() || a.status == "refused") continue;
    const std::string wording = parser::ToLower(base::TrimWhiteSpace(a.source_phrase));
    auto m = std::find_if(rec.mentions.begin(), rec.mentions.end(),
                          [&](const placeMention& pm) { return pm.wording == wording; });
    if (m == rec.mentions.end()) {
      rec.mentions.push_back({wording, {}});
      // push_back may move the elements, so the iterator is taken again. A new mention has no
      // lines yet and passes both checks below, so no mention stays empty.
      m = rec.mentions.end() - 1;
    }
    if (m->lines.size() >= kWordingLines) continue;
    // Compares text alone: a line repeated in a later scene is dropped under the same wording and
    // keeps the label of the first scene.
    if (std::any_of(m->lines.begin(), m->lines.end(),
                    [&](const placeMentionLine& l) { return l.text == a.line_text; })) {
      continue;
    }
    m->lines.push_back({"L" + std::to_string(m->lines.size() + 1), scene, a.line_text, name_of(a.location_id)});
  }

  // Lines of scenes set elsewhere.
  std::map<std::string, int64_t> positions;
  for (size_t i = 0; i < sources.model.scenes.size(); ++i) {
    positions[sources.model.scenes[i].id] = static_cast<int64_t>(i + 1);
  }
  for (const tolq::Reference& r : sources.references) {
    // Lines from scenes in the record are skipped, as those scenes are already shown under their S
    // labels.
    if (!scene_labels.find(r.scene_id).empty()) continue;
    auto p = positions.find(r.scene_id);
    // A reference to a scene the model does not hold is kept and shown as "scene 0", a number no
    // real scene has, since positions start at 1.
    rec.mentioned_in.push_back(
        {base::Sprintf("scene %d", p == positions.end() ? int64_t{0} : p->second), r.line_text});
  }
  return rec;
}

base::Result<placeRecord> loadPlaceRecord(const base::Context& ctx, const std::string& root,
                                          const std::string& location_id) {
  placeSources sources;
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(root);
  if (!model.ok()) return base::Errorf("read scenes: %w", model.error());
  sources.model = std::move(*model);
  base::Result<placeNameTable> names = placeNames(ctx, root);
  // Returned as it is, because placeNames has already added its "read places" prefix.
  if (!names.ok()) return names.error();
  sources.names = std::move(*names);
  // Stops before the extraction and references are read. The lookup inserts an empty name for an
  // unknown identifier, but sources is dropped with the return.
  if (sources.names.display[location_id].empty()) return base::Errorf("no place %s in this story", location_id);
  base::Result<tolq::Extraction> extraction = tolq::ReadExtraction(ctx, root);
  if (!extraction.ok()) return base::Errorf("read mentions: %w", extraction.error());
  sources.extraction = std::move(*extraction);
  base::Result<std::vector<tolq::Reference>> refs = tolq::ReadBoundReferences(ctx, root, location_id);
  if (!refs.ok()) return base::Errorf("read the lines that speak of the place: %w", refs.error());
  sources.references = std::move(*refs);
  sources.analyses = packageAnalyses(ctx, root);
  return buildPlaceRecord(location_id, sources);
}

base::Result<bool> LocationReadable(const base::Context& ctx, const std::string& package_path,
                                    const std::string& location_id) {
  base::Result<placeRecord> rec = loadPlaceRecord(ctx, package_path, location_id);
  if (!rec.ok()) return rec.error();
  // A place without scenes of its own is still readable if some scene elsewhere speaks of it.
  return !rec->scenes.empty() || !rec->mentioned_in.empty();
}

std::string placeRecord::header() const {
  std::string out = "PLACE\n" + name;
  if (!aliases.empty()) out += " (also written: " + base::Join(aliases, ", ") + ")";
  out += "\n";
  // This form leaves out the tallies and the parts, even when the place has parts, as none of them
  // has a scene either.
  if (scenes.empty()) {
    return out + base::Sprintf("No scene is set here. The story speaks of it in %d line(s).\n\n",
                               static_cast<int64_t>(mentioned_in.size()));
  }
  out += base::Sprintf("%d of the story's %d scenes are set here. %s. %s.\n", static_cast<int64_t>(scenes.size()),
                       total, tally(scenes, &placeScene::kind, "no interior or exterior given"),
                       tally(scenes, &placeScene::time_of_day, "no time of day given"));
  if (!parts.empty()) {
    out += "That counts the scenes set in its parts, which the script's headings name:";
    for (const placePart& p : parts) out += base::Sprintf(" %s (%d)", p.name, p.scenes);
    out += ".\n";
  }
  return out + "\n";
}

std::string placeRecord::storyRecord() const {
  std::string out = header();
  if (!scenes.empty()) out += "SCENES SET HERE, in story order\n\n";
  for (const placeScene& s : scenes) {
    out += base::Sprintf("%s  scene %d of %d \u00b7 %s\n", s.label, s.number, total, s.slugline);
    out += "    There: " + (s.characters.empty() ? std::string("nobody recorded") : base::Join(s.characters, ", ")) +
           "\n";
    if (s.analysis.empty()) out += "    (this scene has no analysis)\n";
    for (const std::string& line : s.analysis) out += "    " + line + "\n";
  }
  return out + mentionedInBlock(*this);
}

std::string placeRecord::settingRecord() const {
  std::string out = header() + "HOW EACH SCENE HERE OPENS\n";
  for (const placeScene& s : scenes) {
    out += base::Sprintf("%s  %s\n", s.label, s.slugline);
    for (const std::string& o : s.opening) out += base::Sprintf("    %q\n", o);
  }
  out += "\nLINES THAT NAME A PLACE, in these scenes\n";
  // Goes wording by wording, not in story order, so a line that holds two wordings is printed once
  // under each.
  for (const placeMention& m : mentions) {
    for (const placeMentionLine& l : m.lines) out += base::Sprintf("%s  %q\n", l.scene, l.text);
  }
  return out + mentionedInBlock(*this);
}

std::string placeRecord::mentionsRecord() const {
  std::string out = header() + "SCENES SET HERE\n";
  for (const placeScene& s : scenes) out += base::Sprintf("%s  %s \u00b7 %s\n", s.label, s.slugline, whatHappens(s));
  out += "\nTHE STORY'S OTHER PLACES\n";
  for (const std::string& n : others.order) out += base::Sprintf("%s  %s\n", others.find(n), n);
  out += base::Sprintf(
      "\nWORDINGS USED IN SCENES SET AT %s\nEach record is one wording, with every line that uses it.\n", name);
  for (size_t i = 0; i < mentions.size(); ++i) {
    // The W number is the position in mentions, so reordering that vector would change what "W1"
    // refers to.
    out += base::Sprintf("W%d  %q\n", static_cast<int64_t>(i + 1), mentions[i].wording);
    for (const placeMentionLine& l : mentions[i].lines) {
      out += base::Sprintf("      %s  %s \u00b7 %q\n", l.label, l.scene, l.text);
    }
  }
  return out;
}

}  // namespace tools::bot::analyzers
