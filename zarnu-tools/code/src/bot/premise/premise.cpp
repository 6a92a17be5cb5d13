/*
 * Has a model write a project's logline and synopsis and stores them in the package's info
 * document. Generate loads the document, builds the grounding, asks a Synthesizer and writes the
 * outcome back. PromptSynthesizer is the implementation that renders a prompt and passes each
 * answer through Decode, whose errors lead to another attempt. The document on disk is the shared
 * state, which is why it is loaded both before and after the model call.
 */
#include "zarnu-tools/code/src/bot/premise/premise.h"

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/coverage/synthesis.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::bot::premise {

// Built on first use and kept for the life of the process, so the returned reference stays valid.
const jsonx::RecordDesc& Result::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("logline", &Result::Logline),
      jsonx::Field("synopsis", &Result::Synopsis),
  });
  return *d;
}

namespace {

// Only the logline decides: a premise with a synopsis but a blank logline counts as not yet
// written.
bool hasLogline(const tolq::Info& info) {
  return info.premise && !base::TrimWhiteSpace(info.premise->logline.value).empty();
}

}  // namespace

PromptSynthesizer NewPromptSynthesizer(std::shared_ptr<const llm::Client> client, std::string api_key,
                                       std::string model, std::string system_prompt, std::string user_template,
                                       std::string schema, const std::vector<PromptSynthesizerOption>& options) {
  PromptSynthesizer s;
  s.binding = coverage::BindPrompt(std::move(client), std::move(api_key), std::move(model), std::move(system_prompt),
                                   std::move(user_template), std::move(schema));
  // Options run last so that they can override what the binding has set, in the order given.
  for (const PromptSynthesizerOption& o : options) o(s);
  return s;
}

base::Result<Result> Decode(std::string_view answer) {
  Result r;
  if (base::Error err = jsonx::Unmarshal(answer, &r, jsonx::Lenient())) return base::Errorf("decode premise: %w", err);
  // Trimming comes before the check for missing fields, so a value of blanks is reported as
  // missing.
  r.Logline = std::string(base::TrimWhiteSpace(r.Logline));
  r.Synopsis = std::string(base::TrimWhiteSpace(r.Synopsis));
  // Collects both names before failing, so "{}" reports "logline, synopsis" in one message.
  std::vector<std::string> missing;
  if (r.Logline.empty()) missing.push_back("logline");
  if (r.Synopsis.empty()) missing.push_back("synopsis");
  if (!missing.empty()) return base::Errorf("premise missing required fields: %s", base::Join(missing, ", "));
  return r;
}

base::Result<Result> PromptSynthesizer::Synthesize(const base::Context& ctx,
                                                   const coverage::SynthesisInput& input) const {
  if (!binding.client) return base::Error::New("nil PromptSynthesizer");
  base::Result<std::string> prompt = coverage::RenderCoveragePrompt(binding.userTemplate, input);
  if (!prompt.ok()) return base::Errorf("premise: render prompt: %w", prompt.error());
  Result result;
  // Returning the decode error tells Ask that the answer is unusable and may be asked for again.
  // The result is assigned only from an answer that decoded, so a failed attempt leaves nothing
  // behind in it.
  base::Error err = binding.Ask(ctx, *prompt, "premise synthesize", [&](std::string_view answer) {
    base::Result<Result> decoded = Decode(answer);
    if (!decoded.ok()) return decoded.error();
    result = std::move(*decoded);
    return base::Error();
  });
  if (err) return err;
  return result;
}

base::Result<tolq::Premise> Generate(const base::Context& ctx, const std::string& package,
                                     const Synthesizer* synthesizer, const std::string& model, bool force) {
  if (synthesizer == nullptr) return base::Error::New("premise: no synthesizer configured");
  base::Result<tolq::Info> info = tolqpkg::LoadInfo(package);
  if (!info.ok()) return base::Errorf("premise: load info.json: %w", info.error());
  // Checked before the grounding is built, so a premise that is kept costs no model call.
  if (!force && hasLogline(*info)) return *info->premise;
  base::Result<coverage::SynthesisInput> grounding = coverage::BuildProjectGrounding(ctx, package);
  if (!grounding.ok()) return base::Errorf("premise: %w", grounding.error());
  base::Result<Result> result = synthesizer->Synthesize(ctx, *grounding);
  if (!result.ok()) return base::Errorf("premise: synthesize: %w", result.error());
  tolq::Premise premise;
  // The model argument is recorded as the origin of the text; it is not compared with the model
  // the synthesizer really uses, so callers should pass matching names.
  premise.logline = coverage::Narrative(result->Logline, model);
  premise.synopsis = coverage::Narrative(result->Synopsis, model);
  // The model call may take minutes, and the daemon's dashboard writes the
  // info document too: read it again so that only the premise changes.
  base::Result<tolq::Info> fresh = tolqpkg::LoadInfo(package);
  if (!fresh.ok()) return base::Errorf("premise: load info.json: %w", fresh.error());
  // The same test on the fresh copy: a logline stored during the call wins over the generated one,
  // which is dropped.
  if (!force && hasLogline(*fresh)) return *fresh->premise;
  // Set on the fresh copy, not on info; writing info back would undo changes made to other fields
  // during the call.
  fresh->premise = premise;
  if (base::Error err = tolqpkg::WriteInfo(package, *fresh)) return base::Errorf("premise: write info.json: %w", err);
  return premise;
}

}  // namespace tools::bot::premise
