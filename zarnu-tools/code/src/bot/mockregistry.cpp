/*
 * Serves prompts, schemas and artifacts from a map that the constructor fills, keyed by id and
 * version joined with a colon. The metadata and artifact methods look ids up in that map, and
 * rendering and provenance build on GetArtifact. LoadPromptTemplate works apart from the map and
 * picks from its own set of template constants. LoadSchemaJSON is the one method that reaches for
 * another registry, through the opener, and it falls back to a fixed schema when that fails.
 */
#include "zarnu-tools/code/src/bot/mockregistry.h"

#include "base/format.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/promptdir.h"

namespace tools::bot {
namespace {

using errors::kCodeNotFound;
using errors::NewBotError;

// The example at the end names the same six fields that the constructor declares for this prompt's
// schema, so change the two together. GetArtifact computes its hash from this text, so an edit
// here changes that as well.
const char kSceneTemplate[] = R"(# Scene Analysis

Analyze this scene and report its mood, pacing, theme, whether it is a turning point, a summary and its key moments.

Scene heading: {{.SCENE_HEADING}}

Scene content:
{{.SCENE_CONTENT}}

Characters: {{.CHARACTERS}}
Location: {{.LOCATION}}

Return bare JSON with all fields at the top level, for example:
{"mood": "tense", "pacing": "fast", "theme": "betrayal", "turning_point": true, "summary": "Two partners fall out.", "key_moments": ["the accusation"]}
)";

// Placeholders here and in the character template have no leading dot, unlike those in the scene
// templates. Keep each template's own notation when adding a variable.
const char kScreenplayTemplate[] = R"(# Screenplay Analysis

Analyze the whole screenplay "{{TITLE}}".

Story summary: {{STORY_SUMMARY}}
Scenes: {{SCENE_COUNT}}, characters: {{CHARACTER_COUNT}}, locations: {{LOCATION_COUNT}}

Scene summaries:
{{SCENE_SUMMARIES}}

Character summaries:
{{CHARACTER_SUMMARIES}}

Report the overall theme, tone, structure, the three counts and a summary. Return bare JSON with all fields at the top level, for example:
{"overall_theme": "loyalty", "tone": "bleak", "structure": "three acts", "scene_count": 40, "character_count": 8, "location_count": 12, "summary": "A crew falls apart."}
)";

const char kCharacterTemplate[] = R"(# Character Detection

Find the character names in the screenplay below and merge their variants into canonical upper-case names. Keep possessive forms and titled names apart from the person they name, drop scene markers and remove off-screen marks such as (O.S.) and (V.O.). Give each character a role and a confidence from 0.0 to 1.0.

{{SCREENPLAY_TEXT}}

Return bare JSON with all fields at the top level, for example:
{"characters": [{"name": "MAYA", "role": "protagonist", "confidence": 0.95}]}
)";

// Reached through LoadPromptTemplate alone. The map entry "scene-analysis-v2" holds
// kSceneTemplate, so GetPrompt and LoadPromptTemplate give different texts for the scene ids. The
// outline line sits in a conditional block, for scenes that have no position.
const char kSceneTemplateV2[] = R"(# Scene Analysis

Scene {{.SCENE_NUMBER}} ({{.SCENE_ID}})
{{if .OUTLINE_POSITION}}
Outline position: {{.OUTLINE_POSITION}}
{{end}}
Earlier scenes:
{{.PRIOR_SCENES}}

Location: {{.LOCATION}}

{{.SCENE_TEXT}}

Return a JSON scene analysis.
)";

// This template and the two after it take the same two variables, KNOWN_ENTITIES and SCENE_TEXT,
// and differ in the heading and in what they ask for. The adjacent literals join into one string,
// so the line breaks are the written \n.
const char kStoryDataTemplate[] =
    "# Scene Story Data\n\nKnown entities:\n{{.KNOWN_ENTITIES}}\n\n{{.SCENE_TEXT}}\n\n"
    "Return JSON with the scene's entities, objects and the relations between them.\n";
const char kEntityTemplate[] =
    "# Scene Entity Extraction\n\nKnown entities:\n{{.KNOWN_ENTITIES}}\n\n{{.SCENE_TEXT}}\n\n"
    "Return structured JSON with the scene's entities and objects.\n";
const char kRelationTemplate[] =
    "# Scene Relation Extraction\n\nKnown entities:\n{{.KNOWN_ENTITIES}}\n\n{{.SCENE_TEXT}}\n\n"
    "Return structured JSON with the relations the scene states.\n";

