/*
 * Turns call events into log text and bundles three callbacks that write it. The line builders
 * depend on the event alone, while the callbacks choose the level, add prompt or response bodies
 * and feed the statistics. The callbacks hold the logger and the statistics by shared pointer, so
 * both live as long as the sink does.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/verbosesink.h"

#include "base/format.h"

namespace tools::botcmd::commands {

std::string callStartLine(const analyzers::CallStartEvent& e) {
  return base::Sprintf("-> %s %s call start (attempt %d): prompt %s@%s, system=%dB user=%dB schema=%dB", e.entity_type,
                       e.entity_id, e.attempt, e.prompt_id, e.prompt_version, e.system_prompt_bytes,
                       e.user_prompt_bytes, e.schema_bytes);
}

std::string callEndLine(const analyzers::CallEndEvent& e) {
  // A failed call gets the short form: sizes, tokens and cost are left out even when the event
  // carries them.
  if (e.err) {
    return base::Sprintf("<- %s %s call end (attempt %d): FAILED after %s: %v", e.entity_type, e.entity_id, e.attempt,
                         roundedMillis(e.duration), e.err);
  }
  return base::Sprintf(
      "<- %s %s call end (attempt %d): %dB response in %s, finish_reason=%q, tokens=%d+%d, reasoning_tokens=%d, "
      "served_by=%q, cost=%s",
      e.entity_type, e.entity_id, e.attempt, e.response_bytes, roundedMillis(e.duration), e.finish_reason,
      e.usage.prompt_tokens, e.usage.completion_tokens, e.usage.ReasoningTokens(), e.served_by, costText(e.usage.cost));
}

std::string validationLine(const analyzers::ValidationEvent& e) {
  // The repair flag and the issue count appear only for an invalid result; the issues themselves
  // are not printed.
  if (e.valid) return base::Sprintf("   %s %s validation (attempt %d): valid", e.entity_type, e.entity_id, e.attempt);
  return base::Sprintf("   %s %s validation (attempt %d): invalid, %d issue(s), repair=%v", e.entity_type, e.entity_id,
                       e.attempt, e.issues.size(), e.repair_attempted);
}

std::shared_ptr<analyzers::VerboseSink> buildVerboseSink(std::shared_ptr<logging::Logger> logger,
                                                         std::shared_ptr<runStats> stats) {
  auto sink = std::make_shared<analyzers::VerboseSink>();
  sink->on_call_start = [logger](const analyzers::CallStartEvent& e) {
    logger->Debug(callStartLine(e));
    // Without a rendered prompt only the start line is written.
    if (!e.full_prompt) return;
    logger->Debug("   system prompt:\n" + e.full_prompt->system_prompt);
    logger->Debug("   user prompt:\n" + e.full_prompt->user_prompt);
    if (!e.full_prompt->schema.empty()) logger->Debug("   schema:\n" + e.full_prompt->schema);
  };
  sink->on_call_end = [logger, stats](const analyzers::CallEndEvent& e) {
    if (e.err) {
      // Error level keeps failures visible where the level setting hides info lines.
      logger->Error(callEndLine(e));
    } else {
      logger->Info(callEndLine(e));
    }
    if (e.response_body && !e.response_body->empty()) logger->Debug("   response body:\n" + *e.response_body);
    // Runs for failed calls as well, so tokens they report still enter the totals.
    if (stats) stats->recordCall(e.usage.prompt_tokens, e.usage.completion_tokens, e.finish_reason);
  };
  sink->on_validation = [logger](const analyzers::ValidationEvent& e) { logger->Debug(validationLine(e)); };
  return sink;
}

}  // namespace tools::botcmd::commands
