// BaseAnalyzer is the machinery every model-driven analysis shares. Given
// one call described by an AnalyzerDelegate it renders the prompt from the
// prompt registry (templates in error mode: a variable the template names
// and the delegate does not supply fails the render), calls the provider
// while telling an optional verbose sink about the call, decodes the answer
// (up to 3 attempts, waiting 1000 ms then 2000 ms), validates it (one repair
// request, then a wait of 1000 ms) and stamps the prompt and the model into
// the accepted answer. Waits go through the sleeper, which ends early when
// the context ends. The base keeps no state between calls and takes no
// lock; sink callbacks run on the caller's thread.
//
//   CallResult call = base.CallLLMWithRetry(ctx, delegate, id, name);
//   if (!call.ok()) return call.error();
//   auto answer = base.ValidateWithRetry(ctx, delegate, id, name, call->answer,
//                                        call->user_prompt, call->system_prompt);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_BASE_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_BASE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/entityregistry.h"
#include "zarnu-tools/code/src/bot/prompts/template.h"
#include "zarnu-tools/code/src/bot/provenance.h"
#include "zarnu-tools/code/src/bot/providers/contract.h"
#include "zarnu-tools/code/src/bot/registry.h"
#include "zarnu-tools/code/src/bot/validation/validation.h"
#include "zarnu-tools/code/src/common/logging/logger.h"
#include "zarnu-tools/code/src/graph/storage/storage.h"

namespace tools::bot::analyzers {

// How often an analysis asks for an answer that decodes, and how many
// checks an answer gets (the second after the one repair request).
inline constexpr int kParseAttempts = 3;
inline constexpr int kValidationAttempts = 2;

// The name of the template engine the render messages carry.
inline constexpr std::string_view kTemplateEngine = "zarnu-template";

// One problem of an answer.
struct ValidationIssue {
  std::string field;  // may be empty
  std::string message;
  bool operator==(const ValidationIssue&) const = default;
};

// The analyzers' view of a check. Warnings are not visible through it.
class ValidationResult {
 public:
  virtual ~ValidationResult() = default;
  virtual std::string ErrorString() const = 0;
  virtual bool IsValid() const = 0;
  virtual std::vector<ValidationIssue> Issues() const = 0;
};

// The view over the validation package's record (absent: valid, no issues).
class validationResultAdapter : public ValidationResult {
 public:
  explicit validationResultAdapter(std::optional<validation::ValidationResult> result) : result_(std::move(result)) {}
  std::string ErrorString() const override { return result_ ? result_->ErrorString() : ""; }
  bool IsValid() const override { return !result_ || result_->IsValid(); }
  std::vector<ValidationIssue> Issues() const override;

 private:
  std::optional<validation::ValidationResult> result_;
};

// One kind of analysis call.
class AnalyzerDelegate {
 public:
  virtual ~AnalyzerDelegate() = default;
  // The value of every variable the prompt template names.
  virtual base::Result<prompts::TemplateVars> BuildTemplateVars(const base::Context& ctx,
                                                                const std::string& entity_id) = 0;
  // A human label of the call, as "Character story".
  virtual std::string GetEntityLabel() const = 0;
  // The prompt id in the registry; also the key of the provenance stamp.
  virtual std::string GetPromptKey() const = 0;
  // The key of the system prompt and of the answer schema, as
  // "character-story"; also the entity type of the events.
  virtual std::string GetSystemPromptEntity() const = 0;
  // Decodes the answer; an error is a parse failure.
  virtual base::Result<std::shared_ptr<AnalysisAnswer>> ParseResponse(const std::string& entity_id,
                                                                      const std::string& entity_name,
                                                                      std::string_view answer) = 0;
  // A hook on the raw template text; the render sequence does not call it.
  virtual std::string PreprocessTemplate(std::string text) = 0;
  // Checks the answer against its schema.
  virtual std::shared_ptr<const ValidationResult> ValidateResponse(std::string_view answer) = 0;
};

}  // namespace tools::bot::analyzers

namespace tools::bot::stage1 {
struct SceneStage1Context;
}  // namespace tools::bot::stage1

