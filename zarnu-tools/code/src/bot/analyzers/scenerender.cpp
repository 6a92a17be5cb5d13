// Rendering a scene's prompt: the bundle of the scene's position, its text,
// its stage-one context, the earlier scenes and the template variables.
#include <optional>
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "zarnu-tools/code/src/bot/analyzers/closure.h"
#include "zarnu-tools/code/src/bot/analyzers/earlierscenes.h"
#include "zarnu-tools/code/src/bot/analyzers/querier.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneanalyzer.h"
#include "zarnu-tools/code/src/bot/analyzers/scenecontent.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/prompts/jobs.h"
#include "zarnu-tools/code/src/bot/stage1/context.h"
#include "zarnu-tools/code/src/common/ids.h"
#include "zarnu-tools/code/src/tolq/package.h"
#include "zarnu-tools/code/src/tolq/scene_content.h"

namespace tools::bot::analyzers {
namespace {

using errors::kCodeGeneral;
using errors::NewBotError;
using errors::NewBotErrorWithCause;

}  // namespace

// Looks the scene up and leaves the work to renderScenePrompt. slugline may be null, and it is
// written after a successful render, so on failure the caller's string is unchanged.
base::Error SceneAnalyzer::RenderPrompt(const base::Context& ctx, const std::string& scene_id, std::string* slugline,
                                        PromptRender* render) const {
  *render = PromptRender{};
  if (!base.registry) return base::Errorf("RenderPrompt: %w", base::Error::New("no entity registry"));
  base::Result<SceneInfo> scene = base.registry->GetScene(scene_id);
  if (!scene.ok()) return base::Errorf("RenderPrompt: %w", scene.error());
  if (base::Error err = renderScenePrompt(ctx, scene_id, *scene, render)) return err;
  if (slugline != nullptr) *slugline = scene->slugline;
  return base::Error();
}

// Goes from position to job, domain, default prompt id and bundle, then collects the scene's data
// and renders. base.registry must be set, as RenderPrompt ensures before calling. Results are
// stored in render at the end, so an error leaves it empty.
base::Error SceneAnalyzer::renderScenePrompt(const base::Context& ctx, const std::string& scene_id,
                                             const SceneInfo& scene, PromptRender* render) const {
  *render = PromptRender{};
  const ScenePosition position = ScenePositionOf(scene.index, base.registry->SceneCount());
  const std::string domain = prompts::DefaultDomainFor(SceneJobFor(position));
  // Built up front because three cases share it: no prompt registry, a failed lookup and an empty
  // id. Only the failed lookup has a cause to attach.
  const std::string no_default = base::Sprintf("no default prompt declared for scene domain %q", domain);
  if (!base.prompt_registry) return NewBotError(kCodeGeneral, no_default);
  base::Result<std::string> prompt_id = base.prompt_registry->GetDefaultPromptID(ctx, domain);
  if (!prompt_id.ok()) return NewBotErrorWithCause(kCodeGeneral, no_default, prompt_id.error());
  if (prompt_id->empty()) return NewBotError(kCodeGeneral, no_default);
  base::Result<scenePrompt> bundle = loadScenePrompt(ctx, *base.prompt_registry, *prompt_id);
  if (!bundle.ok()) return bundle.error();
  base::Result<std::string> text = sceneText(scene_id);
  if (!text.ok()) return NewBotErrorWithCause(kCodeGeneral, "failed to read scene text from the package", text.error());
  // Text is empty when there is no package path or the scene has no content; a short heading from
  // the scene record takes its place.
  if (text->empty()) *text = base::Sprintf("Scene %d (%s)\n%s", scene.index, scene.time_of_day, scene.slugline);
  // Stays null without a package path. That is not an error: the STAGE1_CONTEXT variable becomes
  // empty and the earlier-scenes step receives a null pointer.
  std::shared_ptr<const SceneStage1Context> stage1;
  if (!base.tolq_path.empty()) {
    base::Result<std::shared_ptr<const SceneStage1Context>> c =
        stage1::ReadSceneStage1Context(ctx, base.tolq_path, scene_id);
    if (!c.ok()) return NewBotErrorWithCause(kCodeGeneral, "failed to read the scene's Stage 1 story data", c.error());
    stage1 = std::move(*c);
  }
  // Must run before the template is rendered, since it also puts the rendered output template and
  // instructions into the variables that the template reads.
  base::Result<sceneContextData> data = buildSceneContextData(ctx, scene_id, scene, position, *bundle, *text, stage1);
  if (!data.ok()) return data.error();
  base::Result<std::string> user = base.RenderPromptTemplate(bundle->templ, data->vars);
  if (!user.ok()) {
    return NewBotErrorWithCause(kCodeGeneral, base::Sprintf("failed to render scene template with %s", kTemplateEngine),
                                user.error());
  }
  // The provider gets a schema adjusted to the scene's position, while the fingerprint below
  // covers bundle->schema as loaded. Hashing the adjusted text instead would change the recorded
  // hash for the same prompt files.
  base::Result<std::string> schema = sceneSchemaFor(bundle->schema, position.is_first, position.is_last);
  if (!schema.ok()) return NewBotErrorWithCause(kCodeGeneral, "failed to load scene schema", schema.error());
  const PromptFingerprint f = bundle->Fingerprint();
  render->prompt_id = f.id;
  render->prompt_version = f.version;
  render->prompt_hash = f.hash;
  render->system_prompt = bundle->system_prompt;
  render->user_prompt = std::move(*user);
  render->schema = std::move(*schema);
  // Moved last because buildSceneContextData needed it above. Keeping it in render lets the caller
  // use the same Stage 1 data the prompt was built from.
  render->stage1 = std::move(stage1);
  render->selected_scenes = std::move(data->selected);
  render->selected_fingerprints = std::move(data->selected_fingerprints);
  render->closure_threads = std::move(data->threads);
  return base::Error();
}

// Builds the template variables and, beside them, the record of which earlier scenes and threads
// went into the prompt. The order check comes first so that no context is gathered for a scene
// that cannot be analysed yet.
base::Result<sceneContextData> SceneAnalyzer::buildSceneContextData(
    const base::Context& ctx, const std::string& scene_id, const SceneInfo& scene, const ScenePosition& position,
    const scenePrompt& bundle, const std::string& scene_text,
    const std::shared_ptr<const SceneStage1Context>& stage1) const {
  if (base::Error err = requireEarlierScenesAnalysed(ctx, scene)) return err;
  sceneContextData out;
  prompts::TemplateVars& vars = out.vars;
  vars["SCENE_TEXT"] = prompts::Value::String(scene_text);
  // Variables that may have no content start as empty strings, so the templates find a value for
  // them in an opening scene too.
  vars["PRIOR_SCENES"] = prompts::Value::String("");
  vars["ESTABLISHED_THEMES"] = prompts::Value::String("");
  vars["LOCATION"] = prompts::Value::String(formatLocationForTemplate(ctx, scene));
  vars["OUTLINE_POSITION"] = prompts::Value::String(sceneOutline(scene_id));
  // Indexes start at 0 and the prompt counts from 1: index 4 is shown as "5".
  vars["SCENE_NUMBER"] = prompts::Value::String(base::Sprintf("%d", scene.index + 1));
  vars["SCENE_ID"] = prompts::Value::String(scene_id);
  vars["isFirst"] = prompts::Value::Bool(position.is_first);
  vars["isLast"] = prompts::Value::Bool(position.is_last);
  vars["sceneProgress"] = prompts::Value::String(base::Sprintf("%d", position.progress));
  vars["STAGE1_CONTEXT"] = prompts::Value::String(stage1 ? stage1->block : "");
  vars["CLOSURE_THREADS"] = prompts::Value::String("");
  // Missing storage is an error here, even for the opening scene, which passes the order check
  // without it. The location lookup above is more lenient and falls back to a plain phrase.
  base::Result<std::vector<std::string>> themes =
      base.storage == nullptr
          ? base::Result<std::vector<std::string>>(base::Error::New("no graph storage"))
          : AnalysisQuerier{base.storage}.EstablishedThemes(ctx, base.registry->story_id(), scene.index);
  if (!themes.ok()) return NewBotErrorWithCause(kCodeGeneral, "failed to collect established themes", themes.error());
  // The separator goes between themes: "grief" and "debt" become "grief\n- debt", with no dash
  // before the first.
  if (!themes->empty()) vars["ESTABLISHED_THEMES"] = prompts::Value::String(base::Join(*themes, "\n- "));
  if (!position.is_first) {
    // The opening scene has nothing before it and skips this. The scene number passed is counted
    // from 1, and the last-scene flag goes along with it.
    base::Result<priorScenes> prior =
        buildPriorScenes(ctx, base.tolq_path, stage1.get(), scene.index + 1, position.is_last);
    if (!prior.ok()) return prior.error();
    vars["PRIOR_SCENES"] = prompts::Value::String(prior->block);
    vars["CLOSURE_THREADS"] = prompts::Value::String(renderClosureThreads(prior->threads));
    // The moves come after the variables are filled, because block and threads are both read just
    // above and would be empty once moved.
    out.prior_block = std::move(prior->block);
    out.selected = std::move(prior->selected);
    out.selected_fingerprints = std::move(prior->fingerprints);
    out.threads = std::move(prior->threads);
  }
  // Has to be last: both texts rendered there may refer to any variable set above.
  if (base::Error err = composeDeclaredArtifacts(&vars, bundle)) return err;
  return out;
}

// Renders the two inner templates and adds them to vars for the main template. The output template
// goes first, so the instruction block can include OUTPUT_TEMPLATE; the reverse is not possible,
// as ANALYSIS_INSTRUCTIONS does not exist yet at that point.
base::Error SceneAnalyzer::composeDeclaredArtifacts(prompts::TemplateVars* vars, const scenePrompt& bundle) const {
  base::Result<std::string> output = base.RenderPromptTemplate(bundle.output_template, *vars);
  if (!output.ok()) return NewBotErrorWithCause(kCodeGeneral, "failed to render scene output template", output.error());
  (*vars)["OUTPUT_TEMPLATE"] = prompts::Value::String(std::move(*output));
  base::Result<std::string> instructions = base.RenderPromptTemplate(bundle.instruction_block, *vars);
  if (!instructions.ok()) {
    return NewBotErrorWithCause(kCodeGeneral, "failed to render scene instruction block", instructions.error());
  }
  (*vars)["ANALYSIS_INSTRUCTIONS"] = prompts::Value::String(std::move(*instructions));
  return base::Error();
}

// Returns empty text, not an error, when there is no package path; callers treat empty as a cue to
// use the scene's heading. With a path, a read that fails is an error, so a prompt is not quietly
// built without its scene.
base::Result<std::string> SceneAnalyzer::sceneText(const std::string& scene_id) const {
  if (base.tolq_path.empty()) return std::string();
  // A kept text is returned at once, and the package documents are not read for it.
  if (std::optional<std::string> kept = KeptSceneText(base.tolq_path, scene_id)) return std::move(*kept);
  base::Result<std::string> composition = tolqpkg::SoleCompositionID(base.tolq_path);
  if (!composition.ok()) return base::Errorf("scene text for %s: %w", scene_id, composition.error());
  base::Result<std::string> text = tolqpkg::SceneContentFromDocuments(base.tolq_path, *composition, scene_id);
  if (!text.ok()) return base::Errorf("scene text for %s: %w", scene_id, text.error());
  return text;
}

// The outline is optional context: a missing path, composition or outline gives "" and the render
// goes on, unlike sceneText, which reports such failures.
std::string SceneAnalyzer::sceneOutline(const std::string& scene_id) const {
  if (base.tolq_path.empty()) return "";
  base::Result<std::string> composition = tolqpkg::SoleCompositionID(base.tolq_path);
  if (!composition.ok()) return "";
  base::Result<tolqpkg::SceneOutlineContext> outline = tolqpkg::SceneOutline(base.tolq_path, *composition, scene_id);
  if (!outline.ok()) return "";
  return outline->FormatForPrompt();
}

// Never fails; each missing piece gives a vaguer phrase. Without storage or a listing it says the
// information is not available, without an edge it gives "Unspecified location" and the slugline,
// and with an edge whose location cannot be resolved it gives "Location:" and the slugline. A full
// match reads like "Kitchen (INT)".
std::string SceneAnalyzer::formatLocationForTemplate(const base::Context& ctx, const SceneInfo& scene) const {
  if (base.storage == nullptr) return "Location information not available";
  // Only the scene's own SET_IN edges are listed: the whole graph grows with
  // the script, and a run asks once per scene.
  graph::storage::EdgeFilter filter;
  filter.from_id = scene.id;
  filter.type = "SET_IN";
  base::Result<graph::storage::EdgeQuery> edges = base.storage->ListEdges(ctx, filter);
  if (!edges.ok()) return "Location information not available";
  // Listing order is not fixed; of several edges the smallest target id is
  // taken, so every run reads the same location.
  const graph::storage::Edge* chosen = nullptr;
  for (const graph::storage::Edge& e : edges->edges) {
    // Repeats the filter's two conditions, so the choice does not depend on how strictly the
    // storage applied them.
    if (e.from_id != scene.id || e.type != "SET_IN") continue;
    // The pointer refers into edges, which must stay alive and unchanged until the target id has
    // been parsed.
    if (chosen == nullptr || e.to_id < chosen->to_id) chosen = &e;
  }
  if (chosen == nullptr) return base::Sprintf("Unspecified location (%s)", scene.slugline);
  base::Result<std::string> id = common::ParseLocationID(chosen->to_id);
  if (!id.ok()) return base::Sprintf("Location: %s", scene.slugline);
  base::Result<LocationInfo> location = base.registry->GetLocation(*id);
  if (!location.ok()) return base::Sprintf("Location: %s", scene.slugline);
  return base::Sprintf("%s (%s)", location->name, location->int_ext);
}

// Passes if every index below the scene's own has an analysis. For index 3 with indexes 0 and 2
// analysed, index 1 is missing, and the message says that scene 4 cannot be analysed yet and names
// scene 2.
base::Error SceneAnalyzer::requireEarlierScenesAnalysed(const base::Context& ctx, const SceneInfo& scene) const {
  // The opening scene has no predecessors, so it returns before storage is needed.
  if (scene.index <= 0) return base::Error();
  // Null storage becomes an error result, so it is reported like a failed query and not mistaken
  // for an empty set of analysed scenes.
  base::Result<std::set<int64_t>> analysed =
      base.storage == nullptr ? base::Result<std::set<int64_t>>(base::Error::New("no graph storage"))
                              : AnalysisQuerier{base.storage}.AnalysedSceneIndexes(ctx, base.registry->story_id());
  if (!analysed.ok()) {
    return NewBotErrorWithCause(kCodeGeneral, "cannot determine which scenes have been analysed", analysed.error());
  }
  std::vector<int64_t> missing;
  for (int64_t i = 0; i < scene.index; ++i) {
    if (analysed->count(i) == 0) missing.push_back(i + 1);
  }
  if (missing.empty()) return base::Error();
  // The count covers all missing scenes, while formatSceneList names at most five of them, which
  // keeps the message short late in a long script.
  return NewBotError(kCodeGeneral,
                     base::Sprintf("scene %d cannot be analysed yet: %d earlier scene(s) have no analysis (%s). Scenes "
                                   "are analysed in order so each is grounded in what precedes it",
                                   scene.index + 1, static_cast<int64_t>(missing.size()), formatSceneList(missing)));
}

}  // namespace tools::bot::analyzers
