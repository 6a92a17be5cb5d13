// The project premise: a one-sentence logline and a two-paragraph synopsis
// written by a model from the whole first pass (the coverage synthesis
// input) and kept in the package's info document under "premise", with
// source "llm", confidence "medium" and the model's name. A premise whose
// logline is not blank is left alone unless forced. The info document is
// read again just before the write, so a change made to it during the model
// call survives. One call at a time on the caller's thread.
//
//   premise::PromptSynthesizer s = premise::NewPromptSynthesizer(client, key, model, system, templ, schema);
//   base::Result<tolq::Premise> p = premise::Generate(ctx, "film.tolq", &s, s.Model(), false);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PREMISE_PREMISE_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PREMISE_PREMISE_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/story/info.h"
#include "zarnu-tools/code/src/bot/coverage/input.h"
#include "zarnu-tools/code/src/bot/coverage/synthesis.h"
#include "zarnu-tools/code/src/llm/llm.h"

namespace tools::bot::premise {

// The model's answer.
struct Result {
  std::string Logline;   // "logline"
  std::string Synopsis;  // "synopsis"
  static const jsonx::RecordDesc& JsonFields();
};

// What Generate calls.
class Synthesizer {
 public:
  virtual ~Synthesizer() = default;
  virtual base::Result<Result> Synthesize(const base::Context& ctx, const coverage::SynthesisInput& input) const = 0;
};

class PromptSynthesizer;
// Changes a synthesizer after its defaults; none is defined.
using PromptSynthesizerOption = std::function<void(PromptSynthesizer&)>;

class PromptSynthesizer final : public Synthesizer {
 public:
  // An absent synthesizer: Synthesize fails with "nil PromptSynthesizer".
  PromptSynthesizer() = default;
  // Renders once ("premise: render prompt: %w") and asks up to three
  // times: "premise synthesize: %w" for a failed call,
  // "premise synthesize: after %d attempts: %w" with the last decode error.
  base::Result<Result> Synthesize(const base::Context& ctx, const coverage::SynthesisInput& input) const override;
  // The bound model name; empty for an absent synthesizer.
  std::string Model() const { return binding.Model(); }

 private:
  friend PromptSynthesizer NewPromptSynthesizer(std::shared_ptr<const llm::Client>, std::string, std::string,
                                                std::string, std::string, std::string,
                                                const std::vector<PromptSynthesizerOption>&);
  coverage::PromptBinding binding;
};

// A synthesizer bound to one client and model, retry limit 2, then options.
PromptSynthesizer NewPromptSynthesizer(std::shared_ptr<const llm::Client> client, std::string api_key,
                                       std::string model, std::string system_prompt, std::string user_template,
                                       std::string schema, const std::vector<PromptSynthesizerOption>& options = {});

// The answer decoded leniently with both fields trimmed: "decode premise:
// %w", "premise missing required fields: %s".
base::Result<Result> Decode(std::string_view answer);

// The premise now stored in the package. Without force a stored premise
// with a non-blank logline is returned untouched, also one written during
// the model call. Errors: "premise: no synthesizer configured", "premise:
// load info.json: %w", "premise: %w" (grounding), "premise: synthesize: %w",
// "premise: write info.json: %w".
base::Result<tolq::Premise> Generate(const base::Context& ctx, const std::string& package,
                                     const Synthesizer* synthesizer, const std::string& model, bool force);

}  // namespace tools::bot::premise

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PREMISE_PREMISE_H_
