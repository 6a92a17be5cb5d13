/*
 * Turns a character's ordered chunk summaries into one stored journey. MergeJourney is the entry:
 * it hashes the inputs, then either copies a lone summary into a journey or renders a prompt,
 * calls the model and parses the answer. Both paths stamp the identity fields and go through
 * persist before anything is returned, so a store failure also loses the journey for the caller.
 * The union of scene ids cited by the summaries is used twice, once in the prompt and once to
 * check the answer, which keeps both sides on the same list.
 */
#include "zarnu-tools/code/src/journey/merge.h"

#include <unordered_set>

#include "base/format.h"
#include "base/sha256.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/src/bot/prompts/bundle.h"
#include "zarnu-tools/code/src/bot/prompts/jobs.h"
#include "zarnu-tools/code/src/bot/prompts/template.h"
#include "zarnu-tools/code/src/journey/strict.h"

namespace tools::journey {

namespace prompts = bot::prompts;

// The description is built on first use and deliberately not freed, so it stays valid even while
// other statics are being destroyed at exit. The field names are the JSON member names, and strict
// decoding refuses an answer that uses others.
const jsonx::RecordDesc& TurningPoint::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("description", &TurningPoint::Description),
      jsonx::Field("evidence_scene_ids", &TurningPoint::EvidenceSceneIDs),
  });
  return *d;
}

const jsonx::RecordDesc& RelationshipEvolution::JsonFields() {
  using R = RelationshipEvolution;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("counterpart", &R::Counterpart),
      jsonx::Field("trajectory", &R::Trajectory),
      jsonx::Field("evidence_scene_ids", &R::EvidenceSceneIDs),
  });
  return *d;
}

// The member RelationshipEvolutions is written as the singular "relationship_evolution", so the
// JSON name can't be derived from the C++ one. These names serve both the model's answer and the
// stored envelope; renaming one changes both.
const jsonx::RecordDesc& CharacterJourney::JsonFields() {
  using J = CharacterJourney;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schema_version", &J::SchemaVersion),
      jsonx::Field("character_id", &J::CharacterID),
      jsonx::Field("character_name", &J::CharacterName),
      jsonx::Field("beginning_state", &J::BeginningState),
      jsonx::Field("final_state", &J::FinalState),
      jsonx::Field("emotional_progression", &J::EmotionalProgression),
      jsonx::Field("arc_quality", &J::ArcQuality),
      jsonx::Field("turning_points", &J::TurningPoints),
      jsonx::Field("relationship_evolution", &J::RelationshipEvolutions),
      jsonx::Field("evidence_scene_ids", &J::EvidenceSceneIDs),
  });
  return *d;
}

// A static local, so each call hands out the same error object for callers to wrap or compare.
const base::Error& ErrSingleChunkProjection() {
  static const base::Error e = base::Error::New("single-chunk projection produced an invalid CharacterJourney");
  return e;
}

const base::Error& ErrUnknownEvidenceScene() {
  static const base::Error e = base::Error::New("character-journey cites scene_id not in any chunk's evidence");
  return e;
}

namespace {

// The summaries' evidence ids, first occurrence kept, in order.
std::vector<std::string> unionEvidenceSceneIDs(const std::vector<ChunkSummary>& summaries) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const ChunkSummary& s : summaries) {
    // An absent list is skipped because dereferencing an empty optional is undefined.
    if (!s.EvidenceSceneIDs) continue;
    for (const std::string& id : *s.EvidenceSceneIDs) {
      // insert reports true only for a new id, so lists [s1, s2] and [s2, s3] give [s1, s2, s3].
      // The set does the lookup while the vector keeps the order, which makes the prompt text
      // repeatable.
      if (seen.insert(id).second) out.push_back(id);
    }
  }
  return out;
}

