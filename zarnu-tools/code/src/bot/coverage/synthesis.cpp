/*
 * Turns gathered story intelligence into a model-written narrative and folds that into a coverage
 * report. Synthesize renders the prompt, then hands PromptBinding::Ask a callback that runs
 * DecodeSynthesis on each answer, so a rejected answer leads to another call while a failed call
 * ends the run. DecodeSynthesis also normalises the verdict and clears one rubric score, and the
 * merge functions rely on that having happened. Merging is a separate step that the caller runs on
 * a successful result; blank narrative text leaves the report's existing value in place.
 */
#include "zarnu-tools/code/src/bot/coverage/synthesis.h"

#include <algorithm>
#include <unordered_map>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/coverage/context.h"
#include "zarnu-tools/code/src/bot/prompts/template.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::bot::coverage {

using jsonx::Field;

const jsonx::RecordDesc& RubricScore::JsonFields() {
  // Built on the first call and kept for the life of the process. The object is deliberately never
  // deleted, so the returned reference stays valid even while other statics are being destroyed at
  // exit. The other JsonFields functions follow the same pattern.
  static const auto* d = new jsonx::RecordDesc({
      Field("name", &RubricScore::Name),
      Field("score", &RubricScore::Score),
      Field("justification", &RubricScore::Justification),
  });
  return *d;
}

const jsonx::RecordDesc& CharacterAssessment::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("name", &CharacterAssessment::Name),
      Field("arcSummary", &CharacterAssessment::ArcSummary),
      Field("strengths", &CharacterAssessment::Strengths),
      Field("concerns", &CharacterAssessment::Concerns),
  });
  return *d;
}

const jsonx::RecordDesc& Verdict::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("recommendation", &Verdict::Recommendation),
      Field("justification", &Verdict::Justification),
  });
  return *d;
}

const jsonx::RecordDesc& SynthesisResult::JsonFields() {
  // The quoted names are the keys of the model's answer and must stay in step with the answer
  // schema. Under the lenient decoding used below, case may differ: "SYNOPSIS" still fills
  // Synopsis.
  static const auto* d = new jsonx::RecordDesc({
      Field("logline", &SynthesisResult::Logline),
      Field("synopsis", &SynthesisResult::Synopsis),
      Field("genre", &SynthesisResult::Genre),
      Field("tone", &SynthesisResult::Tone),
      Field("pacingNotes", &SynthesisResult::PacingNotes),
      Field("rubricScores", &SynthesisResult::RubricScores),
      Field("characterAssessments", &SynthesisResult::CharacterAssessments),
      Field("strengths", &SynthesisResult::Strengths),
      Field("concerns", &SynthesisResult::Concerns),
      Field("verdict", &SynthesisResult::Verdict),
      Field("notes", &SynthesisResult::Notes),
  });
  return *d;
}

namespace {

// White space alone counts as blank, so a logline of " " is reported as missing rather than
// accepted.
bool blank(std::string_view s) { return base::TrimWhiteSpace(s).empty(); }

std::string trimmed(std::string_view s) { return std::string(base::TrimWhiteSpace(s)); }

}  // namespace

PromptBinding BindPrompt(std::shared_ptr<const llm::Client> client, std::string api_key, std::string model,
                         std::string system_prompt, std::string user_template, std::string schema) {
  PromptBinding b;
  b.client = std::move(client);
  b.apiKey = std::move(api_key);
  b.model = std::move(model);
  b.systemPrompt = std::move(system_prompt);
  b.userTemplate = std::move(user_template);
  b.schema = std::move(schema);
  b.retryLimit = 2;
  return b;
}

PromptSynthesizer NewPromptSynthesizer(std::shared_ptr<const llm::Client> client, std::string api_key,
                                       std::string model, std::string system_prompt, std::string user_template,
                                       std::string schema, const std::vector<PromptSynthesizerOption>& options) {
  PromptSynthesizer s;
  s.binding = BindPrompt(std::move(client), std::move(api_key), std::move(model), std::move(system_prompt),
                         std::move(user_template), std::move(schema));
  // Options run in list order on the fully bound synthesizer, so a later one sees what an earlier
  // one changed.
  for (const PromptSynthesizerOption& o : options) o(s);
  return s;
}

