/*
 * Works out the relationship between characters who share scenes and writes one result file per
 * pair. A run passes the scene readiness gate, loads the story title, prompt and model, builds the
 * co-appearance graph and then walks the edge evidence. Each edge ends as already present, below
 * the weight cutoff, synthesized or failed. Results are written as they are made, so a run that
 * stops early keeps its finished edges and the next one passes over them unless forced.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/synthesizerelationships.h"

#include <map>

#include "base/format.h"
#include "base/fsys.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/characterjourney.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/readiness.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/prompts/jobs.h"
#include "zarnu-tools/code/src/bot/prompts/json.h"
#include "zarnu-tools/code/src/llm/llm.h"
#include "zarnu-tools/code/src/relationships/coappearance.h"
#include "zarnu-tools/code/src/relationships/evidence.h"
#include "zarnu-tools/code/src/relationships/synthesis.h"
#include "zarnu-tools/code/src/tolq/model.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::botcmd::commands {

namespace {

namespace errors = tools::bot::errors;
namespace rel = tools::relationships;

}  // namespace

// The registry and the user template are required, and their absence is an error. The system
// prompt and the schema are optional: if either fails to load, its field stays as
// default-constructed and the run goes on.
base::Result<relationshipPrompt> relationshipPromptFor(const base::Context& ctx, const RunDeps& deps) {
  tools::bot::PromptRegistry* registry = deps.PromptRegistry.get();
  if (!registry) return errors::NewBotError(errors::kCodeGeneral, "prompt registry unavailable");
  const std::string id = tools::bot::prompts::PromptFor("relationship-synthesis");
  base::Result<tools::bot::Prompt> prompt = registry->GetPrompt(ctx, id, "");
  if (!prompt.ok()) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to load relationship prompt", prompt.error());
  }
  relationshipPrompt out;
  out.userTemplate = prompt->templ;
  // The entry names its system prompt, as the analyzers' prompts do.
  std::string system_key = "relationship";
  // The metadata overrides the default key just when it holds a non-empty string; a value of
  // another type is ignored.
  if (auto it = prompt->metadata.find("systemPromptKey");
      it != prompt->metadata.end() && tools::bot::prompts::IsString(it->second) && !it->second.string.empty()) {
    system_key = it->second.string;
  }
  if (base::Result<std::string> system = registry->GetSystemPrompt(ctx, system_key, ""); system.ok()) {
    out.systemPrompt = *system;
  }
  if (base::Result<std::string> schema = registry->LoadSchemaJSON(ctx, "relationship"); schema.ok()) {
    out.schema = *schema;
  }
  return out;
}

base::Error SynthesizeRelationshipsCommand::Execute(const base::Context& ctx, const CommandOptions& options) {
  base::Result<std::unique_ptr<RunDeps>> parsed = parseRunFlags(ctx, &cc_, args_, "synthesize-relationships", options);
  if (!parsed.ok()) return base::Errorf("Execute: %w", parsed.error());
  // The record closes the run (writer, storage, provider) on every way out.
  std::unique_ptr<RunDeps> deps = std::move(*parsed);
  // Comes before any loading or model call, so a package that is not ready costs nothing and gets
  // no files.
  if (base::Error err = requireScenesReady(*deps, "Relationship synthesis", "The relationships", "worked out"))
    return err;
  const std::string& path = deps->ScreenplayPath;
  logging::Logger& log = *deps->Logger;
  base::Result<tolqpkg::StoryRevision> story = tolqpkg::LoadStoryWithRevision(path);
  if (!story.ok()) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to load screenplay.json", story.error());
  }
  const std::string title = story->story.title;
  base::Result<relationshipPrompt> prompt = relationshipPromptFor(ctx, *deps);
  if (!prompt.ok()) return prompt.error();
  const llm::ClientFunc client = llm::ProviderClient(deps->Provider);
  // Read from the raw arguments; without the flag the cutoff is 2.
  const int64_t min_weight = intFlagValue(args_, "--min-weight").value_or(2);
  const rel::Synthesizer synth = rel::NewSynthesizer(client, "", deps->ModelName, {rel::WithMinWeight(min_weight)});
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(path);
  if (!model.ok()) return base::Errorf("synthesize-relationships: %w", model.error());
  std::vector<rel::SceneFacts> facts = rel::SceneFactsFromModel(*model);
  const rel::Graph graph = rel::BuildCoAppearanceGraph(model->story_id, facts);
  const std::vector<rel::EdgeEvidence> evidence =
      rel::BuildAllEdgeEvidence(model->story_id, facts, model->characters, graph);
  std::map<std::string, int64_t> weights;
  // Stored under the id made from the two ends and looked up below under the id made from the
  // evidence. Both forms must give the same key, because the lookup yields weight 0 for an unknown
  // one.
  for (const rel::Edge& e : graph.edges) weights[rel::EdgeID(e.a, e.b)] = e.weight;
  log.Info(base::Sprintf("Synthesizing %d relationship edges...", evidence.size()));
  int synthesized = 0, below = 0, present = 0, failed = 0;
  for (const rel::EdgeEvidence& ev : evidence) {
    const std::string key = rel::EdgeID(ev);
    const std::string file = rel::SynthesisPath(path, key);
    // Any existing entry counts, including a record written for an edge below the cutoff. Running
    // again with another --min-weight therefore leaves such an edge alone unless Force is set.
    if (!deps->Force && base::Fs().Lstat(file).ok()) {
      ++present;
      continue;
    }
    const int64_t weight = weights[key];
    if (synth.ShouldSkip(weight)) {
      // The skip is recorded in a file without asking the model, so the next unforced run counts
      // this edge as present, not as below the cutoff.
      if (base::Error err = rel::WriteSynthesis(file, synth.Skip(weight, ev))) return base::Errorf("Execute: %w", err);
      ++below;
      continue;
    }
    base::Result<std::pair<rel::Synthesis, std::string>> got =
        synth.Synthesize(ctx, title, prompt->systemPrompt, prompt->userTemplate, ev, prompt->schema);
    // A failed synthesis costs one edge: it is logged, no file is written, and a later run tries
    // it again. A failed write ends the run instead.
    if (!got.ok()) {
      log.Warn(base::Sprintf("edge %s: %v", key, got.error()));
      ++failed;
      continue;
    }
    if (base::Error err = rel::WriteSynthesis(file, got->first)) return base::Errorf("Execute: %w", err);
    log.Info(base::Sprintf("Synthesized %s (%s)", key, got->first.relationship_type));
    ++synthesized;
  }
  // Every edge that reaches the end of its turn raises exactly one counter, so the four add up to
  // the number announced at the start: 10 edges might end as 4, 3, 2 and 1.
  log.Info(base::Sprintf(
      "Relationship synthesis complete: %d synthesized, %d below weight cutoff, %d already present, %d failed",
      synthesized, below, present, failed));
  // Failed edges show up in the log and the count but do not make the command return an error.
  return {};
}

}  // namespace tools::botcmd::commands
