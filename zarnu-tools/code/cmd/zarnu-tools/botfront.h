// The bot front end: the door from `zarnu-tools bot <subcommand> ...` to the
// analysis commands. It answers help requests before reading anything,
// parses the command line by hand (two dashes only, no "=" form, a value
// flag takes the next argument whatever it is, switches never take one),
// loads the provider configuration file, applies --call-timeout, gives the
// run an id, configures the runtime logger, re-emits the parsed line as one
// canonical argument vector (flags in a fixed order, then the package path,
// the entity id and the extras), has the router build the command, runs it
// and turns the outcome into the exit status: 0, 1, or 2 for a binding scan
// that matched --fail-on. The daemon and the terminal UI run these command
// lines as children, so words, vector, refusal line and statuses are an
// interface. Main thread only.
//
//   int status = runBotSubcommand({"bot", "binding", "--json", "pkg.tolq"}, ProcessIO());
#ifndef TOOLS_CMD_BOTFRONT_H_
#define TOOLS_CMD_BOTFRONT_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/cmd/zarnu-tools/io.h"

namespace tools::cmd {

// The parsed options of one bot command line; switches false except Save,
// values empty. Provider, log level and log format are stored lower-cased.
struct botOptions {
  bool JSON = false;
  bool Save = true;
  bool Force = false;
  bool Verbose = false;
  bool VerbosePrompts = false;
  bool StaleOnly = false;
  bool RefreshStale = false;
  bool AllowIncomplete = false;
  bool Recursive = false;
  std::string Provider;
  std::string Model;
  std::string APIKey;
  std::string Config;
  std::string LogLevel;
  std::string LogFormat;
  std::string LogFile;
  std::string CallTimeout;
  std::string Workers;
  std::string ChunkSize;
  std::string MinWeight;
  std::string Entity;
  std::string State;
  std::string FailOn;
  std::string ReasoningTokens;
};

// A parsed bot command line.
struct parsedBotArgs {
  std::string subcommand;           // normalised
  std::string screenplay;           // the first positional
  std::string entity_id;            // the second positional or an entity-id flag
  std::vector<std::string> extras;  // binding and query-analysis only
  botOptions options;
};

// What the front end asks of a router: the command of a name.
using BotRouteFunc = std::function<base::Result<std::shared_ptr<botcmd::commands::Command>>(
    const base::Context&, const std::string& name, std::shared_ptr<logging::Writer> writer,
    const botcmd::commands::CommandOptions& options)>;

// The words after "bot" with "bot" first. The bot usage with status 0 for a
// help word, 1 without a subcommand; else HandleBotCommand, whose error is
// printed "! " (warning style, status 2) when it wraps the binding command's
// fail-on sentinel and "✗ " (error style, status 1) otherwise.
int runBotSubcommand(const std::vector<std::string>& args, const IO& io);

// The arguments after "bot": help, the provider configuration, the call
// time-out, then handleBotCommandWithHandler over the production router.
base::Error HandleBotCommand(const std::vector<std::string>& args, const IO& io);

// Parses args, makes the run id, settles the package path (and binding's
// further paths) where the file system reaches through it
// (tolq::settledStoryPackageEntry: a path whose text is clean stays as
// given), routes with route and executes the command; out receives the
// command's output.
base::Error handleBotCommandWithHandler(const std::vector<std::string>& args, const BotRouteFunc& route,
                                        std::shared_ptr<logging::Writer> out, const IO& io);

// Errors: "missing subcommand", "parseBotArgs: " and the flag or positional
// error, "missing screenplay argument".
base::Result<parsedBotArgs> parseBotArgs(const std::vector<std::string>& args);

// The canonical vector: the 19 rows of the flag table in order, the
// screenplay, the entity id when set, and the extras for binding and
// query-analysis.
std::vector<std::string> buildCommandArgs(const parsedBotArgs& parsed);

// The provider configuration of the first --config that has a value, else
// ./provider-config.json or ~/.zarnu/provider-config.json, made the
// process-wide store (a failure is the warning "failed to load provider
// config"); the factory's default-model resolver is installed in every case.
void loadProviderConfigStore(const std::vector<std::string>& args);

// The first --call-timeout's value as the per-call time-out of providers
// created from now on. Errors: "flag --call-timeout requires a value",
// "invalid --call-timeout value %q: ..." for a value that is no duration,
// "invalid --call-timeout value %q: must be positive"; under one second is
// a warning.
base::Error applyCallTimeoutOverride(const std::vector<std::string>& args);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_BOTFRONT_H_