namespace tools::bot::analyzers {

// The stage-one context of a scene, which scene prompts carry.
using stage1::SceneStage1Context;

// An earlier scene chosen for a scene prompt.
struct SelectedScene {
  int64_t index = 0;
  std::string id;
  bool previous = false;
  std::vector<std::string> last_seen;
};

// A thread the closing scene must close, as its prompt lists it.
struct PromptThread;

// One rendered call. The base fills the prompt id and version, the two
// prompts and the schema; the scene analyzer fills the rest.
struct PromptRender {
  std::string prompt_id;
  std::string prompt_version;
  std::string prompt_hash;
  std::string system_prompt;
  std::string user_prompt;
  std::string schema;
  std::shared_ptr<const SceneStage1Context> stage1;
  std::vector<SelectedScene> selected_scenes;
  // The "_provenance" fingerprint of each selected scene's document as it
  // was read for the prompt, in the order of selected_scenes ("" when the
  // document recorded none).
  std::vector<std::string> selected_fingerprints;
  std::vector<std::shared_ptr<const PromptThread>> closure_threads;
};

struct CallStartEvent {
  std::string entity_type;
  std::string entity_id;
  std::string entity_name;
  std::string prompt_id;
  std::string prompt_version;
  int attempt = 0;
  int64_t system_prompt_bytes = 0;
  int64_t user_prompt_bytes = 0;
  int64_t schema_bytes = 0;
  std::shared_ptr<const PromptRender> full_prompt;  // only with verbose prompts
};

struct CallEndEvent {
  std::string entity_type;
  std::string entity_id;
  int attempt = 0;
  int64_t response_bytes = 0;
  std::string finish_reason;
  std::string served_by;
  providers::Usage usage;
  std::chrono::nanoseconds duration{0};
  base::Error err;                           // the provider's error as returned
  std::optional<std::string> response_body;  // only with verbose prompts
};

struct ValidationEvent {
  std::string entity_type;
  std::string entity_id;
  int attempt = 0;
  bool valid = false;
  std::vector<ValidationIssue> issues;
  bool repair_attempted = false;
};

// Receives call and validation events; an absent callback is skipped.
struct VerboseSink {
  std::function<void(const CallStartEvent&)> on_call_start;
  std::function<void(const CallEndEvent&)> on_call_end;
  std::function<void(const ValidationEvent&)> on_validation;
};

// Waits d or until the context ends; the context's error when it ended.
using Sleeper = std::function<base::Error(const base::Context& ctx, std::chrono::milliseconds d)>;

// The sleeper that really waits.
Sleeper ContextSleeper();

// What CallLLMWithRetry gives back.
struct CallResult {
  std::string answer;
  std::string system_prompt;
  std::string user_prompt;
};

// What a repair request gives back.
struct RepairResult {
  std::string answer;
  base::Error call_error;
  base::Error load_error;
};

struct BaseAnalyzer {
  std::shared_ptr<providers::Provider> provider;
  std::shared_ptr<EntityRegistry> registry;
  graph::storage::Storage* storage = nullptr;
  std::shared_ptr<PromptRegistry> prompt_registry;
  std::string tolq_path;
  std::shared_ptr<VerboseSink> verbose;
  bool verbose_prompts = false;
  // The waits between attempts; tests inject one that does not sleep.
  Sleeper sleeper = ContextSleeper();
  // Where the warnings go; the tool's default logger when null.
  std::shared_ptr<logging::Logger> logger;

  // Renders one call into *render (cleared on failure); coded 2999 errors
  // "failed to load %s analysis prompt", "failed to load %s system prompt",
  // "failed to build %s template variables", "failed to render %s analysis
  // prompt with zarnu-template", "failed to load %s response schema".
  base::Error RenderPromptFor(const base::Context& ctx, AnalyzerDelegate& delegate, const std::string& entity_id,
                              PromptRender* render) const;

  // Renders a template strictly; "failed to render template with
  // zarnu-template: template parse failure: ..." or "...: template
  // execution failure: ...".
  base::Result<std::string> RenderPromptTemplate(std::string_view text, const prompts::TemplateVars& vars) const;

  // Calls the provider for a render, telling the sink; "callAndObserve: %w".
  base::Result<std::string> callAndObserve(const base::Context& ctx, const std::string& entity_type,
                                           const std::string& entity_id, const std::string& entity_name,
                                           const PromptRender& render, int attempt) const;

  // Renders, calls and decodes up to 3 times; the answer and the prompts of
  // the attempt that decoded.
  base::Result<CallResult> CallLLMWithRetry(const base::Context& ctx, AnalyzerDelegate& delegate,
                                            const std::string& entity_id, const std::string& entity_name) const;

  // Decodes, validates, repairs once and stamps the accepted answer.
  base::Result<std::shared_ptr<AnalysisAnswer>> ValidateWithRetry(const base::Context& ctx, AnalyzerDelegate& delegate,
                                                                  const std::string& entity_id,
                                                                  const std::string& entity_name,
                                                                  const std::string& answer,
                                                                  const std::string& user_prompt,
                                                                  const std::string& system_prompt) const;

  // Asks the model to repair an answer that failed its schema.
  RepairResult requestRepair(const base::Context& ctx, AnalyzerDelegate& delegate, const std::string& entity_id,
                             const std::string& entity_name, const std::string& user_prompt,
                             const std::string& system_prompt, const std::string& error_text,
                             const std::vector<ValidationIssue>& issues, int attempt) const;

  // Stamps the prompt artifact and the model into the answer.
  void stampProvenance(const base::Context& ctx, AnalysisAnswer* answer, const std::string& prompt_key) const;

 private:
  std::shared_ptr<logging::Logger> log() const;
};

// The instruction appended to the user prompt of a repair request.
std::string buildRepairInstruction(std::string_view label, const std::vector<ValidationIssue>& issues,
                                   std::string_view error_text);

// The issues sorted into missing field names and invalid-field descriptions.
void partitionValidationIssues(const std::vector<ValidationIssue>& issues, std::vector<std::string>* missing,
                               std::vector<std::string>* invalid);

// Whether a message says a field is missing.
bool isMissingFieldMessage(std::string_view message);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_BASE_H_
