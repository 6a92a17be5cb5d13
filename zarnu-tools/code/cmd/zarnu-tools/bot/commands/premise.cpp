/*
 * Turns a package into a premise in stages that each return on failure: flags, story file,
 * first-pass gate, model, generation, output. The cheap checks come first, so a run refused by one
 * of them never opens a provider. premisePromptFor is passed as a function to openPackageModel,
 * whose result openSynthesizer repacks as a synthesizer, a model name and a close function.
 * Execute ties that close function to its own scope before it generates anything.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/premise.h"

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/prompts/jobs.h"

namespace tools::botcmd::commands {

namespace {

namespace errors = tools::bot::errors;
namespace premise = tools::bot::premise;

}  // namespace

// The gate is built on the first call and never deleted, so the returned reference stays valid
// even while static objects are being destroyed at exit.
const firstPassGate& premiseGate() {
  static const auto* gate =
      new firstPassGate{"Writing a premise",
                        "A premise describes the whole story. Deriving one now would describe a\n"
                        "  screenplay that is missing its second half, and read exactly like one\n"
                        "  that is not.",
                        "The premise", "written"};
  return *gate;
}

base::Result<packagePrompt> premisePromptFor(const base::Context& ctx, const CommandContext* cc) {
  // A null context or one without a dependency table falls back to a default table, so the
  // registry can be asked for either way.
  std::shared_ptr<const Dependencies> deps = cc && cc->Deps ? cc->Deps : std::make_shared<const Dependencies>();
  base::Result<std::shared_ptr<tools::bot::PromptRegistry>> registry = deps->MustOpenRegistry();
  if (!registry.ok()) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "prompt registry unavailable", registry.error());
  }
  // The template is required: without it the function returns an error, unlike the two texts
  // loaded after it.
  base::Result<tools::bot::Prompt> prompt =
      (*registry)->GetPrompt(ctx, tools::bot::prompts::PromptFor("project-premise"), "");
  if (!prompt.ok()) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to load premise prompt", prompt.error());
  }
  packagePrompt out;
  out.templ = prompt->templ;
  // The system prompt and the schema are optional. A failed load leaves the field as an empty
  // string and the error is dropped, so the caller cannot tell a missing text from an empty one.
  if (base::Result<std::string> system = (*registry)->GetSystemPrompt(ctx, "premise", ""); system.ok()) {
    out.system = *system;
  }
  if (base::Result<std::string> schema = (*registry)->LoadSchemaJSON(ctx, "premise"); schema.ok()) {
    out.schema = *schema;
  }
  return out;
}

// The close function is handed on, not called here, so whoever receives the result must run it
// once the synthesizer is done.
base::Result<openedPremiseSynthesizer> PremiseCommand::openSynthesizer(const base::Context& ctx,
                                                                       const std::string& provider,
                                                                       const std::string& api_key,
                                                                       const std::string& model) const {
  base::Result<openedPackageModel> m =
      openPackageModel(ctx, &cc_, provider, api_key, model, premisePromptFor, "premise");
  if (!m.ok()) return m.error();
  openedPremiseSynthesizer out;
  out.synthesizer = std::make_shared<premise::PromptSynthesizer>(premise::NewPromptSynthesizer(
      m->client, m->api_key, m->model, m->prompt.system, m->prompt.templ, m->prompt.schema));
  // The name comes from the opened model and not from the argument, and Execute passes this one on
  // to Generate.
  out.model = m->model;
  out.close = m->close;
  return out;
}

base::Error PremiseCommand::Execute(const base::Context& ctx, const CommandOptions& /*options*/) {
  base::Result<packageFlags> flags = parsePackageFlags(
      "premise", args_,
      {"Write the premise JSON to stdout as well as info.json", "Regenerate over a premise that is already present",
       "Generate even though upstream first-pass analysis is incomplete",
       "LLM provider (ollama, openai, anthropic, mock)"});
  if (!flags.ok()) return flags.error();
  if (flags->positionals.empty()) return errors::NewBotError(errors::kCodeGeneral, "tolq path required");
  // Refused here, before the package is looked at, so a missing provider is reported even when the
  // path is wrong as well.
  if (flags->provider.empty()) {
    return errors::NewBotError(errors::kCodeGeneral,
                               "--provider required: a premise is synthesized, and there is no deterministic fallback");
  }
  const std::string package = flags->positionals.front();
  if (base::Error err = requireStoryFile(package, "screenplay.json not found at ")) return err;
  std::shared_ptr<logging::Writer> err_out = cc_.ErrWriter ? cc_.ErrWriter : logging::Stderr();
  // The gate writes to the error stream, which keeps its text out of the JSON on standard output.
  // It must pass before the provider is opened.
  if (base::Error err = requireFirstPassReady(ctx, &cc_, package, flags->allow_incomplete, premiseGate(), *err_out)) {
    return err;
  }
  base::Result<openedPremiseSynthesizer> synth = openSynthesizer(ctx, flags->provider, flags->api_key, flags->model);
  if (!synth.ok()) return synth.error();
  // Declared after synth and so destroyed before it, on each return below, including a failed
  // generation.
  closeOnExit close_provider{synth->close};
  base::Result<tolq::Premise> got =
      premise::Generate(ctx, package, synth->synthesizer.get(), synth->model, flags->force);
  if (!got.ok()) return base::Errorf("premise: %w", got.error());
  // With the JSON flag the premise goes to the output writer and the command ends there, without
  // the status line. A failed write is an error here, whereas the result of writing the status
  // line is ignored.
  if (flags->json) {
    std::shared_ptr<logging::Writer> out = cc_.Writer ? cc_.Writer : processStdout();
    if (base::Error err = writePretty(*out, *got)) return base::Errorf("premise: write json: %w", err);
    return {};
  }
  (void)err_out->Write(base::Sprintf("Premise written to info.json: %s\n", got->logline.value));
  return {};
}

}  // namespace tools::botcmd::commands