// Returns the JSON names of absent members, texts first and then lists. A text counts as missing
// when empty, but a list only when it has no value: an empty array passes. schema_version is not
// checked, since MergeJourney stamps it. An empty result also tells the caller that the three
// optionals may be dereferenced.
std::vector<std::string> requiredCharacterJourneyMissing(const CharacterJourney& j) {
  std::vector<std::string> missing;
  const std::pair<const char*, const std::string*> texts[] = {
      {"character_id", &j.CharacterID},
      {"character_name", &j.CharacterName},
      {"beginning_state", &j.BeginningState},
      {"final_state", &j.FinalState},
      {"emotional_progression", &j.EmotionalProgression},
      {"arc_quality", &j.ArcQuality},
  };
  for (const auto& [name, text] : texts) {
    if (text->empty()) missing.push_back(name);
  }
  if (!j.TurningPoints) missing.push_back("turning_points");
  if (!j.RelationshipEvolutions) missing.push_back("relationship_evolution");
  if (!j.EvidenceSceneIDs) missing.push_back("evidence_scene_ids");
  return missing;
}

}  // namespace

// Name and title are marshalled as JSON strings, so their quotes keep the parts apart: "a,b" with
// "c" hashes differently from "a" with "b,c". Summaries are appended in the given order, so the
// same set in another order gives another digest.
std::string JourneyInputDigest(const std::string& character_name, const std::string& title,
                               const std::vector<ChunkSummary>& summaries) {
  std::string text = "[";
  base::Result<std::string> name = jsonx::Marshal(character_name);
  base::Result<std::string> t = jsonx::Marshal(title);
  text += (name.ok() ? *name : "") + "," + (t.ok() ? *t : "");
  for (const ChunkSummary& s : summaries) {
    base::Result<std::string> env = jsonx::Marshal(s);
    text += "," + (env.ok() ? *env : "");
  }
  return base::Sha256Hex(text + "]");
}

JourneyMerger NewJourneyMerger(const llm::Client& client, const artifacts::Store& store, artifacts::Prefix prefix,
                               std::string api_key, std::string model, const std::vector<Option>& options) {
  // A summarizer is built only to reuse its assembly of settings and options, so both steps are
  // configured alike. The settings hold the addresses of client and store, which must therefore
  // outlive the merger.
  ChunkSummarizer base_settings =
      NewChunkSummarizer(client, store, std::move(prefix), std::move(api_key), std::move(model), options);
  return JourneyMerger(base_settings.settings());
}

base::Result<std::string> RenderMergePrompt(const std::vector<ChunkSummary>& summaries,
                                            const std::string& character_name, const std::string& title,
                                            const std::string& template_text) {
  // Guards the front() call below, which is undefined on an empty vector.
  if (summaries.empty()) return base::Error::New("RenderMergePrompt: zero chunks");
  base::Result<std::string> chunks = jsonx::Marshal(summaries);
  if (!chunks.ok()) return base::Errorf("marshal chunks: %w", chunks.error());
  base::Result<std::string> allowed = jsonx::Marshal(unionEvidenceSceneIDs(summaries));
  if (!allowed.ok()) return base::Errorf("marshal allowed scene ids: %w", allowed.error());
  prompts::TemplateVars vars = {
      {"CHARACTER_ID", prompts::Value::String(summaries.front().CharacterID)},
      {"CHARACTER_NAME", prompts::Value::String(character_name)},
      {"TITLE", prompts::Value::String(title)},
      {"TOTAL_CHUNKS", prompts::Value::String(std::to_string(summaries.size()))},
      {"CHUNKS_JSON", prompts::Value::String(*chunks)},
      {"ALLOWED_SCENE_IDS_JSON", prompts::Value::String(*allowed)},
  };
  base::Result<prompts::Template> t = prompts::ParseTemplate("character-journey-merge", template_text);
  if (!t.ok()) return base::Errorf("parse merge prompt template: %w", t.error());
  // kError makes a template variable with no entry in vars fail the render, rather than send the
  // model a prompt with a gap.
  base::Result<std::string> out = t->Execute(vars, prompts::MissingKey::kError);
  if (!out.ok()) return base::Errorf("execute merge prompt template: %w", out.error());
  return out;
}

