/*
 * Summarises one chunk of a character's appearances through the model and stores the outcome.
 * SummarizeChunk drives it: it renders the prompt, calls the model until an answer parses or the
 * attempts run out, stamps the identity fields from the chunk, and saves the envelope together
 * with a digest of the inputs. The options adjust the settings once, while the summarizer is being
 * built. The summaries returned here have the type that the merge step takes as input.
 */
#include "zarnu-tools/code/src/journey/summary.h"

#include <unordered_set>

#include "base/format.h"
#include "base/sha256.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/prompts/bundle.h"
#include "zarnu-tools/code/src/bot/prompts/jobs.h"
#include "zarnu-tools/code/src/bot/prompts/template.h"
#include "zarnu-tools/code/src/journey/strict.h"

namespace tools::journey {

namespace prompts = bot::prompts;

// The clock is captured by value, so the option can be kept and applied after this call returns.
// It supplies the RunAt of stored results.
Option WithClock(base::Clock clock) {
  return [clock](ModelStep& s) { s.clock = clock; };
}
// Counts calls after the first: 0 means a single attempt, 2 means up to three.
Option WithRetryLimit(int retry_limit) {
  return [retry_limit](ModelStep& s) { s.retry_limit = retry_limit; };
}
// Makes storeResult use ReplaceResult instead of PutResult.
Option WithReplace() {
  return [](ModelStep& s) { s.replace = true; };
}

ChunkSummarizer NewChunkSummarizer(const llm::Client& client, const artifacts::Store& store, artifacts::Prefix prefix,
                                   std::string api_key, std::string model, const std::vector<Option>& options) {
  ModelStep s;
  // Only addresses are kept, so client and store must outlive the summarizer and any merger built
  // from its settings.
  s.client = &client;
  s.store = &store;
  s.prefix = std::move(prefix);
  s.api_key = std::move(api_key);
  s.model = std::move(model);
  // Options run last and in order, so they override the values set above, and the later of two
  // options for one setting wins.
  for (const Option& o : options) o(s);
  return ChunkSummarizer(std::move(s));
}

// Hashes the name and the whole chunk as a two-element JSON array. A change to either one that
// shows in its JSON changes the digest, which ties a stored summary to its inputs.
std::string ChunkInputDigest(const std::string& character_name, const JourneyChunk& chunk) {
  base::Result<std::string> name = jsonx::Marshal(character_name);
  base::Result<std::string> body = jsonx::Marshal(chunk);
  return base::Sha256Hex("[" + (name.ok() ? *name : "") + "," + (body.ok() ? *body : "") + "]");
}

base::Result<std::string> RenderChunkPrompt(const std::string& character_name, const std::string& template_text,
                                            const JourneyChunk& chunk) {
  // Only the appearances travel as JSON; the chunk's id, position and range are passed as separate
  // text variables.
  base::Result<std::string> appearances = jsonx::Marshal(chunk.Appearances);
  if (!appearances.ok()) return base::Errorf("marshal appearances: %w", appearances.error());
  prompts::TemplateVars vars = {
      {"CHARACTER_ID", prompts::Value::String(chunk.CharacterID)},
      {"CHARACTER_NAME", prompts::Value::String(character_name)},
      {"CHUNK_INDEX", prompts::Value::String(std::to_string(chunk.ChunkIndex))},
      {"TOTAL_CHUNKS", prompts::Value::String(std::to_string(chunk.TotalChunks))},
      {"SCENE_RANGE_START", prompts::Value::String(chunk.Range.StartID)},
      {"SCENE_RANGE_END", prompts::Value::String(chunk.Range.EndID)},
      {"APPEARANCES_JSON", prompts::Value::String(*appearances)},
  };
  base::Result<prompts::Template> t = prompts::ParseTemplate("journey-chunk-summary", template_text);
  if (!t.ok()) return base::Errorf("parse chunk prompt template: %w", t.error());
  base::Result<std::string> out = t->Execute(vars, prompts::MissingKey::kError);
  if (!out.ok()) return base::Errorf("execute chunk prompt template: %w", out.error());
  return out;
}

// Accepts an answer only if both states are non-empty, each list is present and each cited scene
// belongs to this chunk. The identity fields are not checked, because SummarizeChunk overwrites
// them.
base::Result<ChunkSummary> ParseChunkSummary(std::string_view answer, const JourneyChunk& chunk) {
  ChunkSummary s;
  if (base::Error err = decodeFirstStrict(answer, &s)) return base::Errorf("decode chunk-summary response: %w", err);
  std::vector<std::string> missing;
  if (s.StartState.empty()) missing.push_back("start_state");
  if (s.EndState.empty()) missing.push_back("end_state");
  const std::pair<const char*, const OptionalList*> lists[] = {
      {"goals", &s.Goals},
      {"decisions", &s.Decisions},
      {"relationship_shifts", &s.RelationshipShifts},
      {"conflicts", &s.Conflicts},
      {"dialogue_observations", &s.DialogueObservations},
      {"unresolved_threads", &s.UnresolvedThreads},
      {"evidence_scene_ids", &s.EvidenceSceneIDs},
  };
  for (const auto& [name, list] : lists) {
    // Presence is what counts: "goals": [] passes, while leaving goals out is reported. A
    // character may well have no conflicts in a chunk, but the answer has to say so.
    if (!list->has_value()) missing.push_back(name);
  }
  // Has to return before EvidenceSceneIDs is dereferenced below. All the missing names are
  // gathered first, so one error lists them together.
  if (!missing.empty()) return base::Errorf("chunk-summary response missing required field(s): %s", listText(missing));
  std::unordered_set<std::string> ids;
  // Allowed ids come from the chunk's appearances: with scenes s1 and s2, an answer citing s3 is
  // refused, and so costs an attempt.
  for (const AppearanceEvidence& a : chunk.Appearances) ids.insert(a.SceneID);
  for (const std::string& id : *s.EvidenceSceneIDs) {
    if (!ids.count(id)) {
      return base::Errorf("chunk-summary cites scene_id %q not in chunk appearances (character_id=%s chunk_index=%d)",
                          id, chunk.CharacterID, chunk.ChunkIndex);
    }
  }
  return s;
}

base::Result<std::pair<ChunkSummary, std::string>> ChunkSummarizer::SummarizeChunk(const base::Context& ctx,
                                                                                   const std::string& character_name,
                                                                                   const JourneyChunk& chunk) const {
  base::Result<prompts::Bundle> bundle = prompts::Get(prompts::PromptFor("journey-chunk-summary"));
  if (!bundle.ok()) return base::Errorf("load journey-chunk-summary bundle: %w", bundle.error());
  base::Result<std::string> rendered = RenderChunkPrompt(character_name, bundle->templ, chunk);
  if (!rendered.ok()) return rendered.error();
  std::string prompt = *rendered;
  base::Error last;
  // Stays empty until an answer parses, which is how the code after the loop tells success from
  // exhausted attempts.
  std::optional<ChunkSummary> summary;
  std::string answer;
  for (int attempt = 0; attempt <= s_.retry_limit; ++attempt) {
    base::Result<std::string> got = s_.client->Call(ctx, s_.api_key, s_.model, bundle->system, prompt, bundle->schema);
    // A failed call ends the work without a retry; the loop is only for answers that don't parse.
    if (!got.ok()) return base::Errorf("chunk-summary llm call: %w", got.error());
    base::Result<ChunkSummary> parsed = ParseChunkSummary(*got, chunk);
    if (parsed.ok()) {
      summary = std::move(*parsed);
      answer = std::move(*got);
      break;
    }
    last = parsed.error();
    // Starts again from the first render, so the prompt carries the note once however many
    // attempts follow.
    prompt = *rendered + "\nThe previous response was not valid JSON. Reply with strict JSON only.";
  }
  if (!summary) return base::Errorf("chunk-summary retries exhausted: %w", last);
  // Stamped before marshalling, so the stored envelope and the returned summary agree. The merge
  // step later reads CharacterID from the first summary.
  summary->SchemaVersion = "1.0.0";
  summary->CharacterID = chunk.CharacterID;
  summary->ChunkIndex = chunk.ChunkIndex;
  summary->Range = chunk.Range;

  base::Result<std::string> envelope = jsonx::Marshal(*summary);
  if (!envelope.ok()) return base::Errorf("marshal chunk-summary envelope: %w", envelope.error());
  artifacts::Result result;
  result.Kind = "journey-chunk-summary";
  result.EntityType = "character";
  // The index is part of the entity id, so chunks of one character stay distinct: id "ann" with
  // index 2 gives "ann__chunk_2".
  result.EntityID = base::Sprintf("%s__chunk_%d", chunk.CharacterID, chunk.ChunkIndex);
  result.OutputPath = ChunkPath(chunk.CharacterID, chunk.ChunkIndex);
  result.Envelope = *envelope;
  result.Model = s_.model;
  result.RunAt = base::WithOffset(base::Now(s_.clock), 0);
  result.InputDigest = ChunkInputDigest(character_name, chunk);
  // Derived from the filled result, so it follows the assignments above.
  base::Result<artifacts::Key> key = artifacts::KeyForResult(s_.prefix, result);
  if (!key.ok()) return base::Errorf("derive chunk-summary artifact key: %w", key.error());
  if (base::Error err = storeResult(s_, ctx, *key, result))
    return base::Errorf("persist chunk-summary result: %w", err);
  // Returned only after the store call succeeds. The answer is the model's raw text, without the
  // stamped fields.
  return std::make_pair(std::move(*summary), std::move(answer));
}

}  // namespace tools::journey
