// The front end of the long-running bot commands (the analyze-all runs,
// extract-entities, extract-relations, the journey and relationship runs):
// parseRunFlags parses their flags, opens the provider, the package's graph
// storage and the prompt registry, and returns the run record that carries
// them until the command ends. The record owns the run's diagnostics
// writer: the run logger writes through it (and also to the --log-file file
// when one is given), and so does the process's default logger while a run
// on the process's error stream lasts, so a stalled reader of the error
// stream never holds up the analysis and every record meets the progress
// line in order. Close releases the writer (waiting at most five seconds),
// then the storage, then the provider. One record per run; its writer is
// shared by the run's threads.
//
//   base::Result<std::unique_ptr<RunDeps>> run = parseRunFlags(ctx, &cc, options.Args, "analyze-all-scenes", options);
//   if (!run.ok()) return run.error();
//   ... (*run)->Logger->Info("Analyzing 12 scenes...");
//   (*run)->Close();
#ifndef TOOLS_BOTCMD_COMMANDS_RUNFLAGS_H_
#define TOOLS_BOTCMD_COMMANDS_RUNFLAGS_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/diagwriter.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/runstats.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/entityregistry.h"
#include "zarnu-tools/code/src/tolq/keptreads.h"

namespace tools::botcmd::commands {

// How long a run waits, in all, for its queued diagnostics: the waits of
// flushDiagnostics and Close together.
inline constexpr std::chrono::seconds kDiagDrainLimit{5};

class RunDeps {
 public:
  std::shared_ptr<storage::Storage> Store;
  std::string StoryID;
  std::string ScreenplayPath;  // the package path as given
  std::string BaseDir;         // the path when a directory, else its parent
  std::shared_ptr<providers::Provider> Provider;
  std::string ProviderName;
  std::string ModelName;
  // May also be an artifact catalogue; users test with dynamic_cast.
  std::shared_ptr<tools::bot::PromptRegistry> PromptRegistry;
  std::shared_ptr<tools::bot::EntityRegistry> Registry;
  tools::bot::AnalysisStore AnalysisStore;
  std::shared_ptr<logging::Logger> Logger;
  bool Force = false;
  bool RefreshStale = false;
  std::string Scene;  // extract-entities' optional scene id
  bool DryRun = false;
  bool AllowIncomplete = false;
  bool Verbose = false;
  bool VerbosePrompts = false;
  std::shared_ptr<runStats> Stats;
  bool JSONOutput = false;
  bool JSONProgress = false;  // the log format is exactly "json"
  std::shared_ptr<const Dependencies> Injected;
  std::vector<std::string> StalenessUndetermined;
  std::shared_ptr<logging::Writer> Out;     // absent: standard output
  std::shared_ptr<logging::Writer> ErrOut;  // absent: standard error
  // Keeps what the run reads of its package (the path and the base
  // directory) while the package stays the same (keptreads.h).
  std::vector<std::unique_ptr<tools::tolqpkg::KeptReads>> Kept;

  RunDeps() = default;
  RunDeps(const RunDeps&) = delete;
  RunDeps& operator=(const RunDeps&) = delete;
  ~RunDeps();

  // The run's diagnostics writer, made on the first call over ErrOut; at a
  // terminal (diagIsTerminal) it keeps the progress line below the records.
  std::shared_ptr<nonBlockingWriter> diagWriter();
  // Whether the error stream is a terminal: standard error without ErrOut,
  // else ErrOut only when it is an operating-system file.
  bool diagIsTerminal() const;
  // Sends the records of the process's default logger (which write to the
  // same error stream) to out until Close, so that they pass the
  // diagnostics writer in order with the run's own lines.
  void routeDefaultLogger(std::shared_ptr<logging::Writer> out);
  // Waits until the diagnostics queued so far have reached the error
  // stream, out of what is left of kDiagDrainLimit, so that the bar's line
  // ends before a summary on the output stream; true when they did (also
  // when the writer was never made).
  bool flushDiagnostics();
  // Gives the default logger back its own writer, closes the diagnostics
  // writer (at most what flushDiagnostics left of kDiagDrainLimit), then the
  // storage, then the provider; later calls do nothing.
  void Close();

 private:
  std::shared_ptr<nonBlockingWriter> diag_;
  std::shared_ptr<logging::Logger> routed_;       // the default logger while routed
  std::shared_ptr<logging::Writer> routed_from_;  // its own writer
  std::chrono::nanoseconds diag_waited_{0};       // spent waiting for the writer so far
  bool closed_ = false;
};

// The parsed and opened run of name. Errors: 2999 "failed to parse %s
// flags" with the parser's error, 2999 "screenplay path required",
// runScene's, 2999 "%s always saves its results; --no-save is for
// extract-entities only", the key resolver's (unwrapped), and
// "parseRunFlags: %w" around an opener's (what was opened before is closed,
// latest first). Only LogFormat and LogFile of options are read.
base::Result<std::unique_ptr<RunDeps>> parseRunFlags(const base::Context& ctx, const CommandContext* cc,
                                                     const std::vector<std::string>& args, const std::string& name,
                                                     const CommandOptions& options);

// The optional scene of extract-entities' second positional; 2999 "%s takes
// one package path; unexpected argument %q" otherwise.
base::Result<std::string> runScene(const std::string& name, const std::vector<std::string>& positionals);

// The writer of the live clock: absent under JSON progress or when the error
// stream is not a terminal, else the diagnostics writer.
std::shared_ptr<logging::Writer> liveClockWriter(RunDeps& deps);

// Logs each announced retry of provider on logger as the warning "Provider
// call failed, retrying in %s (retry %d of %d): %v".
void announceRetries(providers::Provider& provider, std::shared_ptr<logging::Logger> logger);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_RUNFLAGS_H_