base::Result<std::string> RenderCoveragePrompt(std::string_view user_template, const SynthesisInput& input) {
  base::Result<prompts::Template> t = prompts::ParseTemplate("coverage-report", user_template);
  if (!t.ok()) return base::Errorf("RenderCoveragePrompt: parse template: %w", t.error());
  // The keys are the exact placeholder names a template may use. Renaming one here breaks each
  // template that still uses the old name.
  const prompts::TemplateVars vars = {
      {"STORY_METADATA", prompts::Value::String(input.StoryMetadata)},
      {"SCENE_ANALYSES", prompts::Value::String(input.SceneAnalyses)},
      {"CHARACTER_ANALYSES", prompts::Value::String(input.CharacterAnalyses)},
      {"JOURNEY_ARCS", prompts::Value::String(input.JourneyArcs)},
      {"RELATIONSHIP_ARCS", prompts::Value::String(input.RelationshipArcs)},
      {"LOCATION_INTELLIGENCE", prompts::Value::String(input.LocationIntelligence)},
      {"MISSING_INTELLIGENCE", prompts::Value::String(input.MissingIntelligence)},
  };
  // With kError, a placeholder that has no entry in vars fails the render instead of sending the
  // model a prompt with a gap in it.
  base::Result<std::string> out = t->Execute(vars, prompts::MissingKey::kError);
  if (!out.ok()) return base::Errorf("RenderCoveragePrompt: execute template: %w", out.error());
  return out;
}

base::Error PromptBinding::Ask(const base::Context& ctx, std::string_view prompt, std::string_view label,
                               const std::function<base::Error(std::string_view answer)>& accept) const {
  // The limit counts retries, not calls: 2 gives three calls, 0 gives one.
  const int attempts = retryLimit + 1;
  base::Error last;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    base::Result<std::string> answer = client->Call(ctx, apiKey, model, systemPrompt, prompt, schema);
    // Returns at once even if attempts remain, and the error of an earlier rejected answer is
    // dropped in favour of this one.
    if (!answer.ok()) return base::Errorf("%s: %w", label, answer.error());
    // An empty error means the answer was accepted. Otherwise only the newest rejection is kept,
    // so after three bad answers the message describes the third.
    last = accept(*answer);
    if (!last) return base::Error();
  }
  return base::Errorf("%s: after %d attempts: %w", label, attempts, last);
}

base::Result<SynthesisResult> PromptSynthesizer::Synthesize(const base::Context& ctx,
                                                            const SynthesisInput& input) const {
  // Must come before Ask, which dereferences the client without checking it. It also means an
  // absent synthesizer reports itself rather than a template error.
  if (!binding.client) return base::Error::New("nil PromptSynthesizer");
  base::Result<std::string> prompt = RenderCoveragePrompt(binding.userTemplate, input);
  if (!prompt.ok()) return prompt.error();
  SynthesisResult result;
  // The callback captures result by reference and writes it only after a full decode, so a
  // rejected answer leaves nothing behind for the next attempt. Ask runs it before returning,
  // while result is still in scope.
  base::Error err = binding.Ask(ctx, *prompt, "coverage synthesize", [&](std::string_view answer) {
    base::Result<SynthesisResult> decoded = DecodeSynthesis(answer);
    if (!decoded.ok()) return decoded.error();
    result = std::move(*decoded);
    return base::Error();
  });
  if (err) return err;
  return result;
}

// Used as a lookup key only; cards keep their own spelling. Inner white space is left alone, so
// "MARA  LEE" and "MARA LEE" are different keys.
std::string normalizeCharacterName(std::string_view name) { return parser::ToUpper(base::TrimWhiteSpace(name)); }

std::string normalizeDimensionName(std::string_view name) { return collapseWhitespace(parser::ToLower(name)); }

// Checks run in a fixed order, and the first failing stage decides the error: decoding, then
// required fields, then the verdict. Pacing notes, rubric scores, character assessments and notes
// are optional and may be empty.
base::Result<SynthesisResult> DecodeSynthesis(std::string_view answer) {
  SynthesisResult r;
  if (base::Error err = jsonx::Unmarshal(answer, &r, jsonx::Lenient())) {
    return base::Errorf("decode coverage synthesis: %w", err);
  }
  // Collects the names of all missing fields before failing, so one message lists them together,
  // such as "genre, concerns".
  std::vector<std::string> missing;
  if (blank(r.Logline)) missing.push_back("logline");
  if (blank(r.Synopsis)) missing.push_back("synopsis");
  if (blank(r.Genre)) missing.push_back("genre");
  if (blank(r.Tone)) missing.push_back("tone");
  // Only the number of entries is checked for the two lists, so a list holding one empty string
  // passes.
  if (r.Strengths.empty()) missing.push_back("strengths");
  if (r.Concerns.empty()) missing.push_back("concerns");
  if (!missing.empty())
    return base::Errorf("coverage synthesis missing required fields: %s", base::Join(missing, ", "));
  // Compares normalised names, so "  PRODUCTION\tpracticality " is caught too. Only the score
  // goes; name and justification remain for the report.
  for (RubricScore& s : r.RubricScores) {
    if (normalizeDimensionName(s.Name) == kClearedDimension) s.Score.reset();
  }
  // A missing verdict arrives here as an empty string and fails the lookup, which makes the
  // recommendation required as well. "  Consider " becomes "consider" and passes, while "strong
  // consider" does not.
  const std::string recommendation = parser::ToLower(base::TrimWhiteSpace(r.Verdict.Recommendation));
  if (std::find(kVerdicts.begin(), kVerdicts.end(), recommendation) == kVerdicts.end()) {
    // Quotes the recommendation as received, not the lower-cased form that was compared.
    return base::Errorf("coverage synthesis verdict %q is not one of recommend, consider, pass",
                        r.Verdict.Recommendation);
  }
  r.Verdict.Recommendation = recommendation;
  return r;
}

