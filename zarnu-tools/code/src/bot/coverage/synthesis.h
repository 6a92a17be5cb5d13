// The coverage narrative: one structured model call grounded in the
// synthesis input, decoded leniently, checked and normalised, then merged
// into the report with provenance. The prompt is rendered once and sent up
// to three times while the answer does not decode or lacks required fields;
// a failed call is never retried. A PromptSynthesizer holds no mutable
// state; its calls run on the caller's thread.
//
//   coverage::PromptSynthesizer s = coverage::NewPromptSynthesizer(client, key, model, system, templ, schema);
//   base::Result<coverage::SynthesisResult> r = s.Synthesize(ctx, input);
//   if (r.ok()) coverage::mergeSynthesis(report, *r, s.Model());
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_SYNTHESIS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_SYNTHESIS_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/src/bot/coverage/input.h"
#include "zarnu-tools/code/src/bot/coverage/report.h"
#include "zarnu-tools/code/src/llm/llm.h"

namespace tools::bot::coverage {

// The recommendations a verdict may carry.
inline constexpr std::array<std::string_view, 3> kVerdicts = {"recommend", "consider", "pass"};
// The normalised rubric dimension whose model score is always dropped.
inline constexpr std::string_view kClearedDimension = "production practicality";

struct RubricScore {
  std::string Name;              // "name"
  std::optional<int64_t> Score;  // "score": null or absent means no score
  std::string Justification;     // "justification"
  static const jsonx::RecordDesc& JsonFields();
};

struct CharacterAssessment {
  std::string Name;                    // "name"
  std::string ArcSummary;              // "arcSummary"
  std::vector<std::string> Strengths;  // "strengths"
  std::vector<std::string> Concerns;   // "concerns"
  static const jsonx::RecordDesc& JsonFields();
};

struct Verdict {
  std::string Recommendation;  // "recommendation"
  std::string Justification;   // "justification"
  static const jsonx::RecordDesc& JsonFields();
};

// The model's answer.
struct SynthesisResult {
  std::string Logline;                                    // "logline"
  std::string Synopsis;                                   // "synopsis"
  std::string Genre;                                      // "genre"
  std::string Tone;                                       // "tone"
  std::string PacingNotes;                                // "pacingNotes"
  std::vector<RubricScore> RubricScores;                  // "rubricScores"
  std::vector<CharacterAssessment> CharacterAssessments;  // "characterAssessments"
  std::vector<std::string> Strengths;                     // "strengths"
  std::vector<std::string> Concerns;                      // "concerns"
  coverage::Verdict Verdict;                              // "verdict"
  std::string Notes;                                      // "notes"
  static const jsonx::RecordDesc& JsonFields();
};

// What the report assembly calls for a narrative.
class LLMSynthesizer {
 public:
  virtual ~LLMSynthesizer() = default;
  virtual base::Result<SynthesisResult> Synthesize(const base::Context& ctx, const SynthesisInput& input) const = 0;
};

// One bound model call, shared by the coverage and premise synthesizers:
// the client, key, model, system prompt, user template and answer schema,
// and the number of extra attempts after an answer that does not decode.
struct PromptBinding {
  std::shared_ptr<const llm::Client> client;  // absent: an absent synthesizer
  std::string apiKey;
  std::string model;
  std::string systemPrompt;
  std::string userTemplate;
  std::string schema;  // raw JSON; may be empty
  int retryLimit = 2;

  // The bound model name; empty without a client.
  std::string Model() const { return client ? model : std::string(); }
  // Sends prompt up to retryLimit+1 times until accept takes an answer:
  // "<label>: %w" for a failed call (never retried), "<label>: after %d
  // attempts: %w" with accept's last error.
  base::Error Ask(const base::Context& ctx, std::string_view prompt, std::string_view label,
                  const std::function<base::Error(std::string_view answer)>& accept) const;
};

// A binding with retry limit 2.
PromptBinding BindPrompt(std::shared_ptr<const llm::Client> client, std::string api_key, std::string model,
                         std::string system_prompt, std::string user_template, std::string schema);

class PromptSynthesizer;
// Changes a synthesizer after its defaults; none is defined.
using PromptSynthesizerOption = std::function<void(PromptSynthesizer&)>;

class PromptSynthesizer final : public LLMSynthesizer {
 public:
  // An absent synthesizer: Synthesize fails with "nil PromptSynthesizer".
  PromptSynthesizer() = default;
  // Renders the prompt once and asks up to three times. "coverage
  // synthesize: %w" for a failed call, "coverage synthesize: after %d
  // attempts: %w" with the last decode error; a render failure unchanged.
  base::Result<SynthesisResult> Synthesize(const base::Context& ctx, const SynthesisInput& input) const override;
  // The bound model name; empty for an absent synthesizer.
  std::string Model() const { return binding.Model(); }

 private:
  friend PromptSynthesizer NewPromptSynthesizer(std::shared_ptr<const llm::Client>, std::string, std::string,
                                                std::string, std::string, std::string,
                                                const std::vector<PromptSynthesizerOption>&);
  PromptBinding binding;
};

// A synthesizer bound to one client and model, retry limit 2, then options.
PromptSynthesizer NewPromptSynthesizer(std::shared_ptr<const llm::Client> client, std::string api_key,
                                       std::string model, std::string system_prompt, std::string user_template,
                                       std::string schema, const std::vector<PromptSynthesizerOption>& options = {});

// The template, named "coverage-report", rendered with the input's seven
// sections; a placeholder naming another variable fails. "RenderCoveragePrompt:
// parse template: %w", "RenderCoveragePrompt: execute template: %w".
base::Result<std::string> RenderCoveragePrompt(std::string_view user_template, const SynthesisInput& input);

// The answer decoded leniently and checked: "decode coverage synthesis: %w",
// "coverage synthesis missing required fields: %s", "coverage synthesis
// verdict %q is not one of recommend, consider, pass". The cleared
// dimension loses its score; the recommendation is trimmed and lower-cased.
base::Result<SynthesisResult> DecodeSynthesis(std::string_view answer);

// Writes the non-blank narrative fields into the report as the model's.
void mergeSynthesis(CoverageReport& report, const SynthesisResult& result, const std::string& model);
// One dimension per score, in the answer's order.
std::vector<RubricDimension> mergeRubric(const std::vector<RubricScore>& scores, const std::string& model);
// Updates the cards whose normalised name an assessment carries.
void mergeCharacterAssessments(std::vector<CharacterCard>& cards, const std::vector<CharacterAssessment>& assessments,
                               const std::string& model);

// Trimmed and upper-cased.
std::string normalizeCharacterName(std::string_view name);
// Lower-cased, white-space runs made one blank, ends trimmed.
std::string normalizeDimensionName(std::string_view name);

}  // namespace tools::bot::coverage

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_SYNTHESIS_H_