// Checks run from shape to content: decode, required members, arc_quality, then scene ids at the
// top level, in turning points and in relationships. The first failure ends the parse, and
// MergeJourney then retries. character_id only labels error messages; it is not compared with the
// id in the answer, which the caller overwrites.
base::Result<CharacterJourney> ParseCharacterJourney(std::string_view answer, const std::vector<std::string>& allowed,
                                                     const std::string& character_id) {
  CharacterJourney j;
  if (base::Error err = decodeFirstStrict(answer, &j))
    return base::Errorf("decode character-journey response: %w", err);
  std::vector<std::string> missing = requiredCharacterJourneyMissing(j);
  // Must come before the loops below, which dereference the optional lists unchecked.
  if (!missing.empty()) {
    return base::Errorf("character-journey response missing required field(s): %s", listText(missing));
  }
  // The match is exact, so "Complete" is refused.
  if (j.ArcQuality != "complete" && j.ArcQuality != "incomplete" && j.ArcQuality != "ambiguous") {
    base::Error arc = base::Errorf("invalid arc_quality %q (allowed: complete|incomplete|ambiguous)", j.ArcQuality);
    return base::Errorf("character-journey response %w (character_id=%s)", arc, character_id);
  }
  std::unordered_set<std::string> ok(allowed.begin(), allowed.end());
  for (const std::string& id : *j.EvidenceSceneIDs) {
    if (!ok.count(id)) {
      return base::Errorf("%w: scene_id=%q character_id=%s (top-level evidence_scene_ids)", ErrUnknownEvidenceScene(),
                          id, character_id);
    }
  }
  // Nested citations are held to the same set as the top-level list, but need not appear in that
  // list. The index in the message counts from zero, so the second turning point is reported as
  // turning_points[1].
  for (size_t i = 0; i < j.TurningPoints->size(); ++i) {
    for (const std::string& id : (*j.TurningPoints)[i].EvidenceSceneIDs) {
      if (!ok.count(id)) {
        return base::Errorf("%w: scene_id=%q character_id=%s (turning_points[%d].evidence_scene_ids)",
                            ErrUnknownEvidenceScene(), id, character_id, i);
      }
    }
  }
  for (size_t i = 0; i < j.RelationshipEvolutions->size(); ++i) {
    for (const std::string& id : (*j.RelationshipEvolutions)[i].EvidenceSceneIDs) {
      if (!ok.count(id)) {
        return base::Errorf("%w: scene_id=%q character_id=%s (relationship_evolution[%d].evidence_scene_ids)",
                            ErrUnknownEvidenceScene(), id, character_id, i);
      }
    }
  }
  return j;
}

// Expects a journey whose CharacterID is already stamped, because the id becomes both the entity
// id and part of the output path. The digest describes the inputs, not the answer, and so is
// passed in.
base::Error JourneyMerger::persist(const base::Context& ctx, const CharacterJourney& journey,
                                   const std::string& input_digest) const {
  base::Result<std::string> envelope = jsonx::Marshal(journey);
  if (!envelope.ok()) return base::Errorf("marshal character-journey envelope: %w", envelope.error());
  artifacts::Result result;
  result.Kind = "character-journey";
  result.EntityType = "character";
  result.EntityID = journey.CharacterID;
  result.OutputPath = tolq::AnalysisDocumentPath("", "character-journey", journey.CharacterID);
  result.Envelope = *envelope;
  result.Model = s_.model;
  result.RunAt = base::WithOffset(base::Now(s_.clock), 0);
  result.InputDigest = input_digest;
  // The key is derived from the result itself, so the fields above have to be filled first.
  base::Result<artifacts::Key> key = artifacts::KeyForResult(s_.prefix, result);
  if (!key.ok()) return base::Errorf("derive character-journey artifact key: %w", key.error());
  if (base::Error err = storeResult(s_, ctx, *key, result))
    return base::Errorf("persist character-journey result: %w", err);
  return {};
}