// Requires name and analysis. Handed to MockProvider it matches no special row and reaches row 17,
// where neither key is known, so the mock answers {}.
const char kFallbackSchema[] =
    R"({"$schema":"http://json-schema.org/draft-07/schema#","type":"object","properties":{"name":{"type":"string"},"analysis":{"type":"object"}},"required":["name","analysis"]})";

// Each tuple is field name, type, item type and description; the item type is "" for anything but
// an array. A repeated field name overwrites the earlier one, and a required name is not checked
// against the fields. Prompt and schema both get version "latest", matching the map keys.
Prompt makePrompt(const std::string& name, const std::string& templ, const std::string& schema_name,
                  const std::vector<std::tuple<std::string, std::string, std::string, std::string>>& fields,
                  std::vector<std::string> required) {
  Prompt p;
  p.name = name;
  p.version = "latest";
  p.templ = templ;
  p.schema.name = schema_name;
  p.schema.version = "latest";
  for (const auto& [field, type, items, description] : fields)
    p.schema.fields[field] = FieldSchema{type, items, description};
  p.schema.required = std::move(required);
  return p;
}

// The ids that ListArtifacts reports, in this order. The -v1 and -v2 entries of the map are left
// out, though GetArtifact still finds them by id. The static vector is built once, so the returned
// reference stays valid.
const std::vector<std::string>& artifactIDs() {
  static const std::vector<std::string> ids = {"scene-analysis",      "scene-analysis-first", "scene-analysis-nth",
                                               "scene-analysis-last", "screenplay-analysis",  "character-detection"};
  return ids;
}

}  // namespace

// Only stores how to open the file-based registry; nothing is opened until LoadSchemaJSON runs, so
// construction does not depend on the prompt files.
MockPromptRegistry::MockPromptRegistry()
    : MockPromptRegistry([]() -> base::Result<std::shared_ptr<PromptRegistry>> {
        base::Result<std::shared_ptr<FileSystemPromptRegistry>> r = OpenPromptRegistry();
        if (!r.ok()) return r.error();
        // Converts the pointer to the interface type, because the opener's result is declared for
        // PromptRegistry and not for the file-based class.
        return std::shared_ptr<PromptRegistry>(*r);
      }) {}

// Takes any opener, so a caller can choose where LoadSchemaJSON looks first. The prompts are built
// in code and do not depend on it.
MockPromptRegistry::MockPromptRegistry(RegistryOpener opener) : opener_(std::move(opener)) {
  // Key_moments is declared as a field but is not among the required names, so it is the one
  // optional field here.
  Prompt scene = makePrompt("scene-analysis", kSceneTemplate, "scene-analysis-schema",
                            {{"mood", "string", "", "The scene's emotional mood"},
                             {"pacing", "string", "", "How fast the scene moves"},
                             {"theme", "string", "", "The scene's main theme"},
                             {"turning_point", "boolean", "", "Whether the scene turns the story"},
                             {"summary", "string", "", "What happens in the scene"},
                             {"key_moments", "array", "string", "The scene's key moments"}},
                            {"mood", "pacing", "theme", "turning_point", "summary"});
  Prompt screenplay = makePrompt("screenplay-analysis", kScreenplayTemplate, "screenplay-analysis-schema",
                                 {{"overall_theme", "string", "", "The screenplay's overall theme"},
                                  {"tone", "string", "", "Its tone"},
                                  {"structure", "string", "", "Its structure"},
                                  {"scene_count", "number", "", "Number of scenes"},
                                  {"character_count", "number", "", "Number of characters"},
                                  {"location_count", "number", "", "Number of locations"},
                                  {"summary", "string", "", "A summary of the story"}},
                                 {"overall_theme", "tone", "structure", "summary"});
  Prompt character = makePrompt("character-detection", kCharacterTemplate, "character-detection-schema",
                                {{"characters", "array", "object", "The canonical characters found"}}, {"characters"});
  // Six ids get their own copy of one prompt. Its name stays "scene-analysis" in each copy, so a
  // caller who asks for "scene-analysis-nth" must not expect that id in Prompt.name.
  for (const char* k : {"scene-analysis", "scene-analysis-first", "scene-analysis-nth", "scene-analysis-last",
                        "scene-analysis-v1", "scene-analysis-v2"}) {
    prompts_[std::string(k) + ":latest"] = scene;
  }
  prompts_["screenplay-analysis:latest"] = screenplay;
  prompts_["screenplay-analysis-v1:latest"] = screenplay;
  prompts_["character-detection:latest"] = character;
}

std::shared_ptr<MockPromptRegistry> NewMockPromptRegistry() { return std::make_shared<MockPromptRegistry>(); }

