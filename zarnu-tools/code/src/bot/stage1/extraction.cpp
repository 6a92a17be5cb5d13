/*
 * Turns one committed scene into pending claim records through a single model call, and stages
 * such records into a draft. ExtractPendingSceneClaims drives the run: the scene's documents come
 * from one committed read and are checked against each other, the prompt is rendered, and the
 * reply is decoded and built into claims that classification and the presence gate then change in
 * place. Any failure ends the run with an error and no partial claims. StagePendingSceneClaims is
 * a separate step for the caller, who owns the draft.
 */
#include "zarnu-tools/code/src/bot/stage1/extraction.h"

#include <filesystem>
#include <map>

#include "base/format.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/paths.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/prompts/jobs.h"
#include "zarnu-tools/code/src/bot/prompts/template.h"
#include "zarnu-tools/code/src/bot/provenance.h"
#include "zarnu-tools/code/src/bot/stage1/evidence.h"
#include "zarnu-tools/code/src/bot/stage1/sampling.h"
#include "zarnu-tools/code/src/decision/questions/questions.h"
#include "zarnu-tools/code/src/parser/readertext.h"

namespace tools::bot::stage1 {
namespace {

// These choose what the registry loads for the system prompt. The version that claimProvenance
// records is kStageOnePromptVersion, a separate value.
constexpr char kSystemPromptKey[] = "scene-stage1-claims";
constexpr char kSystemPromptVersion[] = "v4";
constexpr char kSchemaName[] = "scene-stage1-claims-v5";

// Looks a document up in the committed files by its path below root: with root "/p",
// "/p/story/story.json" becomes the key "story/story.json". The path work is purely on text and
// touches no disk. A default base::Error means success, and callers test the result as a
// condition.
template <class T>
base::Error decodeCommittedClaimDocument(const tolq::CommittedStoryData& committed, const std::string& root,
                                         const std::string& path, T* out) {
  std::error_code ec;
  std::filesystem::path rel = std::filesystem::path(path).lexically_relative(root);
  // An empty result means no relative path exists; a leading ".." means the path climbs out of
  // root. Both are refused before the lookup.
  if (rel.empty() || rel.native().rfind("..", 0) == 0) {
    return base::Errorf("resolve committed story document path: %w", base::Errorf("%s is outside %s", path, root));
  }
  // Keys use forward slashes, so the generic form is taken on every platform.
  std::string key = rel.generic_string();
  auto it = committed.files.find(key);
  if (it == committed.files.end()) return base::Errorf("committed scene claim input %s is absent", key);
  if (base::Error err = jsonx::Unmarshal(it->second, out)) return base::Errorf("decode %s: %w", key, err);
  return base::Error();
}

// text and map cover the whole screenplay, scene just the requested part. The line numbers in
// scene.entry refer to text, so the two must come from the same read.
struct sceneInputs {
  std::string text;
  tolq::SceneSourceMap map;
  tolq::Story story;
  claimScene scene;
};

// Confirms that the scene holds the same position in the index and the screenplay as in the source
// map, and that its own document agrees on id and slugline. Returns the location id of that
// document, which the other inputs are not asked for.
base::Result<std::string> verifyClaimSceneDocument(const std::string& root, const std::string& scene_id,
                                                   size_t position, const tolq::Story& story,
                                                   const tolq::StoryIndex& index,
                                                   const tolq::CommittedStoryData& committed) {
  // The bound is tested first, since position was found in another document and may lie past the
  // end of this list.
  if (position >= index.scenes.size() || index.scenes[position] != scene_id) {
    return base::Errorf("scene %s differs from the durable index", scene_id);
  }
  tolq::SceneDocument doc;
  if (base::Error err = decodeCommittedClaimDocument(committed, root, tolq::SceneDocumentPath(root, scene_id), &doc)) {
    return err;
  }
  // The scene list is optional; null stands for an absent one and is tested below before any use.
  const std::vector<tolq::Scene>* scenes = story.scenes ? &*story.scenes : nullptr;
  if (doc.id != scene_id || !scenes || position >= scenes->size() || doc.slugline != (*scenes)[position].slugline) {
    return base::Errorf("scene %s heading differs from durable document", scene_id);
  }
  return doc.location_id;
}

// Reads the screenplay, source map and index, validates the map and the index, and only then picks
// the scene's entry. That order matters because claimSceneLines cuts the text by the entry's line
// data, so the map must first be known to fit the text.
base::Result<sceneInputs> readClaimScene(const std::string& root, const std::string& scene_id,
                                         const tolq::CommittedStoryData& committed) {
  sceneInputs in;
  tolq::StoryIndex index;
  if (base::Error err = decodeCommittedClaimDocument(committed, root, root + "/story/screenplay.json", &in.story)) {
    return err;
  }
  if (base::Error err = decodeCommittedClaimDocument(committed, root, root + "/story/scene-source.json", &in.map)) {
    return err;
  }
  if (base::Error err = decodeCommittedClaimDocument(committed, root, root + "/story/story.json", &index)) {
    return err;
  }
  // A missing text file is no error here: text stays empty and goes to the source map check below.
  auto text = committed.files.find("text.fountain");
  if (text != committed.files.end()) in.text = text->second;
  if (base::Error err = in.map.ValidateAgainst(in.text, &in.story))
    return base::Errorf("verify scene source map: %w", err);
  if (base::Error err = index.Validate()) return base::Errorf("verify story index: %w", err);
  // The first entry with the id wins. position means something only when entry is set, since 0 is
  // also a real position.
  size_t position = 0;
  const tolq::SceneSourceEntry* entry = nullptr;
  if (in.map.scenes) {
    for (size_t i = 0; i < in.map.scenes->size(); ++i) {
      if ((*in.map.scenes)[i].scene_id == scene_id) {
        entry = &(*in.map.scenes)[i];
        position = i;
        break;
      }
    }
  }
  if (!entry) return base::Errorf("scene %s is absent from source map", scene_id);
  base::Result<std::string> location = verifyClaimSceneDocument(root, scene_id, position, in.story, index, committed);
  if (!location.ok()) return location.error();
  // Copied, because entry points into in.map and must not outlive it.
  in.scene.entry = *entry;
  in.scene.lines = claimSceneLines(in.text, *entry);
  in.scene.location_id = *location;
  return in;
}

// Builds the provenance JSON from a hash of the scene text, the prompt id and the prompt version.
// The fingerprint is computed once those input fields are filled; setting one afterwards would
// leave it out of the fingerprint.
base::Result<jsonx::RawValue> claimProvenance(const std::string& scene_text) {
  InputFingerprint input;
  input.scene_text_sha256 = HashText(scene_text);
  input.prompt.id = stageOnePromptID();
  input.prompt.version = std::string(kStageOnePromptVersion);
  AnalysisProvenance prov;
  prov.input = input;
  prov.fingerprint = input.Compute();
  base::Result<std::string> encoded = jsonx::Marshal(prov);
  if (!encoded.ok()) return base::Errorf("encode Stage 1 provenance: %w", encoded.error());
  // Decoded into a map of JSON values and encoded again, so the members come
  // out in key order at every level, as a map's do.
  std::map<std::string, jsonx::RawValue> top;
  if (base::Error err = jsonx::Unmarshal(*encoded, &top)) return base::Errorf("decode Stage 1 provenance: %w", err);
  // Levels are opened from the outside in and written back from the inside out, because each outer
  // level embeds the finished text of the inner one. Other members pass through as raw JSON.
  std::map<std::string, jsonx::RawValue> in;
  if (base::Error err = jsonx::Unmarshal(top["input"].text, &in)) {
    return base::Errorf("decode Stage 1 provenance: %w", err);
  }
  // Read as string to string, so a member of another type in the prompt block would need a
  // different map here.
  std::map<std::string, std::string> prompt;
  if (base::Error err = jsonx::Unmarshal(in["prompt"].text, &prompt)) {
    return base::Errorf("decode Stage 1 provenance: %w", err);
  }
  base::Result<std::string> p = jsonx::Marshal(prompt);
  if (!p.ok()) return base::Errorf("encode Stage 1 provenance: %w", p.error());
  in["prompt"].text = *p;
  base::Result<std::string> i = jsonx::Marshal(in);
  if (!i.ok()) return base::Errorf("encode Stage 1 provenance: %w", i.error());
  top["input"].text = *i;
  base::Result<std::string> out = jsonx::Marshal(top);
  if (!out.ok()) return base::Errorf("encode Stage 1 provenance: %w", out.error());
  return jsonx::RawValue{*out};
}

}  // namespace

// Looked up once, on first use. The string is never freed, so the returned reference stays valid
// even while other statics are destroyed at exit.
const std::string& stageOnePromptID() {
  static const std::string* id = new std::string(prompts::PromptFor("stage1-scene-claims"));
  return *id;
}

// Serves both as prompt text and as the text hashed for provenance, so any change to this format
// also changes the recorded hash. A line numbered 12 reads "12: Mara sits."
std::string claimSceneText(const claimScene& scene) {
  std::string out = scene.entry.heading_text + "\n";
  for (const claimLine& l : scene.lines) out += base::Sprintf("%d: %s\n", l.number, parser::ReaderText(l.text).text);
  return out;
}

// Both titles are written even when a list is absent, so the block is never empty. Their wording
// marks the names as hints, not as proof that someone is in the scene.
std::string claimKnownEntities(const tolq::Story& story) {
  std::string out = "Screenplay character names (hints, not scene presence):\n";
  if (story.characters) {
    for (const auto& c : *story.characters) out += "- " + c.name + "\n";
  }
  out += "Heading location names (not prose mentions):\n";
  if (story.locations) {
    for (const auto& l : *story.locations) out += "- " + l.name + "\n";
  }
  return out;
}

// Loads the system prompt, template and schema, then fills the template. The clauses are cut from
// scene.lines, the same lines that make up the scene text, so the line number in an id such as
// L12C2 matches the number shown there.
base::Result<claimPrompt> renderClaimPrompt(const base::Context& ctx, PromptRegistry& registry,
                                            const tolq::Story& story, const claimScene& scene) {
  claimPrompt out;
  base::Result<std::string> system = registry.GetSystemPrompt(ctx, kSystemPromptKey, kSystemPromptVersion);
  if (!system.ok()) return base::Errorf("load Stage 1 claim system prompt: %w", system.error());
  base::Result<std::string> tmpl = registry.LoadPromptTemplate(ctx, stageOnePromptID());
  if (!tmpl.ok()) return base::Errorf("load Stage 1 claim template: %w", tmpl.error());
  base::Result<std::string> schema = registry.LoadSchemaJSON(ctx, kSchemaName);
  if (!schema.ok()) return base::Errorf("load Stage 1 claim schema: %w", schema.error());
  prompts::TemplateVars vars{
      {"SCENE_TEXT", prompts::Value::String(claimSceneText(scene))},
      {"KNOWN_ENTITIES", prompts::Value::String(claimKnownEntities(story))},
      {"EVIDENCE_SPANS", prompts::Value::String(renderClaimEvidence(claimEvidenceSpans(scene.lines)))},
  };
  base::Result<prompts::Template> t = prompts::ParseTemplate("scene-story-data", *tmpl);
  if (!t.ok()) return base::Errorf("parse scene story data prompt: %w", t.error());
  // A template variable missing from vars is an error here, so a renamed placeholder fails before
  // the model is called.
  base::Result<std::string> user = t->Execute(vars, prompts::MissingKey::kError);
  if (!user.ok()) return base::Errorf("render scene story data: %w", user.error());
  out.system = *system;
  out.user = *user;
  out.schema = *schema;
  return out;
}

// Inputs, events, identities and prompt are all prepared before the model call, so a fault in any
// of them costs no call. Classification and the presence gate follow, in that order, each working
// on the claims left by the step before.
base::Result<PendingSceneClaims> ExtractPendingSceneClaims(const base::Context& ctx, StageOnePresence& presence,
                                                           StageOneClassifier& classifier, const std::string& root,
                                                           const std::string& scene_id,
                                                           std::shared_ptr<providers::Provider> provider,
                                                           PromptRegistry& registry) {
  base::Result<tolq::CommittedStoryData> committed = tolq::ReadCommittedStoryData(ctx, root);
  if (!committed.ok()) return base::Errorf("read committed story data: %w", committed.error());
  // Uses the root stored with the committed data, so that document paths and the lookup keys
  // derived from them share one base.
  base::Result<sceneInputs> in = readClaimScene(committed->root, scene_id, *committed);
  if (!in.ok()) return in.error();
  base::Result<std::vector<claimEvent>> events = sceneClaimEvents(*committed, scene_id);
  if (!events.ok()) return events.error();
  base::Result<claimIdentities> identities = sceneClaimIdentities(ctx, root, scene_id, in->scene.location_id);
  if (!identities.ok()) return identities.error();
  base::Result<claimPrompt> prompt = renderClaimPrompt(ctx, registry, in->story, in->scene);
  if (!prompt.ok()) return prompt.error();
  // The call must go through the wrapped provider; calling provider directly would bypass the
  // sampling wrapper.
  std::shared_ptr<providers::Provider> sampled = WithDeterministicSampling(provider);
  base::Result<std::string> response = sampled->Call(ctx, prompt->system, prompt->user, prompt->schema);
  if (!response.ok()) return base::Errorf("extract scene story data: %w", response.error());
  base::Result<SceneStoryData> data = DecodeSceneStoryData(*response);
  if (!data.ok()) return data.error();
  base::Result<PendingSceneClaims> claims =
      buildPendingSceneClaims(scene_id, in->text, in->map, in->story, *events, *identities, *data);
  if (!claims.ok()) return claims.error();
  // Cut from the raw screenplay between the heading line and the end line, not taken from the
  // numbered text the model saw.
  base::Result<std::string> presence_text =
      decision::questions::PresenceSceneText(in->text, in->scene.entry.heading_line, in->scene.entry.end_line);
  if (!presence_text.ok()) return base::Errorf("scene %s presence text: %w", scene_id, presence_text.error());
  if (base::Error err =
          classifyClaims(ctx, classifier, scene_id, in->map.source_hash, in->story, *events, *identities, &*claims)) {
    return base::Errorf("scene %s classification: %w", scene_id, err);
  }
  if (base::Error err = gatePresence(ctx, presence, *presence_text, &*claims)) return err;
  base::Result<jsonx::RawValue> prov = claimProvenance(claimSceneText(in->scene));
  if (!prov.ok()) return prov.error();
  // One value is shared by every relation, as all of them stem from the same call. groundRelation
  // leaves this field unset, so a candidate without this step would carry no provenance.
  for (tolq::RelationCandidate& c : claims->relations) c.provenance = *prov;
  // The entity list and the raw reply are taken from the model's answer itself, not from the
  // classified and gated records.
  claims->entities = data->entities;
  claims->response = *response;
  return claims;
}

// Stages the five record lists in turn, each record under its own id, so ids must be set by now,
// including those of relations, which groundRelation does not fill. The first failure ends the
// work, and nothing here takes back records already handed to the draft. Empty lists are simply
// passed over; the entity list and the raw response are not staged.
base::Error StagePendingSceneClaims(const base::Context& ctx, tolq::StoryDataDraft* draft,
                                    const PendingSceneClaims* claims) {
  if (!claims) return base::Error::New("pending scene claims are absent");
  for (const auto& r : claims->entity_appearances) {
    if (base::Error err = tolq::StageStoryDocument(ctx, draft, r.id, r)) {
      return base::Errorf("stage entity appearance %s: %w", r.id, err);
    }
  }
  for (const auto& r : claims->objects) {
    if (base::Error err = tolq::StageStoryDocument(ctx, draft, r.id, r)) {
      return base::Errorf("stage object appearance %s: %w", r.id, err);
    }
  }
  for (const auto& r : claims->locations) {
    if (base::Error err = tolq::StageStoryDocument(ctx, draft, r.id, r)) {
      return base::Errorf("stage location appearance %s: %w", r.id, err);
    }
  }
  for (const auto& r : claims->references) {
    if (base::Error err = tolq::StageStoryDocument(ctx, draft, r.id, r)) {
      return base::Errorf("stage reference %s: %w", r.id, err);
    }
  }
  for (const auto& r : claims->relations) {
    if (base::Error err = tolq::StageStoryDocument(ctx, draft, r.id, r)) {
      return base::Errorf("stage relation candidate %s: %w", r.id, err);
    }
  }
  return base::Error();
}

}  // namespace tools::bot::stage1
