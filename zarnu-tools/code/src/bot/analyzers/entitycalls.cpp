/*
 * Carries one record call from prompt to labelled answer, or gathers the prompts of several calls
 * without asking for answers. askRecordCall takes its own analyzer from baseFor, then either stops
 * at the rendered prompt or goes on through the model call, validation and labelling, returning at
 * the first error. renderSections uses the caller's analyzer as it is.
 */
#include "zarnu-tools/code/src/bot/analyzers/entitycalls.h"

#include "base/strings.h"
#include "zarnu-tools/code/src/bot/analyzers/scenerefs.h"
#include "zarnu-tools/code/src/bot/stage1/sampling.h"

namespace tools::bot::analyzers {

BaseAnalyzer baseFor(const BaseAnalyzer& base, const std::string& part, int64_t ties_reasoning) {
  BaseAnalyzer copy = base;
  copy.provider = stage1::WithDeterministicSampling(base.provider);
  // The tuner is sought on base.provider, not on the provider just wrapped, so the reasoning
  // setting replaces the deterministic one instead of stacking on it. A budget of 0, or a provider
  // that is no SamplingTuner, keeps the deterministic one.
  if (part == "ties" && ties_reasoning > 0) {
    if (auto* tuner = dynamic_cast<providers::SamplingTuner*>(base.provider.get())) {
      copy.provider = tuner->WithSampling(providers::Reasoning{true, ties_reasoning}, 0.0);
    }
  }
  return copy;
}

base::Result<entityAnswer> askRecordCall(const BaseAnalyzer& base, int64_t ties_reasoning, const base::Context& ctx,
                                         recordCall& call, const std::string& entity_id,
                                         const std::string& entity_name, bool render_only) {
  BaseAnalyzer b = baseFor(base, call.part, ties_reasoning);
  entityAnswer out;
  if (render_only) {
    PromptRender render;
    if (base::Error err = b.RenderPromptFor(ctx, call, entity_id, &render)) return err;
    out.system_prompt = render.system_prompt;
    out.user_prompt = render.user_prompt;
    return out;
  }
  base::Result<CallResult> raw = b.CallLLMWithRetry(ctx, call, entity_id, entity_name);
  if (!raw.ok()) return raw.error();
  base::Result<std::shared_ptr<AnalysisAnswer>> parsed =
      b.ValidateWithRetry(ctx, call, entity_id, entity_name, raw->answer, raw->user_prompt, raw->system_prompt);
  if (!parsed.ok()) return parsed.error();
  auto* answer = dynamic_cast<RecordAnswer*>(parsed->get());
  if (answer == nullptr) return base::Error::New("the record call's answer is not a decoded record answer");
  // The scene references are cut in a copy, because the decoded answer is held through a shared
  // pointer and must not change under another holder.
  tolq::JsonValue value = answer->value;
  if (base::Error err = labelSceneRefs(&value, &out.json)) return err;
  out.system_prompt = raw->system_prompt;
  out.user_prompt = raw->user_prompt;
  out.answer = std::move(value);
  return out;
}

base::Error renderSections(const BaseAnalyzer& base, const base::Context& ctx, std::vector<recordCall>& calls,
                           const std::string& entity_id, PromptRender* render) {
  *render = PromptRender{};
  PromptRender first;
  std::vector<std::string> sections;
  for (size_t i = 0; i < calls.size(); ++i) {
    PromptRender one;
    if (base::Error err = base.RenderPromptFor(ctx, calls[i], entity_id, &one)) return err;
    sections.push_back("===== " + calls[i].GetPromptKey() + " =====\n" + one.user_prompt);
    // This move must come after the section is built, which still reads one.user_prompt. The first
    // render lends its other fields to the result, and *render is assigned only after the loop, so
    // a later failure leaves it empty.
    if (i == 0) first = std::move(one);
  }
  first.user_prompt = base::Join(sections, "\n\n");
  *render = std::move(first);
  return base::Error();
}

}  // namespace tools::bot::analyzers