base::Result<Prompt> MockPromptRegistry::GetPrompt(const base::Context&, const std::string& id,
                                                   const std::string& version) {
  // The match is exact on the joined key. "scene-analysis" with version "v1" is not found, while
  // "scene-analysis-v1" with "latest" is. An empty version looks up "scene-analysis:" and fails,
  // whereas GetArtifact reads it as latest.
  auto it = prompts_.find(id + ":" + version);
  if (it == prompts_.end()) {
    return NewBotError(kCodeNotFound, base::Sprintf("prompt not found in mock registry: %s (version %s)", id, version));
  }
  // Hands out a copy of the map entry, so a caller's changes do not reach the registry.
  return it->second;
}

// Reads the latest version through GetPrompt and puts its own name in front of the error, keeping
// the cause wrapped inside.
base::Result<PromptResponseSchema> MockPromptRegistry::GetSchema(const base::Context& ctx, const std::string& id) {
  base::Result<Prompt> p = GetPrompt(ctx, id, "latest");
  if (!p.ok()) return base::Errorf("GetSchema: %w", p.error());
  return p->schema;
}

base::Result<std::vector<PromptMetadata>> MockPromptRegistry::ListPrompts(const base::Context&) {
  std::vector<PromptMetadata> out;
  for (const char* name : {"scene-analysis", "screenplay-analysis", "character-detection"}) {
    out.push_back(PromptMetadata{"", name, "latest", "", {}, base::Sprintf("mock://%s-latest.yaml", name)});
  }
  return out;
}

CacheStats MockPromptRegistry::GetCacheStats() const {
  CacheStats s;
  // Counts map entries, aliases included: six scene ids, two screenplay ids and one character id
  // make 9. The other statistics keep their defaults.
  s.entries = static_cast<int64_t>(prompts_.size());
  return s;
}

// A known id has exactly one version. The file name is put together from the id, so it describes
// no file on disk.
base::Result<std::vector<PromptVersion>> MockPromptRegistry::GetAvailableVersions(const base::Context&,
                                                                                  const std::string& id) {
  if (!prompts_.count(id + ":latest")) return NewBotError(kCodeNotFound, "prompt not found in mock registry: " + id);
  return std::vector<PromptVersion>{PromptVersion{"latest", id + "-latest.yaml", "", "", false}};
}

// Answers "latest" only for an id that exists, which lets ValidateVariables use it as an existence
// check.
base::Result<std::string> MockPromptRegistry::GetLatestVersion(const base::Context&, const std::string& id) {
  if (!prompts_.count(id + ":latest")) return NewBotError(kCodeNotFound, "prompt not found in mock registry: " + id);
  return std::string("latest");
}

base::Result<bool> MockPromptRegistry::IsDeprecated(const base::Context&, const std::string& id,
                                                    const std::string& version) {
  // Checks the exact version, unlike the two methods above, so a known id with version "v1" is an
  // error and not false.
  if (!prompts_.count(id + ":" + version)) {
    return NewBotError(kCodeNotFound, base::Sprintf("prompt not found in mock registry: %s (version %s)", id, version));
  }
  return false;
}

base::Error MockPromptRegistry::RefreshCache() { return base::Error(); }

// Does not consult the map, so any entity and version succeed. "scene" with "latest" begins "You
// are a scene analyzer (vlatest)."
base::Result<std::string> MockPromptRegistry::GetSystemPrompt(const base::Context&, const std::string& entity,
                                                              const std::string& version) {
  return base::Sprintf("You are a %s analyzer (v%s). Analyze the input and provide structured JSON output.", entity,
                       version);
}

// Never returns an error. No opener, a registry that fails to open and an id it cannot serve all
// lead to the fallback schema, and the cause is dropped. The opener runs again on every call, as
// its result is not kept.
base::Result<std::string> MockPromptRegistry::LoadSchemaJSON(const base::Context& ctx, const std::string& id) {
  if (opener_) {
    base::Result<std::shared_ptr<PromptRegistry>> reg = opener_();
    if (reg.ok()) {
      base::Result<std::string> schema = (*reg)->LoadSchemaJSON(ctx, id);
      if (schema.ok()) return schema;
    }
  }
  return std::string(kFallbackSchema);
}

base::Result<std::string> MockPromptRegistry::LoadInstructionBlock(const base::Context&, const std::string&) {
  return std::string();
}

base::Result<std::string> MockPromptRegistry::LoadOutputTemplate(const base::Context&, const std::string&) {
  return std::string("**Output must be valid JSON with the documented structure.**");
}

