#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/premise.h"

#include "base/flags.h"
#include "base/format.h"
#include "base/fsys.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/prompts/jobs.h"

namespace tools::botcmd::commands {

namespace {

namespace errors = tools::bot::errors;
namespace premise = tools::bot::premise;

}  // namespace

const firstPassGate& premiseGate() {
  static const auto* gate = new firstPassGate{
      "Writing a premise",
      "A premise describes the whole story. Deriving one now would describe a\n"
      "  screenplay that is missing its second half, and read exactly like one\n"
      "  that is not.",
      "The premise", "written"};
  return *gate;
}

base::Result<packagePrompt> premisePromptFor(const base::Context& ctx, const CommandContext* cc) {
  std::shared_ptr<const Dependencies> deps = cc && cc->Deps ? cc->Deps : std::make_shared<const Dependencies>();
  base::Result<std::shared_ptr<tools::bot::PromptRegistry>> registry = deps->MustOpenRegistry();
  if (!registry.ok()) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "prompt registry unavailable", registry.error());
  }
  base::Result<tools::bot::Prompt> prompt =
      (*registry)->GetPrompt(ctx, tools::bot::prompts::PromptFor("project-premise"), "");
  if (!prompt.ok()) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to load premise prompt", prompt.error());
  }
  packagePrompt out;
  out.templ = prompt->templ;
  if (base::Result<std::string> system = (*registry)->GetSystemPrompt(ctx, "premise", ""); system.ok()) {
    out.system = *system;
  }
  if (base::Result<std::string> schema = (*registry)->LoadSchemaJSON(ctx, "premise"); schema.ok()) {
    out.schema = *schema;
  }
  return out;
}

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
  out.model = m->model;
  out.close = m->close;
  return out;
}

base::Error PremiseCommand::Execute(const base::Context& ctx, const CommandOptions& /*options*/) {
  bool json = false, force = false, allow_incomplete = false;
  std::string provider, model, api_key;
  base::FlagSet fs("premise");
  fs.Bool("json", &json, false, "Write the premise JSON to stdout as well as info.json");
  fs.Bool("force", &force, false, "Regenerate over a premise that is already present");
  fs.Bool("allow-incomplete", &allow_incomplete, false,
          "Generate even though upstream first-pass analysis is incomplete");
  fs.String("provider", &provider, "", "LLM provider (ollama, openai, anthropic, mock)");
  fs.String("model", &model, "", "Model name");
  fs.String("api-key", &api_key, "", "API key");
  if (base::Error err = fs.Parse(args_)) {
    return errors::NewBotError(errors::kCodeGeneral, "failed to parse flags: " + err.message());
  }
  if (fs.Args().empty()) return errors::NewBotError(errors::kCodeGeneral, "tolq path required");
  if (provider.empty()) {
    return errors::NewBotError(errors::kCodeGeneral,
                               "--provider required: a premise is synthesized, and there is no deterministic fallback");
  }
  const std::string package = fs.Args().front();
  const std::string story_path = tolq::StoryPath(package);
  if (base::Result<struct stat> st = base::Fs().Stat(story_path); !st.ok()) {
    return errors::NewBotError(errors::kCodeGeneral,
                               "screenplay.json not found at " + story_path + ": " + st.error().message());
  }
  std::shared_ptr<logging::Writer> err_out = cc_.ErrWriter ? cc_.ErrWriter : logging::Stderr();
  if (base::Error err = requireFirstPassReady(ctx, &cc_, package, allow_incomplete, premiseGate(), *err_out)) {
    return err;
  }
  base::Result<openedPremiseSynthesizer> synth = openSynthesizer(ctx, provider, api_key, model);
  if (!synth.ok()) return synth.error();
  struct closer {
    const providerCloser& close;
    ~closer() {
      if (close) close();
    }
  } close_on_exit{synth->close};
  base::Result<tolq::Premise> got = premise::Generate(ctx, package, synth->synthesizer.get(), synth->model, force);
  if (!got.ok()) return base::Errorf("premise: %w", got.error());
  if (json) {
    base::Result<std::string> text = jsonx::MarshalIndent(*got, "  ");
    if (!text.ok()) return base::Errorf("premise: write json: %w", text.error());
    std::shared_ptr<logging::Writer> out = cc_.Writer ? cc_.Writer : processStdout();
    if (base::Error err = out->Write(*text + "\n")) return base::Errorf("premise: write json: %w", err);
    return {};
  }
  (void)err_out->Write(base::Sprintf("Premise written to info.json: %s\n", got->logline.value));
  return {};
}

}  // namespace tools::botcmd::commands
