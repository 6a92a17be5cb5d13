/*
 * Runs the coverage-report command and holds the helpers it is built from. Execute parses the
 * flags, checks that the story file exists and the first pass is ready, opens a model only if a
 * provider was named, assembles the report, and prints JSON or a one-line summary. The cheap
 * checks come first, so a wrong path or missing analysis is reported before a provider is opened.
 * The gate, prompt loader and error prefix are parameters, so the helpers themselves are not tied
 * to coverage.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/coveragereport.h"

#include "base/fileio.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/strings.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/paths.h"
#include "tolqprotocol/story/story_graph.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/readiness.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/staleness.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/coverage/assemble.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/prompts/jobs.h"

namespace tools::botcmd::commands {

namespace {

namespace errors = tools::bot::errors;
namespace coverage = tools::bot::coverage;

// Replaces a missing context or table with an empty one, so callers can use the guards without
// null checks and get their errors or fallbacks.
std::shared_ptr<const Dependencies> contextDeps(const CommandContext* cc) {
  return cc && cc->Deps ? cc->Deps : std::make_shared<const Dependencies>();
}

}  // namespace

// The wording used when the first pass is incomplete. The action opens the warning of a run that
// goes on; the reason, subject and verb go into the error of a run that is refused. Built once and
// kept for the life of the process.
const firstPassGate& coverageGate() {
  static const auto* gate =
      new firstPassGate{"Assembling coverage",
                        "Coverage summarises the whole first pass. Assembling now would report\n"
                        "  confidently over analyses that are missing or describe a story that changed.",
                        "Coverage", "assembled"};
  return *gate;
}

// Has three outcomes. A ready first pass returns quietly; an incomplete one is an error unless
// allow_incomplete is set, which turns it into a warning listing the problems; and a check that
// cannot be carried out only warns, whatever the flag says. A caller must therefore not take an
// empty error as proof that the analysis is complete.
base::Error requireFirstPassReady(const base::Context& ctx, const CommandContext* cc, const std::string& package,
                                  bool allow_incomplete, const firstPassGate& gate, logging::Writer& err) {
  tools::bot::AnalysisStore store{package};
  // Passes the scene prompt as it is now, so that readiness is judged against the current prompt
  // and not just by which files exist.
  base::Result<Readiness> readiness = checkFirstPass(ctx, package, currentScenePrompt(ctx, cc), store);
  if (!readiness.ok()) {
    (void)err.Write(base::Sprintf("⚠ Could not check whether upstream analysis is complete: %v\n", readiness.error()));
    return {};
  }
  if (readiness->Ready()) return {};
  if (!allow_incomplete) return notReadyError(*readiness, package, gate.reason, gate.subject, gate.verb);
  (void)err.Write(base::Sprintf("⚠ %s over incomplete analysis (--allow-incomplete): %s\n", gate.action,
                                base::Join(readiness->Problems(), ", ")));
  return {};
}

// Loads the three prompt parts with different strictness. Without a registry or a template there
// is nothing to send, so either failure is returned with its cause.
base::Result<packagePrompt> coveragePromptFor(const base::Context& ctx, const CommandContext* cc) {
  base::Result<std::shared_ptr<tools::bot::PromptRegistry>> registry = contextDeps(cc)->MustOpenRegistry();
  if (!registry.ok()) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "prompt registry unavailable", registry.error());
  }
  base::Result<tools::bot::Prompt> prompt =
      (*registry)->GetPrompt(ctx, tools::bot::prompts::PromptFor("coverage-report"), "");
  if (!prompt.ok()) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to load coverage prompt", prompt.error());
  }
  packagePrompt out;
  out.templ = prompt->templ;
  // The system prompt and, below it, the schema are optional: if one cannot be loaded its field
  // stays empty and the command goes on.
  if (base::Result<std::string> system = (*registry)->GetSystemPrompt(ctx, "coverage", ""); system.ok()) {
    out.system = *system;
  }
  if (base::Result<std::string> schema = (*registry)->LoadSchemaJSON(ctx, "coverage"); schema.ok()) {
    out.schema = *schema;
  }
  return out;
}

// Serves only the closing summary line, so an unreadable or unparsable story gives an empty title
// instead of failing a run whose report is already made.
std::string loadTitle(const std::string& path) {
  base::Result<std::string> bytes = base::ReadFile(path);
  if (!bytes.ok()) return "";
  base::Result<tolq::StoryGraph> story = tolq::ParseStoryJSON(*bytes);
  if (!story.ok()) return "";
  return story->story.title;
}

// Parses the flags the package commands share. The help texts come from the caller, because the
// same flag can mean something slightly different to each command; model and api-key read the same
// everywhere.
base::Result<packageFlags> parsePackageFlags(const std::string& name, const std::vector<std::string>& args,
                                             const packageFlagHelp& help) {
  packageFlags f;
  base::FlagSet fs(name);
  fs.Bool("json", &f.json, false, help.json);
  fs.Bool("force", &f.force, false, help.force);
  fs.Bool("allow-incomplete", &f.allow_incomplete, false, help.allow_incomplete);
  fs.String("provider", &f.provider, "", help.provider);
  fs.String("model", &f.model, "", "Model name");
  fs.String("api-key", &f.api_key, "", "API key");
  if (base::Error err = fs.Parse(args)) {
    // Keeps only the parser's text, not its error as a cause.
    return errors::NewBotError(errors::kCodeGeneral, "failed to parse flags: " + err.message());
  }
  f.positionals = fs.Args();
  return f;
}

// Tests only that the path can be examined; the content is not read. Any Stat failure counts,
// including a denied one, so the system's own message is added after the path to tell the cases
// apart.
base::Error requireStoryFile(const std::string& package, const std::string& prefix) {
  const std::string path = tolq::StoryPath(package);
  base::Result<struct stat> st = base::Fs().Stat(path);
  if (st.ok()) return {};
  return errors::NewBotError(errors::kCodeGeneral, prefix + path + ": " + st.error().message());
}

std::shared_ptr<logging::Writer> CoverageReportCommand::writer() const {
  return cc_.Writer ? cc_.Writer : processStdout();
}

// Warnings and the summary go here and the report JSON goes to writer(), so JSON on standard
// output can be piped on without stray lines.
std::shared_ptr<logging::Writer> CoverageReportCommand::errWriter() const {
  return cc_.ErrWriter ? cc_.ErrWriter : logging::Stderr();
}

// Gathers everything a model call needs, in the order key, model, prompt, provider. The provider
// is opened last, so no later failure can leave it open; on success the caller takes over the duty
// to call close.
base::Result<openedPackageModel> openPackageModel(const base::Context& ctx, const CommandContext* cc,
                                                  const std::string& provider, const std::string& api_key,
                                                  const std::string& model, const packagePromptFunc& prompt_for,
                                                  const std::string& prefix) {
  std::shared_ptr<const Dependencies> deps = contextDeps(cc);
  openedPackageModel out;
  out.api_key = api_key;
  // A key given by the caller skips the resolver altogether, so a missing credential matters only
  // when none was passed.
  if (out.api_key.empty()) {
    base::Result<std::string> resolved = ResolveProviderAPIKey(deps.get(), ctx, provider);
    if (!resolved.ok()) return resolved.error();
    out.api_key = *resolved;
  }
  // An explicit model wins. The default may be empty, and is passed on as it is.
  out.model = model.empty() ? deps->ResolveDefaultModel(provider) : model;
  base::Result<packagePrompt> prompt = prompt_for(ctx, cc);
  if (!prompt.ok()) return prompt.error();
  out.prompt = std::move(*prompt);
  base::Result<std::shared_ptr<providers::Provider>> opened =
      deps->MustOpenProvider(ctx, provider, out.api_key, out.model);
  // The prefix names the command, as in "coverage-report: open provider: ..." followed by the
  // cause. The key and prompt errors above are returned without it.
  if (!opened.ok()) return base::Errorf("%s: open provider: %w", prefix, opened.error());
  std::shared_ptr<providers::Provider> p = *opened;
  // The provider was opened for the key and model; the client ignores them.
  out.client = std::make_shared<const llm::ClientFunc>(llm::ProviderClient(p));
  // The captured pointer keeps the provider alive for as long as close is held. The result of
  // Close is dropped, because by then the command's outcome is settled.
  out.close = [p] { (void)p->Close(); };
  return out;
}

// Wraps the opened model in a synthesizer. The model name is carried along because it may have
// come from the default, and close is handed on for the caller to run.
base::Result<openedCoverageSynthesizer> CoverageReportCommand::openSynthesizer(const base::Context& ctx,
                                                                               const std::string& provider,
                                                                               const std::string& api_key,
                                                                               const std::string& model) const {
  base::Result<openedPackageModel> m =
      openPackageModel(ctx, &cc_, provider, api_key, model, coveragePromptFor, "coverage-report");
  if (!m.ok()) return m.error();
  openedCoverageSynthesizer out;
  out.synthesizer = std::make_shared<coverage::PromptSynthesizer>(coverage::NewPromptSynthesizer(
      m->client, m->api_key, m->model, m->prompt.system, m->prompt.templ, m->prompt.schema));
  out.model = m->model;
  out.close = m->close;
  return out;
}

base::Error CoverageReportCommand::Execute(const base::Context& ctx, const CommandOptions& /*options*/) {
  base::Result<packageFlags> flags =
      parsePackageFlags("coverage-report", args_,
                        {"Write report JSON to stdout instead of file", "Overwrite existing coverage-report.json",
                         "Assemble even though upstream first-pass analysis is incomplete",
                         "LLM provider for narrative synthesis (ollama, openai, anthropic, mock); omit for a "
                         "deterministic report"});
  if (!flags.ok()) return flags.error();
  // At least one positional is required; the first is the package and further ones are ignored.
  if (flags->positionals.empty()) return errors::NewBotError(errors::kCodeGeneral, "tolq path required");
  const std::string package = flags->positionals.front();
  if (base::Error err = requireStoryFile(package, "story.json not found at ")) return err;
  std::shared_ptr<logging::Writer> err_out = errWriter();
  if (base::Error err = requireFirstPassReady(ctx, &cc_, package, flags->allow_incomplete, coverageGate(), *err_out)) {
    return err;
  }
  // Stays empty without --provider: the synthesizer pointer below is then null and the model name
  // blank, which is the deterministic report the help text describes.
  openedCoverageSynthesizer synth;
  if (!flags->provider.empty()) {
    base::Result<openedCoverageSynthesizer> opened =
        openSynthesizer(ctx, flags->provider, flags->api_key, flags->model);
    if (!opened.ok()) return opened.error();
    synth = std::move(*opened);
  }
  // Set up before assembling, so the error returns below also close the provider. Being declared
  // after synth, it is destroyed first, while the synthesizer still exists.
  closeOnExit close_provider{synth.close};
  coverage::AssembleOptions options;
  options.Force = flags->force;
  // A borrowed pointer: synth owns the object and must stay in scope until the assembly has
  // returned.
  options.Synthesizer = synth.synthesizer.get();
  options.Model = synth.model;
  base::Result<coverage::CoverageReport> report = coverage::AssembleCoverageReport(ctx, package, options);
  if (!report.ok()) return base::Errorf("coverage-report: assemble: %w", report.error());
  // JSON mode returns before the summary, so a run prints one or the other. A failed write is an
  // error here, whereas the summary's write result is ignored.
  if (flags->json) {
    if (base::Error err = writePretty(*writer(), *report)) {
      return base::Errorf("coverage-report: write json: %w", err);
    }
    return {};
  }
  (void)err_out->Write(base::Sprintf("Coverage report generated: %s — %s (%s)\n", loadTitle(tolq::StoryPath(package)),
                                     report->rubric.verdict.value, report->viability.complexity_tier.value));
  return {};
}

}  // namespace tools::botcmd::commands
