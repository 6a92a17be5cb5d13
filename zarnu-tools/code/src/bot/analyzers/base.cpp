/*
 * Takes one delegate from prompt to accepted answer in two stages that the caller chains.
 * CallLLMWithRetry renders the prompts afresh for each attempt and hands back the raw answer with
 * the prompts that produced it; ValidateWithRetry needs those same prompts, because a repair
 * request extends them instead of rendering again. Both stages reach the provider through
 * callAndObserve, so the sink sees repairs as ordinary calls. A provider error ends the first
 * stage at once, whereas in a repair it only uses up the remaining check. The methods are const
 * and pass their state along in arguments and results.
 */
#include "zarnu-tools/code/src/bot/analyzers/base.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/bot/catalog.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"

namespace tools::bot::analyzers {
namespace {

using errors::kCodeGeneral;
using errors::kCodeMalformed;
using errors::NewBotError;
using errors::NewBotErrorWithCause;

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string trimmed(std::string_view s) { return std::string(base::TrimWhiteSpace(s)); }

}  // namespace

Sleeper ContextSleeper() {
  return [](const base::Context& ctx, std::chrono::milliseconds d) -> base::Error {
    // A true result from WaitFor means that the context ended during the wait, and its error is
    // passed on. A full wait gives the empty error, which callers read as permission to go on.
    if (ctx.WaitFor(d)) return ctx.Err();
    return base::Error();
  };
}

// Copies just the field and the message of each error, so later changes to the list do not touch
// the stored result.
std::vector<ValidationIssue> validationResultAdapter::Issues() const {
  std::vector<ValidationIssue> out;
  if (!result_) return out;
  for (const validation::ValidationError& e : result_->errors) out.push_back({e.field, e.message});
  return out;
}

// The default logger is looked up at each use, not stored, so the logger field can stay null.
std::shared_ptr<logging::Logger> BaseAnalyzer::log() const { return logger ? logger : logging::Default(); }

base::Result<std::string> BaseAnalyzer::RenderPromptTemplate(std::string_view text,
                                                             const prompts::TemplateVars& vars) const {
  // Both failure paths fill cause and share the one return at the end, which adds the engine name.
  // A successful render leaves early.
  base::Error cause;
  base::Result<prompts::Template> parsed = prompts::ParseTemplate("prompt", text);
  if (!parsed.ok()) {
    cause = base::Errorf("template parse failure: %w", parsed.error());
  } else {
    // With kError a variable that the template names and vars lacks is a failure, so a prompt with
    // a gap in it is not sent.
    base::Result<std::string> out = parsed->Execute(vars, prompts::MissingKey::kError);
    if (out.ok()) return out;
    cause = base::Errorf("template execution failure: %w", out.error());
  }
  return base::Errorf("failed to render template with %s: %w", kTemplateEngine, cause);
}

base::Error BaseAnalyzer::RenderPromptFor(const base::Context& ctx, AnalyzerDelegate& delegate,
                                          const std::string& entity_id, PromptRender* render) const {
  *render = PromptRender{};
  const std::string label = delegate.GetEntityLabel();
  const std::string key = delegate.GetPromptKey();
  const std::string entity = delegate.GetSystemPromptEntity();
  // Each step has its own message but the same general code, and the underlying error is kept as
  // the cause.
  auto fail = [&](std::string message, const base::Error& cause) {
    return NewBotErrorWithCause(kCodeGeneral, std::move(message), cause);
  };
  if (!prompt_registry) {
    return fail(base::Sprintf("failed to load %s analysis prompt", label), base::Error::New("no prompt registry"));
  }
  std::string version = "latest";
  // A failed version lookup is not an error here: the literal "latest" is then requested, and
  // GetPrompt decides whether that works. The same string is recorded as the prompt version.
  if (base::Result<std::string> latest = prompt_registry->GetLatestVersion(ctx, key); latest.ok()) version = *latest;
  base::Result<Prompt> prompt = prompt_registry->GetPrompt(ctx, key, version);
  if (!prompt.ok()) return fail(base::Sprintf("failed to load %s analysis prompt", label), prompt.error());
  // The system prompt is normally found under the entity, but a prompt can name another key in its
  // metadata. An entry that is not a string, or is empty, is ignored. The schema below is always
  // loaded by the entity, whatever the metadata says.
  std::string system_key = entity;
  if (auto it = prompt->metadata.find("systemPromptKey");
      it != prompt->metadata.end() && IsString(it->second) && !it->second.string.empty()) {
    system_key = it->second.string;
  }
  base::Result<std::string> system = prompt_registry->GetSystemPrompt(ctx, system_key, "");
  if (!system.ok()) return fail(base::Sprintf("failed to load %s system prompt", label), system.error());
  base::Result<prompts::TemplateVars> vars = delegate.BuildTemplateVars(ctx, entity_id);
  if (!vars.ok()) return fail(base::Sprintf("failed to build %s template variables", label), vars.error());
  base::Result<std::string> user = RenderPromptTemplate(prompt->templ, *vars);
  if (!user.ok()) {
    return fail(base::Sprintf("failed to render %s analysis prompt with %s", label, kTemplateEngine), user.error());
  }
  base::Result<std::string> schema = prompt_registry->LoadSchemaJSON(ctx, entity);
  if (!schema.ok()) return fail(base::Sprintf("failed to load %s response schema", label), schema.error());
  // The render is filled only after every step has succeeded, so a caller that gets an error sees
  // an empty render and never a half-filled one.
  render->prompt_id = key;
  render->prompt_version = version;
  render->system_prompt = std::move(*system);
  render->user_prompt = std::move(*user);
  render->schema = std::move(*schema);
  return base::Error();
}

base::Result<std::string> BaseAnalyzer::callAndObserve(const base::Context& ctx, const std::string& entity_type,
                                                       const std::string& entity_id, const std::string& entity_name,
                                                       const PromptRender& render, int attempt) const {
  // The answer starts as an error, which stands if there is no provider to replace it. The end
  // event is still sent in that case.
  base::Result<std::string> answer = base::Error::New("no provider");
  if (!verbose) {
    if (provider) answer = provider->Call(ctx, render.system_prompt, render.user_prompt, render.schema);
  } else {
    if (verbose->on_call_start) {
      CallStartEvent start;
      start.entity_type = entity_type;
      start.entity_id = entity_id;
      start.entity_name = entity_name;
      start.prompt_id = render.prompt_id;
      start.prompt_version = render.prompt_version;
      start.attempt = attempt;
      start.system_prompt_bytes = static_cast<int64_t>(render.system_prompt.size());
      start.user_prompt_bytes = static_cast<int64_t>(render.user_prompt.size());
      start.schema_bytes = static_cast<int64_t>(render.schema.size());
      // The event gets its own shared copy, so a sink may keep it after this call returns. The
      // copy is made only when prompts are wanted.
      if (verbose_prompts) start.full_prompt = std::make_shared<const PromptRender>(render);
      verbose->on_call_start(start);
    }
    auto started = std::chrono::steady_clock::now();
    providers::CallOutcome outcome;
    // Casting a null provider gives null, so this line needs no check of its own.
    auto* observer = dynamic_cast<providers::CallObserver*>(provider.get());
    // The observed call is used only if someone will receive the outcome. Otherwise, or when the
    // provider is no CallObserver, a plain call is made and the finish reason, server and usage in
    // the end event keep their defaults.
    if (verbose->on_call_end && observer != nullptr) {
      // The callback writes to a local by reference, so the provider must run it before
      // CallObserved returns.
      answer = observer->CallObserved(ctx, render.system_prompt, render.user_prompt, render.schema,
                                      [&outcome](const providers::CallOutcome& o) { outcome = o; });
    } else if (provider) {
      answer = provider->Call(ctx, render.system_prompt, render.user_prompt, render.schema);
    }
    if (verbose->on_call_end) {
      CallEndEvent end;
      end.entity_type = entity_type;
      end.entity_id = entity_id;
      end.attempt = attempt;
      end.response_bytes = answer.ok() ? static_cast<int64_t>(answer->size()) : 0;
      end.finish_reason = outcome.finish_reason;
      end.served_by = outcome.served_by;
      end.usage = outcome.usage;
      end.duration = std::chrono::steady_clock::now() - started;
      // The sink gets the provider's error unwrapped; the method's prefix is added only to the
      // error returned below.
      if (!answer.ok()) end.err = answer.error();
      if (verbose_prompts && answer.ok()) end.response_body = *answer;
      verbose->on_call_end(end);
    }
  }
  if (!answer.ok()) return base::Errorf("callAndObserve: %w", answer.error());
  return answer;
}

base::Result<CallResult> BaseAnalyzer::CallLLMWithRetry(const base::Context& ctx, AnalyzerDelegate& delegate,
                                                        const std::string& entity_id,
                                                        const std::string& entity_name) const {
  // The wait doubles after each failed decode: 1000 ms before attempt 2 and 2000 ms before attempt
  // 3. With three attempts there is no wait after the last.
  std::chrono::milliseconds wait(1000);
  base::Error last;
  for (int attempt = 1; attempt <= kParseAttempts; ++attempt) {
    PromptRender render;
    // Rendering is inside the loop, so BuildTemplateVars runs again on each attempt and may give
    // different prompts. A render error ends the loop at once.
    if (base::Error err = RenderPromptFor(ctx, delegate, entity_id, &render)) return err;
    base::Result<std::string> answer =
        callAndObserve(ctx, delegate.GetSystemPromptEntity(), entity_id, entity_name, render, attempt);
    // Only answers that fail to decode are retried here. An error from the provider is returned
    // immediately.
    if (!answer.ok()) return base::Errorf("CallLLMWithRetry: %w", answer.error());
    base::Result<std::shared_ptr<AnalysisAnswer>> parsed = delegate.ParseResponse(entity_id, entity_name, *answer);
    // The decoded object is dropped and only the text is kept; ValidateWithRetry decodes it again.
    // The prompts returned are those of this attempt, which matters because a repair builds on
    // them.
    if (parsed.ok()) return CallResult{std::move(*answer), render.system_prompt, render.user_prompt};
    last = parsed.error();
    log()->Warn("llm parse retry failed", {{"entity", delegate.GetEntityLabel()},
                                           {"entity_id", entity_id},
                                           {"attempt", attempt},
                                           {"max_attempts", kParseAttempts},
                                           {"error", last}});
    if (attempt < kParseAttempts) {
      // If the context ends during the wait, its error is returned as it is and not as a malformed
      // answer.
      if (base::Error err = sleeper(ctx, wait)) return err;
      wait *= 2;
    }
  }
  return NewBotError(kCodeMalformed, base::Sprintf("failed to parse %s LLM response after %d retries: %v",
                                                   delegate.GetEntityLabel(), kParseAttempts, last));
}

base::Result<std::shared_ptr<AnalysisAnswer>> BaseAnalyzer::ValidateWithRetry(
    const base::Context& ctx, AnalyzerDelegate& delegate, const std::string& entity_id, const std::string& entity_name,
    const std::string& answer, const std::string& user_prompt, const std::string& system_prompt) const {
  // Holds the text under check: first the caller's answer, then the repaired one.
  std::string current = answer;
  std::string error_text;
  for (int attempt = 1; attempt <= kValidationAttempts; ++attempt) {
    base::Result<std::shared_ptr<AnalysisAnswer>> parsed = delegate.ParseResponse(entity_id, entity_name, current);
    // An answer that does not decode ends the method without a repair. This applies to the
    // repaired answer too, whose decode failure is returned instead of the earlier validation
    // error.
    if (!parsed.ok()) return base::Errorf("ValidateWithRetry: %w", parsed.error());
    std::shared_ptr<const ValidationResult> result = delegate.ValidateResponse(current);
    // A delegate may return null to say that it has no check, which counts as valid. So wherever
    // valid is false, result is not null and can be used below without a test.
    bool valid = !result || result->IsValid();
    std::vector<ValidationIssue> issues = result ? result->Issues() : std::vector<ValidationIssue>{};
    if (verbose && verbose->on_validation) {
      ValidationEvent ev;
      ev.entity_type = delegate.GetSystemPromptEntity();
      ev.entity_id = entity_id;
      ev.attempt = attempt;
      ev.valid = valid;
      ev.issues = issues;
      // The event goes out before the repair is requested, so this flag says that a repair
      // follows, not that it worked.
      ev.repair_attempted = !valid && attempt == 1;
      verbose->on_validation(ev);
    }
    if (valid) {
      // The stamp is put only on an accepted answer, just before it is returned.
      stampProvenance(ctx, parsed->get(), delegate.GetPromptKey());
      return parsed;
    }
    error_text = result->ErrorString();
    log()->Warn("llm validation retry failed", {{"entity", delegate.GetEntityLabel()},
                                                {"entity_id", entity_id},
                                                {"attempt", attempt},
                                                {"max_attempts", kValidationAttempts},
                                                {"error", error_text}});
    // Only the first failed check leads to a repair. A second failure falls out of the loop to the
    // error at the end.
    if (attempt == 1) {
      RepairResult repair =
          requestRepair(ctx, delegate, entity_id, entity_name, user_prompt, system_prompt, error_text, issues, 1);
      // A schema that cannot be loaded ends the method, while a failed call is only logged.
      if (repair.load_error) return repair.load_error;
      if (repair.call_error) {
        log()->Warn("failed to call llm during validation retry",
                    {{"attempt", 1}, {"max_attempts", kValidationAttempts}, {"error", repair.call_error}});
        // The text is unchanged here, so the second pass checks the same answer again and reports
        // that check's error text if it fails.
        continue;
      }
      // The wait comes after the repaired answer has arrived and before it is checked. If the
      // context ends meanwhile, that answer is discarded.
      if (base::Error err = sleeper(ctx, std::chrono::milliseconds(1000))) return err;
      current = std::move(repair.answer);
    }
  }
  return NewBotError(kCodeMalformed, base::Sprintf("%s analysis validation failed after %d attempts: %s",
                                                   delegate.GetEntityLabel(), kValidationAttempts, error_text));
}

// Reports its two kinds of failure in separate fields because the caller treats them differently.
// At most one of load_error, call_error and answer is filled.
RepairResult BaseAnalyzer::requestRepair(const base::Context& ctx, AnalyzerDelegate& delegate,
                                         const std::string& entity_id, const std::string& entity_name,
                                         const std::string& user_prompt, const std::string& system_prompt,
                                         const std::string& error_text, const std::vector<ValidationIssue>& issues,
                                         int attempt) const {
  RepairResult out;
  const std::string label = delegate.GetEntityLabel();
  base::Result<std::string> schema = prompt_registry
                                         ? prompt_registry->LoadSchemaJSON(ctx, delegate.GetSystemPromptEntity())
                                         : base::Result<std::string>(base::Error::New("no prompt registry"));
  if (!schema.ok()) {
    out.load_error = NewBotErrorWithCause(
        kCodeGeneral, base::Sprintf("failed to load %s response schema during repair", label), schema.error());
    return out;
  }
  PromptRender render;
  render.prompt_id = delegate.GetPromptKey();
  render.system_prompt = system_prompt;
  // The original user prompt stays in front, so the model sees the whole task again with the
  // complaint after it. The rejected answer itself is not included.
  render.user_prompt = user_prompt + "\n\n" + buildRepairInstruction(label, issues, error_text);
  render.schema = std::move(*schema);
  // The attempt number passed in goes into the events, so the repair call carries number 1. Its
  // prompt version is left empty, as nothing is looked up again.
  base::Result<std::string> answer =
      callAndObserve(ctx, delegate.GetSystemPromptEntity(), entity_id, entity_name, render, attempt);
  if (!answer.ok()) {
    out.call_error = answer.error();
  } else {
    out.answer = std::move(*answer);
  }
  return out;
}

void BaseAnalyzer::stampProvenance(const base::Context& ctx, AnalysisAnswer* answer,
                                   const std::string& prompt_key) const {
  // The cast gives null if the registry is missing or is not an ArtifactCatalog, and that null is
  // passed on. The model stamp is made separately, from the provider.
  StampProvenance(ctx, dynamic_cast<ArtifactCatalog*>(prompt_registry.get()), answer, prompt_key);
  StampModelProvenance(answer, provider.get());
}

bool isMissingFieldMessage(std::string_view message) {
  // The message is lowered first, so "Is Required" matches as well. Any one phrase anywhere in the
  // message is enough.
  std::string m = lower(message);
  for (const char* phrase : {"required field is missing", "missing required", "is missing", "is required"}) {
    if (m.find(phrase) != std::string::npos) return true;
  }
  return false;
}

// Appends to both lists without clearing them, and neither pointer may be null. For example, field
// "title" with "is required" adds "title" to missing, while "tone" with "must be a string" adds
// "tone (must be a string)" to invalid.
void partitionValidationIssues(const std::vector<ValidationIssue>& issues, std::vector<std::string>* missing,
                               std::vector<std::string>* invalid) {
  for (const ValidationIssue& issue : issues) {
    std::string field = trimmed(issue.field);
    std::string message = trimmed(issue.message);
    if (field.empty() && message.empty()) continue;
    // A missing entry needs a field name to list. A message such as "a value is missing" without a
    // field therefore goes to the invalid list as plain text.
    if (!field.empty() && isMissingFieldMessage(message)) {
      missing->push_back(field);
    } else if (!field.empty() && !message.empty()) {
      invalid->push_back(field + " (" + message + ")");
    } else if (!field.empty()) {
      invalid->push_back(field);
    } else {
      invalid->push_back(message);
    }
  }
}

std::string buildRepairInstruction(std::string_view label, const std::vector<ValidationIssue>& issues,
                                   std::string_view error_text) {
  std::vector<std::string> missing, invalid;
  partitionValidationIssues(issues, &missing, &invalid);
  std::string out =
      "[RETRY INSTRUCTION] Your previous " + lower(trimmed(label)) + " response did not satisfy the required schema.";
  // Missing fields are joined on one line, as "title, tone.", while invalid entries get a line
  // each because they carry their messages.
  if (!missing.empty()) {
    out += "\nMissing required fields, which must be present: ";
    for (size_t i = 0; i < missing.size(); ++i) out += (i > 0 ? ", " : "") + missing[i];
    out += ".";
  }
  if (!invalid.empty()) {
    out += "\nPresent but invalid, which must be corrected:";
    for (const std::string& entry : invalid) out += "\n  - " + entry;
  }
  // If no issue gave usable text, the overall error text is used, so the model is still told
  // something about the failure.
  if (missing.empty() && invalid.empty()) out += "\nValidation reported: " + trimmed(error_text);
  out += "\nReturn the complete object with every required field, matching the schema exactly.";
  return out;
}

}  // namespace tools::bot::analyzers