base::Result<std::string> MockPromptRegistry::LoadPromptTemplate(const base::Context&, const std::string& id) {
  // "analyze-scene-v2" is known here but is no key of the map, so GetPrompt does not find it.
  // Plain "scene-analysis" is not in this list and gets the general template at the end.
  if (id == "analyze-scene-v2" || id == "scene-analysis-first" || id == "scene-analysis-nth" ||
      id == "scene-analysis-last") {
    return std::string(kSceneTemplateV2);
  }
  if (id == "scene-story-data") return std::string(kStoryDataTemplate);
  if (id == "scene-entity-extraction") return std::string(kEntityTemplate);
  if (id == "scene-relation-extraction") return std::string(kRelationTemplate);
  // An unknown id is not an error: "foo" gives a template headed "# foo Template". Sprintf fills
  // in the id alone, and the braced placeholders stay in the text for a later rendering step.
  return base::Sprintf(
      "# %s Template\n\n{{.SCENE_TEXT}}\n\nNarrative context:\n{{.NARRATIVE_CONTEXT}}\n\nCharacters:\n"
      "{{.CHARACTER_ROSTER}}\n\nLocation: {{.LOCATION}}\n\nReturn structured JSON analysis output.\n",
      id);
}

// The three scene domains map to their position-specific ids. Any other domain gets "-analysis"
// added without a lookup: "screenplay" gives an id the map holds, while "location" gives
// "location-analysis", which it does not.
base::Result<std::string> MockPromptRegistry::GetDefaultPromptID(const base::Context&, const std::string& domain) {
  if (domain == "scene") return std::string("scene-analysis-nth");
  if (domain == "sceneFirst") return std::string("scene-analysis-first");
  if (domain == "sceneLast") return std::string("scene-analysis-last");
  return domain + "-analysis";
}

base::Result<ArtifactContent> MockPromptRegistry::GetArtifact(const base::Context&, const std::string& id,
                                                              const std::string& version) {
  // An empty version means latest here. Since the constructor adds only ":latest" keys, the fixed
  // version below is right for whatever entry is found.
  auto it = prompts_.find(id + ":" + (version.empty() ? std::string("latest") : version));
  if (it == prompts_.end()) return NewBotError(kCodeNotFound, "artifact not found: " + id);
  ArtifactContent c;
  // Uses the requested id, not the prompt's name, so aliases stay distinct in id and source even
  // though the scene aliases share one text and therefore one hash.
  c.metadata.id = id;
  c.metadata.kind = "prompt";
  c.metadata.version = "latest";
  c.metadata.hash = ArtifactHash(it->second.templ);
  c.metadata.source = "mock://" + id;
  c.content = it->second.templ;
  return c;
}

// Goes through GetArtifact, so an empty version works here too and its error is passed on
// unchanged.
base::Result<ArtifactProvenance> MockPromptRegistry::GetArtifactProvenance(const base::Context& ctx,
                                                                           const std::string& id,
                                                                           const std::string& version) {
  base::Result<ArtifactContent> a = GetArtifact(ctx, id, version);
  if (!a.ok()) return a.error();
  return a->metadata.Provenance();
}

base::Result<std::vector<ArtifactMetadata>> MockPromptRegistry::ListArtifacts(const base::Context& ctx) {
  std::vector<ArtifactMetadata> out;
  for (const std::string& id : artifactIDs()) {
    base::Result<ArtifactContent> a = GetArtifact(ctx, id, "latest");
    // An id that is not in the map is skipped without an error. A new entry in artifactIDs
    // therefore needs a matching prompt in the constructor, or it will be missing from the list.
    if (a.ok()) out.push_back(a->metadata);
  }
  return out;
}

base::Result<RenderedArtifact> MockPromptRegistry::RenderArtifact(const base::Context& ctx, const std::string& id,
                                                                  const std::string& version,
                                                                  const prompts::TemplateVars& vars) {
  base::Result<ArtifactContent> a = GetArtifact(ctx, id, version);
  if (!a.ok()) return a.error();
  base::Result<std::string> text = RenderArtifactContent(a->content, vars);
  if (!text.ok()) return text.error();
  // The provenance comes from the template's metadata, so its hash identifies the text before the
  // variables were filled in, not the rendered result.
  return RenderedArtifact{std::move(*text), a->metadata.Provenance()};
}

// Checks only that the id has a latest version. The version and the variables are unnamed and
// unread, so a valid result means the id is known and says nothing about the variables passed.
base::Result<VariableValidation> MockPromptRegistry::ValidateVariables(const base::Context& ctx, const std::string& id,
                                                                       const std::string&,
                                                                       const prompts::TemplateVars&) {
  if (!GetLatestVersion(ctx, id).ok()) return NewBotError(kCodeNotFound, "prompt not found: " + id);
  VariableValidation v;
  v.valid = true;
  return v;
}

}  // namespace tools::bot
