/*
 * Answers read queries about the screenplay package at a path by turning its records into domain
 * rows. The scene, character and location queries load the model through readModel and build their
 * rows with shared helpers; scene text, the fountain text, digests, analysis lists and graph
 * records come from their own readers. No function here keeps a model for the next call. A failed
 * read ends the query with an error, except that QueryPackageStatus takes a missing model as part
 * of its answer.
 */
#include "zarnu-tui/internal/tolq/reader.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/graphrun/read.h"
#include "tolqprotocol/graphrun/state_digest.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/store/listing.h"
#include "tolqprotocol/story/analysis.h"
#include "tolqprotocol/story/fountain_text.h"
#include "tolqprotocol/story/names.h"
#include "tolqprotocol/story/package_stage.h"
#include "tolqprotocol/story/scene_reader.h"
#include "zarnu-tui/internal/domain/titles.h"

namespace tui::tolq {

namespace {

// Whitespace alone counts as blank, so a display name of spaces gives way to the script name.
bool isBlank(std::string_view s) { return base::TrimWhiteSpace(s).empty(); }

base::Result<::tolq::Model> readModel(const base::Context& ctx, const std::string& path) {
  base::Result<::tolq::Model> model = ::tolq::ReadModel(ctx, path);
  if (!model.ok()) return base::Errorf("read package model: %w", model.error());
  return model;
}

int64_t lineCount(std::string_view text) {
  // Lines are newlines plus one, so "a\nb" gives 2; blank text is caught first because it would
  // otherwise count as 1.
  if (isBlank(text)) return 0;
  return static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// The display name, else the name as the screenplay writes it.
const std::string& displayName(const std::string& name, const std::string& script_name) {
  // The result refers to one of the two arguments, so both must outlive its use; a temporary
  // passed here would leave it dangling.
  return isBlank(name) ? script_name : name;
}

// The row of s, its characters by their names (an id the model does not
// know stays as it is).
domain::SceneSummary sceneSummary(const ::tolq::Model& model, const ::tolq::ModelScene& s) {
  domain::SceneSummary row;
  row.id = s.id;
  row.index = s.index;
  row.slugline = s.slugline;
  row.duration = domain::FormatSceneDuration(s.duration_ms);
  row.word_count = s.word_count;
  row.line_count = lineCount(s.text);
  for (const std::string& id : s.characters) {
    // A linear search for each id, which QueryScenes repeats for each scene, so the cost grows
    // with scenes, their characters and the model's cast together.
    auto it = std::find_if(model.characters.begin(), model.characters.end(),
                           [&](const ::tolq::ModelCharacter& c) { return c.id == id; });
    row.characters.push_back(it == model.characters.end() ? id : displayName(it->name, it->script_name));
  }
  return row;
}

// Whether the character or location answers to the normalised name.
template <class Entity>
bool answersTo(const Entity& e, const std::string& wanted) {
  // wanted must already be normalised by the caller. The entity's own names and aliases are
  // normalised here, so both sides compare in the same form.
  if (::tolq::NormalizeName(e.name) == wanted || ::tolq::NormalizeName(e.script_name) == wanted) return true;
  for (const std::string& alias : e.aliases) {
    if (::tolq::NormalizeName(alias) == wanted) return true;
  }
  return false;
}

// The scenes of the one entity of entities (characters or locations) that
// answers to name, in model order.
template <class Entity>
base::Result<std::vector<domain::SceneSummary>> scenesOfNamed(const ::tolq::Model& model,
                                                              const std::vector<Entity>& entities,
                                                              const std::string& name, std::string_view plural) {
  std::vector<domain::SceneSummary> rows;
  std::string wanted = ::tolq::NormalizeName(name);
  // An empty wanted could match an entity whose own name normalises to nothing, so it finds no
  // rows instead.
  if (wanted.empty()) return rows;
  std::vector<const Entity*> matches;
  for (const Entity& e : entities) {
    if (answersTo(e, wanted)) matches.push_back(&e);
  }
  // Two entities can answer to the same name, for example through a shared alias. Picking one
  // would silently show the wrong scenes, so the error lists the ids of them all.
  if (matches.size() > 1) {
    std::vector<std::string> ids;
    for (const Entity* e : matches) ids.push_back(e->id);
    return base::Errorf("%q names %d %s (%s); ask by id", name, matches.size(), plural, base::Join(ids, ", "));
  }
  // An unknown name is an empty result and not an error, unlike an unknown id in QuerySceneByID.
  if (matches.empty()) return rows;
  // The set holds views of strings in the model, which the caller keeps alive throughout. It also
  // folds an id that is listed twice.
  std::set<std::string_view> ids(matches[0]->scene_ids.begin(), matches[0]->scene_ids.end());
  for (const ::tolq::ModelScene& s : model.scenes) {
    // erase tests and removes in one step, so an id yields at most one row, and the rows follow
    // the order of model.scenes, not that of scene_ids.
    if (ids.erase(s.id) > 0) rows.push_back(sceneSummary(model, s));
  }
  return rows;
}

}  // namespace

// Surrounding whitespace is ignored here, but QuerySceneByID compares the id exactly as given, so
// a caller that accepts padded input must trim it before the lookup.
bool IsSceneID(std::string_view id) { return ::tolq::ValidateEntityID(base::TrimWhiteSpace(id), "scene_"); }

base::Result<domain::ProjectSummary> Reader::QueryProjectSummary(const base::Context& ctx, const std::string& path) {
  base::Result<::tolq::Model> model = readModel(ctx, path);
  if (!model.ok()) return model.error();
  domain::ProjectSummary summary;
  summary.scenes = static_cast<int64_t>(model->scenes.size());
  summary.characters = static_cast<int64_t>(model->characters.size());
  summary.locations = static_cast<int64_t>(model->locations.size());
  // A fixed value, not counted from the model.
  summary.compositions = 1;
  return summary;
}

base::Result<std::vector<domain::SceneSummary>> Reader::QueryScenes(const base::Context& ctx, const std::string& path) {
  base::Result<::tolq::Model> model = readModel(ctx, path);
  if (!model.ok()) return model.error();
  std::vector<domain::SceneSummary> rows;
  rows.reserve(model->scenes.size());
  for (const ::tolq::ModelScene& s : model->scenes) rows.push_back(sceneSummary(*model, s));
  return rows;
}

base::Result<domain::SceneSummary> Reader::QuerySceneByID(const base::Context& ctx, const std::string& path,
                                                          const std::string& scene_id) {
  base::Result<::tolq::Model> model = readModel(ctx, path);
  if (!model.ok()) return model.error();
  for (const ::tolq::ModelScene& s : model->scenes) {
    // The first scene with exactly this id wins; falling out of the loop is an error that names
    // both the id and the path.
    if (s.id == scene_id) return sceneSummary(*model, s);
  }
  return base::Errorf("scene %q is not in %s", scene_id, path);
}

base::Result<std::vector<domain::SceneSummary>> Reader::QueryScenesByCharacter(const base::Context& ctx,
                                                                               const std::string& path,
                                                                               const std::string& name) {
  base::Result<::tolq::Model> model = readModel(ctx, path);
  if (!model.ok()) return model.error();
  // The scenes come from the matched character's own scene_ids, not from a search through each
  // scene's character list.
  return scenesOfNamed(*model, model->characters, name, "characters");
}

base::Result<std::vector<domain::SceneSummary>> Reader::QueryScenesByLocation(const base::Context& ctx,
                                                                              const std::string& path,
                                                                              const std::string& name) {
  base::Result<::tolq::Model> model = readModel(ctx, path);
  if (!model.ok()) return model.error();
  return scenesOfNamed(*model, model->locations, name, "locations");
}

base::Result<std::vector<domain::CharacterSummary>> Reader::QueryCharacters(const base::Context& ctx,
                                                                            const std::string& path) {
  base::Result<::tolq::Model> model = readModel(ctx, path);
  if (!model.ok()) return model.error();
  int64_t total = 0;
  // A separate pass, because the first row's percentage already needs the total.
  for (const ::tolq::ModelCharacter& c : model->characters) total += c.dialogue_lines;
  std::vector<domain::CharacterSummary> rows;
  rows.reserve(model->characters.size());
  for (const ::tolq::ModelCharacter& c : model->characters) {
    domain::CharacterSummary row;
    row.id = c.id;
    row.name = displayName(c.name, c.script_name);
    row.dialogue_lines = c.dialogue_lines;
    row.words = c.words;
    row.scene_count = c.scene_count;
    // The share is of dialogue lines, not words: 30 of 120 lines gives 25. When nobody speaks the
    // total is 0, and the test avoids dividing by it.
    row.percentage = total == 0 ? 0 : static_cast<double>(c.dialogue_lines) / static_cast<double>(total) * 100;
    rows.push_back(std::move(row));
  }
  return rows;
}

base::Result<std::vector<domain::LocationSummary>> Reader::QueryLocations(const base::Context& ctx,
                                                                          const std::string& path) {
  base::Result<::tolq::Model> model = readModel(ctx, path);
  if (!model.ok()) return model.error();
  // The keys are views of ids inside model, so the map must not outlive it.
  std::map<std::string_view, double> pages;
  for (const ::tolq::ModelScene& s : model->scenes) {
    // A location seen for the first time starts at 0, and scenes without a location are left out
    // of the sums.
    if (!s.location_id.empty()) pages[s.location_id] += s.page_count;
  }
  std::vector<domain::LocationSummary> rows;
  rows.reserve(model->locations.size());
  for (const ::tolq::ModelLocation& l : model->locations) {
    domain::LocationSummary row;
    row.id = l.id;
    row.name = displayName(l.name, l.script_name);
    row.scene_count = l.scene_count;
    auto it = pages.find(l.id);
    // Page fractions are summed first and rounded once: scenes of 0.4 and 0.3 pages give 0.7, and
    // adding 0.5 before the cut makes that 1. Rounding each scene would have given 0. A location
    // that no scene refers to gets 0.
    row.page_count = it == pages.end() ? 0 : static_cast<int64_t>(it->second + 0.5);
    rows.push_back(std::move(row));
  }
  return rows;
}

base::Result<std::string> Reader::QuerySceneText(const base::Context& ctx, const std::string& path,
                                                 const std::string& scene_id) {
  // A new scene reader is opened for each call. Opening it and reading the scene fail with
  // different messages, so the error tells which step went wrong.
  base::Result<::tolq::SceneReader> reader = ::tolq::NewSceneReader(ctx, path);
  if (!reader.ok()) return base::Errorf("open scene reader: %w", reader.error());
  base::Result<std::string> text = reader->SceneText(ctx, scene_id);
  if (!text.ok()) return base::Errorf("read scene %s: %w", scene_id, text.error());
  return text;
}

base::Result<std::string> Reader::QueryFountain(const base::Context& ctx, const std::string& path) {
  base::Result<std::string> text = ::tolq::ReadFountain(ctx, path);
  if (!text.ok()) return base::Errorf("read authored screenplay: %w", text.error());
  return text;
}

base::Result<std::string> Reader::QueryStateDigest(const base::Context& ctx, const std::string& path) {
  // StateDigest takes no context, so cancellation is checked before the call; once the digest has
  // started, this function cannot stop it.
  if (base::Error err = ctx.Err()) return err;
  base::Result<std::string> digest = ::tolq::StateDigest(path);
  if (!digest.ok()) return base::Errorf("read package state digest: %w", digest.error());
  return digest;
}

base::Result<domain::AnalysisIndex> Reader::QueryAnalysisIndex(const base::Context& ctx, const std::string& path) {
  domain::AnalysisIndex index;
  // The three listings run one after another, and the first failure returns its error alone, so a
  // caller does not get a partly filled index.
  base::Result<std::vector<std::string>> scenes = ::tolq::List<::tolq::SceneAnalysis>(ctx, path);
  if (!scenes.ok()) return base::Errorf("list %s analysis: %w", "scene", scenes.error());
  index.scene_ids.insert(scenes->begin(), scenes->end());
  base::Result<std::vector<std::string>> characters = ::tolq::List<::tolq::CharacterAnalysis>(ctx, path);
  if (!characters.ok()) return base::Errorf("list %s analysis: %w", "character", characters.error());
  index.character_ids.insert(characters->begin(), characters->end());
  base::Result<std::vector<std::string>> locations = ::tolq::List<::tolq::LocationAnalysis>(ctx, path);
  if (!locations.ok()) return base::Errorf("list %s analysis: %w", "location", locations.error());
  index.location_ids.insert(locations->begin(), locations->end());
  return index;
}

base::Result<domain::PackageStatus> Reader::QueryPackageStatus(const base::Context& ctx, const std::string& path) {
  base::Result<::tolq::StageAnswer> stage = ::tolq::StageForPackage(ctx, path);
  if (!stage.ok()) return base::Errorf("read package stage: %w", stage.error());
  domain::PackageStatus status;
  status.stage = stage->stage.name;
  status.stage_recorded = stage->recorded;
  // Stages compare by their place in the order, so the parsed stage and those after it all count
  // as having parsed content.
  status.has_parsed_content = stage->stage.Ordinal() >= ::tolq::PackageStage(::tolq::kStageParsed).Ordinal();
  // ReadModel is called directly, not through readModel, so that the not-found test below sees the
  // error before any text is wrapped around it.
  base::Result<::tolq::Model> model = ::tolq::ReadModel(ctx, path);
  if (!model.ok()) {
    // A package without a model still has a stage, so the status goes back with
    // entities_addressable as it was initialised.
    if (base::Is(model.error(), ::tolq::ErrNotFound())) return status;
    return base::Errorf("read package model: %w", model.error());
  }
  // Generic on purpose: the three lists hold different types that share only an id.
  auto hasID = [](const auto& list) {
    return std::any_of(list.begin(), list.end(), [](const auto& e) { return !isBlank(e.id); });
  };
  // One non-blank id in any of the lists is enough.
  status.entities_addressable = hasID(model->scenes) || hasID(model->characters) || hasID(model->locations);
  return status;
}

base::Result<domain::GraphRecords> Reader::QueryGraphRecords(const base::Context& ctx, const std::string& path) {
  base::Result<::tolq::Graph> graph = ::tolq::ReadGraph(ctx, path);
  if (!graph.ok()) return base::Errorf("read graph records: %w", graph.error());
  // The digest of the package as it stands now decides which graph records Current selects.
  base::Result<std::string> digest = ::tolq::StateDigest(path);
  if (!digest.ok()) return base::Errorf("read package state digest: %w", digest.error());
  ::tolq::Graph current = graph->Current(*digest);
  // These are views of ids in current, which therefore has to stay alive and unchanged until the
  // loop over the runs ends.
  std::set<std::string_view> current_runs;
  for (const ::tolq::GraphRun& r : current.runs) current_runs.insert(r.id);
  domain::GraphRecords records;
  // The loop covers all the runs of the graph, not just the current ones; each row carries a flag
  // that tells them apart.
  for (const ::tolq::GraphRun& r : graph->runs) {
    domain::GraphRunSummary run;
    run.id = r.id;
    run.at = r.at;
    run.producer = r.producer;
    run.producer_version = r.producer_version;
    run.current = current_runs.count(r.id) > 0;
    run.observations = r.manifest.observations;
    records.runs.push_back(std::move(run));
  }
  // The counts by type cover current observations only, while records.observations below counts
  // those of the whole graph.
  for (const ::tolq::GraphObservation& o : current.observations) ++records.current_by_type[o.type];
  records.observations = static_cast<int64_t>(graph->observations.size());
  records.current_observations = static_cast<int64_t>(current.observations.size());
  // Assertions are counted over the whole graph and not split into current and older ones.
  records.undefined_currency_assertions = static_cast<int64_t>(graph->assertions.size());
  return records;
}

}  // namespace tui::tolq
