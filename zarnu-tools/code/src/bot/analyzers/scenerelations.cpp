// The relation extraction call of a scene: one plain call over the scene's
// text and the package's known-entity roster.
#include "base/format.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneanalyzer.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/prompts/jobs.h"

namespace tools::bot::analyzers {

// Renders the prompt, calls the provider once and returns the answer as the provider wrote it.
// Errors from rendering pass through unwrapped because they already carry their own code and
// message.
base::Result<std::string> SceneAnalyzer::ExtractRelations(const base::Context& ctx,
                                                          const std::string& scene_id) const {
  if (!base.registry) return base::Errorf("ExtractRelations: %w", base::Error::New("no entity registry"));
  base::Result<SceneInfo> scene = base.registry->GetScene(scene_id);
  if (!scene.ok()) return base::Errorf("ExtractRelations: %w", scene.error());
  PromptRender render;
  if (base::Error err = renderRelationExtractionPrompt(ctx, scene_id, *scene, &render)) return err;
  // The provider is checked after rendering, so a prompt that cannot be built is reported ahead of
  // a missing provider.
  if (!base.provider) return base::Errorf("ExtractRelations: %w", base::Error::New("no provider"));
  base::Result<std::string> answer = base.provider->Call(ctx, render.system_prompt, render.user_prompt, render.schema);
  if (!answer.ok()) return base::Errorf("ExtractRelations: %w", answer.error());
  // Decoding is a gate: the decoded relations are dropped and the raw text is returned, so a
  // caller that needs them decodes again. A failure here gets the malformed code, which tells a
  // bad answer apart from a failed call.
  if (base::Result<std::vector<LLMSceneRelation>> decoded = DecodeSceneRelationExtraction(*answer); !decoded.ok()) {
    return errors::NewBotErrorWithCause(
        errors::kCodeMalformed,
        base::Sprintf("scene %s relation extraction response did not validate against scene-relations-schema.json",
                      scene_id),
        decoded.error());
  }
  return answer;
}

// Fills render in one block at the end, after every load has succeeded. Because it is reset first,
// a failure leaves it empty and no values from an earlier scene remain in it.
base::Error SceneAnalyzer::renderRelationExtractionPrompt(const base::Context& ctx, const std::string& scene_id,
                                                          const SceneInfo& scene, PromptRender* render) const {
  using errors::kCodeGeneral;
  using errors::NewBotError;
  using errors::NewBotErrorWithCause;
  *render = PromptRender{};
  if (base.tolq_path.empty()) {
    return NewBotError(kCodeGeneral,
                       "relation extraction requires the package path: the known-entity roster is read from the "
                       "package");
  }
  auto registryMissing = [] { return base::Error::New("no prompt registry"); };
  // A null prompt registry is turned into an ordinary error result, so it takes the same path as a
  // failed load. The return below is what allows the later uses of base.prompt_registry to go
  // without a null check; keep this step ahead of them.
  base::Result<std::string> system = base.prompt_registry
                                         ? base.prompt_registry->GetSystemPrompt(ctx, "scene-relations", "v1")
                                         : base::Result<std::string>(registryMissing());
  if (!system.ok()) {
    return NewBotErrorWithCause(kCodeGeneral, "failed to load scene relation extraction system prompt",
                                system.error());
  }
  const std::string prompt_id = prompts::PromptFor("scene-relations");
  base::Result<std::string> templ = base.prompt_registry->LoadPromptTemplate(ctx, prompt_id);
  if (!templ.ok()) {
    return NewBotErrorWithCause(kCodeGeneral, "failed to load scene relation extraction template", templ.error());
  }
  base::Result<std::string> text = sceneText(scene_id);
  if (!text.ok()) return NewBotErrorWithCause(kCodeGeneral, "failed to read scene text from the package", text.error());
  // The package path is known to be set here, so empty text means the scene has no stored content.
  // The scene record's time of day and slugline then stand in, and the model still gets something
  // to read.
  if (text->empty()) *text = base::Sprintf("Scene %d (%s)\n%s", scene.index, scene.time_of_day, scene.slugline);
  // The roster is built for this scene from the package, and its prompt_text is the list of known
  // entities the model sees.
  base::Result<RelationRoster> roster = BuildRelationRoster(base.tolq_path, scene_id);
  if (!roster.ok()) {
    return NewBotErrorWithCause(kCodeGeneral, "failed to build the scene's relation roster from the package",
                                roster.error());
  }
  prompts::TemplateVars vars;
  vars["SCENE_TEXT"] = prompts::Value::String(*text);
  vars["KNOWN_ENTITIES"] = prompts::Value::String(roster->prompt_text);
  base::Result<std::string> user = base.RenderPromptTemplate(*templ, vars);
  if (!user.ok()) {
    return NewBotErrorWithCause(kCodeGeneral, "failed to render scene relation extraction template", user.error());
  }
  // The schema is not a template variable; it travels beside the two prompts and is handed to the
  // provider as its own argument.
  base::Result<std::string> schema = base.prompt_registry->LoadSchemaJSON(ctx, "scene-relations");
  if (!schema.ok()) {
    return NewBotErrorWithCause(kCodeGeneral, "failed to load scene relation extraction schema", schema.error());
  }
  render->prompt_id = prompt_id;
  render->system_prompt = std::move(*system);
  render->user_prompt = std::move(*user);
  render->schema = std::move(*schema);
  return base::Error();
}

}  // namespace tools::bot::analyzers
