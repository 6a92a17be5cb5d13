// The coverage-report command: assembles a package's coverage report
// (deterministic, with a model-written narrative when a provider is named),
// writes coverage-report.json into the package and prints a one-line
// summary on the error stream, or the whole report as JSON with --json. It
// refuses a package whose first pass is incomplete unless told to go on;
// the premise command shares that gate. The daemon runs it as
// "bot coverage-report --force --log-format json <package>". One run per
// process, on the caller's thread.
//
//   CoverageReportCommand cmd(cc, {"--json", "film.tolq"});
//   base::Error err = cmd.Execute(ctx, options);
#ifndef TOOLS_BOTCMD_COMMANDS_COVERAGEREPORT_H_
#define TOOLS_BOTCMD_COMMANDS_COVERAGEREPORT_H_

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/pretty.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/src/bot/coverage/synthesis.h"
#include "zarnu-tools/code/src/llm/llm.h"

namespace tools::botcmd::commands {

// The texts a first-pass gate speaks with.
struct firstPassGate {
  std::string action;  // the warning's operation: "Assembling coverage"
  std::string reason;  // the refusal's explanation
  std::string subject;
  std::string verb;
};

// The coverage command's gate texts (the staleness report reuses subject
// and verb).
const firstPassGate& coverageGate();

// Whether the package's first pass (scenes current, every character and
// location analysed) is complete: nil when it is, or when allowed (the
// warning "⚠ %s over incomplete analysis (--allow-incomplete): %s" on err),
// or when it cannot be checked (the warning "⚠ Could not check whether
// upstream analysis is complete: %v"); else the NotReadyError.
base::Error requireFirstPassReady(const base::Context& ctx, const CommandContext* cc, const std::string& package,
                                  bool allow_incomplete, const firstPassGate& gate, logging::Writer& err);

// The texts of one package-level prompt.
struct packagePrompt {
  std::string system;  // empty when the registry has none
  std::string templ;
  std::string schema;  // empty when the registry has none
};

// The coverage prompt: 2999 "prompt registry unavailable" or 2999 "failed
// to load coverage prompt", each with its cause.
base::Result<packagePrompt> coveragePromptFor(const base::Context& ctx, const CommandContext* cc);

// A closer of an opened provider, run on every way out.
using providerCloser = std::function<void()>;

// A provider opened for one package-level synthesis, with its model client
// and the prompt the synthesizer is made with.
struct openedPackageModel {
  std::shared_ptr<const llm::Client> client;  // forwards to the provider's Call
  std::string api_key;
  std::string model;
  packagePrompt prompt;
  providerCloser close;
};

// The prompt loader of one command.
using packagePromptFunc = std::function<base::Result<packagePrompt>(const base::Context&, const CommandContext*)>;

// The shared steps of the coverage and premise synthesizers: the key (the
// flag, else the context's key resolver, its error unchanged), the model
// (the flag, else the default model), the prompt (its error unchanged),
// then the provider ("<prefix>: open provider: %w").
base::Result<openedPackageModel> openPackageModel(const base::Context& ctx, const CommandContext* cc,
                                                  const std::string& provider, const std::string& api_key,
                                                  const std::string& model, const packagePromptFunc& prompt_for,
                                                  const std::string& prefix);

// value as the one JSON printer writes it (two-space indent, one final
// newline), handed to w in one write.
template <class T>
base::Error writePretty(logging::Writer& w, const T& value) {
  std::ostringstream out;
  if (base::Error err = jsonx::WritePretty(out, value)) return err;
  return w.Write(out.str());
}

// Runs close, when set, as it goes out of scope.
struct closeOnExit {
  const providerCloser& close;
  ~closeOnExit() {
    if (close) close();
  }
};

// The flags shared by coverage-report and premise.
struct packageFlags {
  bool json = false;
  bool force = false;
  bool allow_incomplete = false;
  std::string provider;
  std::string model;
  std::string api_key;
  std::vector<std::string> positionals;
};

// The help texts that differ between the two commands.
struct packageFlagHelp {
  const char* json;
  const char* force;
  const char* allow_incomplete;
  const char* provider;
};

// The flags of args, parsed by a flag set named name: 2999 "failed to parse
// flags: " and the parser's text.
base::Result<packageFlags> parsePackageFlags(const std::string& name, const std::vector<std::string>& args,
                                             const packageFlagHelp& help);

// Nothing when the package's story file can be examined; else 2999 with
// prefix, the file's path, ": " and the failure.
base::Error requireStoryFile(const std::string& package, const std::string& prefix);

// The opened narrative synthesizer, its model name and its closer.
struct openedCoverageSynthesizer {
  std::shared_ptr<tools::bot::coverage::PromptSynthesizer> synthesizer;
  std::string model;
  providerCloser close;
};

// The title of the story file at path; empty when it cannot be read or
// decoded.
std::string loadTitle(const std::string& path);

class CoverageReportCommand : public Command {
 public:
  CoverageReportCommand(CommandContext cc, std::vector<std::string> args)
      : cc_(std::move(cc)), args_(std::move(args)) {}
  // Errors: 2999 "failed to parse flags: %s", 2999 "tolq path required",
  // 2999 "story.json not found at %s: %s", the gate's refusal, the
  // synthesizer's, "coverage-report: assemble: %w", "coverage-report: write
  // json: %w". The options are not read.
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

  // Resolves the key and model (the flags' first) through the context's
  // dependencies, loads the prompt and opens the provider: the key
  // resolver's error, the prompt's, or "coverage-report: open provider: %w".
  base::Result<openedCoverageSynthesizer> openSynthesizer(const base::Context& ctx, const std::string& provider,
                                                          const std::string& api_key, const std::string& model) const;

 private:
  // The context's writer, else standard output.
  std::shared_ptr<logging::Writer> writer() const;
  // The context's error writer, else standard error.
  std::shared_ptr<logging::Writer> errWriter() const;

  CommandContext cc_;
  std::vector<std::string> args_;
};

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_COVERAGEREPORT_H_