std::vector<RubricDimension> mergeRubric(const std::vector<RubricScore>& scores, const std::string& model) {
  std::vector<RubricDimension> dims;
  dims.reserve(scores.size());
  for (const RubricScore& s : scores) {
    RubricDimension d;
    d.name = s.Name;
    d.summary = blank(s.Justification) ? absentString() : Narrative(trimmed(s.Justification), model);
    // Without a score the value is 0, but source and confidence are "none". Readers must look at
    // the source to tell this placeholder from a real score of 0.
    d.score = s.Score ? Narrative<int64_t>(*s.Score, model) : Attributed<int64_t>{0, "none", "none", {}, ""};
    dims.push_back(std::move(d));
  }
  return dims;
}

void mergeCharacterAssessments(std::vector<CharacterCard>& cards, const std::vector<CharacterAssessment>& assessments,
                               const std::string& model) {
  if (cards.empty() || assessments.empty()) return;
  std::unordered_map<std::string, CharacterCard*> byName;
  // The map points into cards, so the vector must not grow or shrink while it is in use. If two
  // cards share a normalised name, the later one takes the entry and the earlier gets no updates.
  for (CharacterCard& c : cards) byName[normalizeCharacterName(c.name)] = &c;
  for (const CharacterAssessment& a : assessments) {
    auto it = byName.find(normalizeCharacterName(a.Name));
    // An assessment for a character without a card is dropped; no card is created for it.
    if (it == byName.end()) continue;
    CharacterCard& card = *it->second;
    // Each field is replaced on its own and only when the assessment has content. With two
    // assessments for one character, the later wins where it has content, and the earlier one's
    // other fields survive.
    if (!blank(a.ArcSummary)) card.arc_summary = Narrative(trimmed(a.ArcSummary), model);
    if (!a.Strengths.empty()) card.strengths = Narrative(a.Strengths, model);
    if (!a.Concerns.empty()) card.concerns = Narrative(a.Concerns, model);
  }
}

void mergeSynthesis(CoverageReport& report, const SynthesisResult& result, const std::string& model) {
  // Blankness is judged on trimmed text, but the value is stored as received, surrounding spaces
  // included.
  auto text = [&](Attributed<std::string>& into, const std::string& value) {
    if (!blank(value)) into = Narrative(value, model);
  };
  text(report.logline, result.Logline);
  text(report.synopsis, result.Synopsis);
  text(report.genre, result.Genre);
  text(report.tone, result.Tone);
  text(report.structure.pacing_notes, result.PacingNotes);
  if (!result.Strengths.empty()) report.assessment.strengths = Narrative(result.Strengths, model);
  if (!result.Concerns.empty()) report.assessment.concerns = Narrative(result.Concerns, model);
  text(report.assessment.notes, result.Notes);
  // Unlike the fields above, this replaces the list unconditionally: an answer without rubric
  // scores empties any dimensions already in the report.
  report.rubric.dimensions = mergeRubric(result.RubricScores, model);
  if (!blank(result.Verdict.Recommendation)) {
    report.rubric.verdict = Narrative(result.Verdict.Recommendation, model);
    if (!blank(result.Verdict.Justification)) {
      // The model's reason for the verdict is kept as the verdict's evidence, so it can only be
      // recorded together with a recommendation.
      report.rubric.verdict.evidence = {EvidenceRef{"verdict", trimmed(result.Verdict.Justification)}};
    }
  }
  mergeCharacterAssessments(report.characters, result.CharacterAssessments, model);
}

}  // namespace tools::bot::coverage