base::Result<std::pair<std::string, CharacterJourney>> JourneyMerger::MergeJourney(
    const base::Context& ctx, const std::vector<ChunkSummary>& summaries, const std::string& character_name,
    const std::string& title) const {
  if (summaries.empty()) return base::Error::New("MergeJourney: zero chunks");
  const ChunkSummary& first = summaries.front();
  // The first summary's id is stamped on the journey and names the stored entity, so it can't be
  // empty.
  if (first.CharacterID.empty()) return base::Error::New("MergeJourney: chunk[0].CharacterID empty");
  const std::string digest = JourneyInputDigest(character_name, title, summaries);
  if (summaries.size() == 1) {
    CharacterJourney j;
    j.SchemaVersion = "1.0.0";
    j.CharacterID = first.CharacterID;
    j.CharacterName = character_name;
    j.BeginningState = first.StartState;
    j.FinalState = first.EndState;
    // With "calm" and "angry" the progression reads "calm → angry". When both states are empty it
    // is left empty, so the check below reports it too instead of accepting a bare arrow.
    if (!first.StartState.empty() || !first.EndState.empty()) {
      j.EmotionalProgression = first.StartState + " \u2192 " + first.EndState;
    }
    j.ArcQuality = "incomplete";
    // emplace makes these lists present but empty, which the required-member check accepts. One
    // summary offers nothing to fill them from here.
    j.TurningPoints.emplace();
    j.RelationshipEvolutions.emplace();
    j.EvidenceSceneIDs = first.EvidenceSceneIDs ? *first.EvidenceSceneIDs : std::vector<std::string>{};
    // The projection has to meet the same required-member rule as a model answer. An empty
    // character_name or a single empty state is enough to fail it, and nothing is stored then.
    std::vector<std::string> missing = requiredCharacterJourneyMissing(j);
    if (!missing.empty()) {
      return base::Errorf("%w: missing field(s) %s (character_id=%s, chunk_index=%d)", ErrSingleChunkProjection(),
                          listText(missing), first.CharacterID, first.ChunkIndex);
    }
    if (base::Error err = persist(ctx, j, digest)) return err;
    return std::make_pair(std::string(), std::move(j));
  }
  base::Result<prompts::Bundle> bundle = prompts::Get(prompts::PromptFor("character-journey-merge"));
  if (!bundle.ok()) return base::Errorf("load character-journey-merge bundle: %w", bundle.error());
  base::Result<std::string> rendered = RenderMergePrompt(summaries, character_name, title, bundle->templ);
  if (!rendered.ok()) return rendered.error();
  const std::vector<std::string> allowed = unionEvidenceSceneIDs(summaries);
  std::string prompt = *rendered;
  base::Error last;
  // The limit counts retries, so a limit of 1 allows two calls. Only an answer that fails parsing
  // is retried; a failed call returns at once.
  for (int attempt = 0; attempt <= s_.retry_limit; ++attempt) {
    base::Result<std::string> got = s_.client->Call(ctx, s_.api_key, s_.model, bundle->system, prompt, bundle->schema);
    if (!got.ok()) return base::Errorf("character-journey llm call: %w", got.error());
    base::Result<CharacterJourney> parsed = ParseCharacterJourney(*got, allowed, first.CharacterID);
    if (parsed.ok()) {
      CharacterJourney j = std::move(*parsed);
      // The model's own values for these three fields are overwritten, so the stored identity
      // comes from the inputs. This has to precede persist, which reads CharacterID. The returned
      // answer bytes stay as the model sent them and may differ from the journey here.
      j.SchemaVersion = "1.0.0";
      j.CharacterID = first.CharacterID;
      j.CharacterName = character_name;
      if (base::Error err = persist(ctx, j, digest)) return err;
      return std::make_pair(std::move(*got), std::move(j));
    }
    last = parsed.error();
    // Built from the original render each time, so notes don't pile up over several retries.
    prompt = *rendered +
             "\nThe previous response was not valid JSON or cited unknown scene_ids. Reply with strict JSON only, "
             "citing only scene_ids from ALLOWED_SCENE_IDS_JSON.";
  }
  return base::Errorf("character-journey retries exhausted: %w", last);
}

}  // namespace tools::journey
