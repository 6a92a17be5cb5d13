/*
 * Takes a bot command line from raw arguments to an executed command and an exit status.
 * runBotSubcommand strips the leading "bot" and calls HandleBotCommand, which answers help, reads
 * --config and --call-timeout straight from the raw arguments and wraps a CommandHandler in a
 * route function. handleBotCommandWithHandler then parses, settles paths, rebuilds the arguments,
 * opens the log and executes. The parsing helpers fill one parsedBotArgs that the later steps
 * read, and its subcommand must be set before the first flag is looked at. The provider
 * configuration and the default time-out are process-wide state, set before the handler exists.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/botfront.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "base/flags.h"
#include "base/format.h"
#include "base/ulid.h"
#include "tolqprotocol/store/storyroot.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/binding.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/config/providerfactory.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/config/registryfactory.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/dependencies.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/router.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bothelp.h"
#include "zarnu-tools/code/cmd/zarnu-tools/identity.h"
#include "zarnu-tools/code/cmd/zarnu-tools/runtimelog.h"
#include "zarnu-tools/code/src/bot/opening/startup.h"
#include "zarnu-tools/code/src/bot/provenance.h"
#include "zarnu-tools/code/src/bot/providers/factory.h"
#include "zarnu-tools/code/src/common/ux/format.h"

namespace tools::cmd {

namespace {

namespace commands = botcmd::commands;

// The names the front end hands to the router: the route table's and the
// alias "query".
bool passesThrough(const std::string& name) {
  const std::vector<std::string>& names = botcmd::RouteNames();
  return name == "query" || std::find(names.begin(), names.end(), name) != names.end();
}

// The bare word "help" counts only directly after "bot". HandleBotCommand tests the other
// positions with isHelpFlag, which leaves the bare word out.
bool isBotHelpWord(const std::string& w) { return w == "help" || w == "--help" || w == "-help" || w == "-h"; }

// Applied to every argument, so the bare word "help" is missing on purpose: in "analyze-scene pkg
// help" it is an ordinary entity id.
bool isHelpFlag(const std::string& w) { return w == "--help" || w == "-help" || w == "-h"; }

// Changes the ASCII letters A to Z only, whatever the locale; "OpenAI" becomes "openai" and the
// bytes of non-ASCII characters stay as they are.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A flag name as error texts show it: a key joined with "=" is not echoed.
std::string shownFlagName(const std::string& name) {
  // rfind with position 0 is a prefix test. The name arrives without its two dashes, and
  // everything after the "=" is replaced, so the key reaches neither the terminal nor a returned
  // error.
  if (name.rfind("api-key=", 0) == 0) return "api-key=***";
  return name;
}

base::Error unknownFlag(const std::string& name) { return base::Errorf("unknown flag: --%s", shownFlagName(name)); }

base::Error needsValue(const std::string& name) {
  return base::Errorf("flag --%s requires a value", shownFlagName(name));
}

// recursive, state and fail-on; nullopt for any other name.
std::optional<base::Result<size_t>> applyBindingOnlyFlag(const std::string& name, const std::vector<std::string>& args,
                                                         size_t i, parsedBotArgs& parsed) {
  // There are two layers of result: nullopt means the name belongs to another helper and the
  // search goes on, while an error inside the Result ends parsing.
  if (name != "recursive" && name != "state" && name != "fail-on") return std::nullopt;
  if (parsed.subcommand != "binding") return base::Result<size_t>(unknownFlag(name));
  if (name == "recursive") {
    parsed.options.Recursive = true;
    return base::Result<size_t>(size_t{1});
  }
  // The next argument is taken unseen, even one that starts with dashes; only the end of the line
  // counts as a missing value.
  if (i + 1 >= args.size()) return base::Result<size_t>(needsValue(name));
  (name == "state" ? parsed.options.State : parsed.options.FailOn) = args[i + 1];
  return base::Result<size_t>(size_t{2});
}

// reasoning-tokens, for analyze-scene and analyze-character only.
std::optional<base::Result<size_t>> applySceneOnlyValueFlag(const std::string& name,
                                                            const std::vector<std::string>& args, size_t i,
                                                            parsedBotArgs& parsed) {
  if (name != "reasoning-tokens") return std::nullopt;
  // Relies on the normalised subcommand that parseBotArgs stored before it parsed any flag;
  // elsewhere the flag is reported as unknown.
  if (parsed.subcommand != "analyze-scene" && parsed.subcommand != "analyze-character") {
    return base::Result<size_t>(unknownFlag(name));
  }
  if (i + 1 >= args.size()) return base::Result<size_t>(needsValue(name));
  parsed.options.ReasoningTokens = args[i + 1];
  return base::Result<size_t>(size_t{2});
}

// False means "not a switch", which sends applyBotFlag on to the value flags. Switches are applied
// as they come, so the later of --save and --no-save wins.
bool applyBotSwitch(const std::string& name, botOptions& o) {
  if (name == "json") {
    o.JSON = true;
  } else if (name == "save") {
    o.Save = true;
  } else if (name == "no-save") {
    o.Save = false;
  } else if (name == "force") {
    o.Force = true;
  } else if (name == "verbose") {
    o.Verbose = true;
  } else if (name == "verbose-prompts") {
    o.VerbosePrompts = true;
  } else if (name == "stale-only") {
    o.StaleOnly = true;
  } else if (name == "refresh-stale") {
    o.RefreshStale = true;
  } else if (name == "allow-incomplete") {
    o.AllowIncomplete = true;
  } else {
    return false;
  }
  return true;
}

// Stores the value of a flag that applyBotFlag has already found to have one; a repeated flag
// overwrites the earlier value. The values of "config" and "call-timeout" are accepted here so
// that the line parses, but loadProviderConfigStore and applyCallTimeoutOverride take theirs from
// the raw arguments.
base::Error applyBotValueFlag(const std::string& name, const std::string& value, parsedBotArgs& parsed) {
  botOptions& o = parsed.options;
  if (name == "model") {
    o.Model = value;
  } else if (name == "config") {
    o.Config = value;
  } else if (name == "entity") {
    o.Entity = value;
  } else if (name == "api-key") {
    o.APIKey = value;
  } else if (name == "workers") {
    o.Workers = value;
  } else if (name == "log-file") {
    o.LogFile = value;
  } else if (name == "provider") {
    o.Provider = lower(value);
  } else if (name == "log-level") {
    o.LogLevel = lower(value);
  } else if (name == "chunk-size") {
    o.ChunkSize = value;
  } else if (name == "log-format") {
    o.LogFormat = lower(value);
  } else if (name == "min-weight") {
    o.MinWeight = value;
  } else if (name == "call-timeout") {
    o.CallTimeout = value;
  } else if (name == "scene-id" || name == "location-id" || name == "character-id") {
    // Shares its slot with the second positional and overwrites it: "pkg S --scene-id T" ends with
    // T. In the order "--scene-id T pkg S" the slot is already full when S arrives, and
    // collectPositional refuses S for analyze-scene.
    parsed.entity_id = value;
  } else {
    return unknownFlag(name);
  }
  return {};
}

// How many arguments the flag at args[i] consumed.
base::Result<size_t> applyBotFlag(const std::string& name, const std::vector<std::string>& args, size_t i,
                                  parsedBotArgs& parsed) {
  // The restricted flags go first because their names would otherwise fall through to the general
  // value flags and be refused there for binding too.
  if (auto r = applyBindingOnlyFlag(name, args, i, parsed)) return *r;
  if (auto r = applySceneOnlyValueFlag(name, args, i, parsed)) return *r;
  if (applyBotSwitch(name, parsed.options)) return size_t{1};
  // The missing value is noticed before the name is checked, so a trailing "--bogus" reports
  // "requires a value", while "--bogus x" reports an unknown flag.
  if (i + 1 >= args.size()) return needsValue(name);
  if (base::Error err = applyBotValueFlag(name, args[i + 1], parsed)) return err;
  return size_t{2};
}

// Slots fill from left to right, and an empty string counts as not yet filled. binding is tested
// before the entity id, so "binding a b c" gives screenplay a and extras b, c. "query-analysis pkg
// scene id" gives screenplay pkg, entity id scene and extra id.
base::Error collectPositional(const std::string& arg, parsedBotArgs& parsed) {
  if (parsed.screenplay.empty()) {
    parsed.screenplay = arg;
  } else if (parsed.subcommand == "binding") {
    parsed.extras.push_back(arg);
  } else if (parsed.entity_id.empty()) {
    parsed.entity_id = arg;
  } else if (parsed.subcommand == "query-analysis") {
    parsed.extras.push_back(arg);
  } else {
    return base::Error::New("too many positional arguments");
  }
  return {};
}

base::Error parseBotPositionalAndFlags(const std::vector<std::string>& args, parsedBotArgs& parsed) {
  for (size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    // An argument with a single dash, such as "-x", is a positional. A lone "--" is a flag with an
    // empty name, not an end-of-options mark.
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] == '-') {
      base::Result<size_t> used = applyBotFlag(arg.substr(2), args, i, parsed);
      if (!used.ok()) return base::Error::New("parseBotPositionalAndFlags: " + used.error().message());
      // The count is 1 for a switch and 2 for a flag with its value, so the loop always moves
      // forward and a value is never read again as an argument.
      i += *used;
      continue;
    }
    if (base::Error err = collectPositional(arg, parsed)) {
      return base::Error::New("parseBotPositionalAndFlags: " + err.message());
    }
    ++i;
  }
  return {};
}

// The package paths of the command line, each settled once here, at the
// command's start (tolq::settledStoryPackageEntry): every read, write, lock
// and answer of the command then names the package the file system
// reaches through the path, and no join of the path's text cleans a ".."
// after a link into another folder. binding's further paths are packages
// or folders of them too.
void settlePackagePaths(parsedBotArgs& parsed) {
  parsed.screenplay = tolq::settledStoryPackageEntry(parsed.screenplay);
  if (parsed.subcommand != "binding") return;
  for (std::string& path : parsed.extras) path = tolq::settledStoryPackageEntry(path);
}

std::string osHome() {
  const char* home = std::getenv("HOME");
  // HOME may be unset, and building a std::string from a null pointer is undefined, so that case
  // becomes an empty string.
  return home ? home : "";
}

// The value after the first occurrence of flag that has one.
std::optional<std::string> firstValueOf(const std::vector<std::string>& args, std::string_view flag) {
  // Stopping one short of the end keeps args[i + 1] in range; a flag in last place has no value
  // and is passed over.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return std::nullopt;
}

}  // namespace

// args[0] is "bot" itself, so the subcommand or help word is at args[1] and two entries are the
// least that can run.
int runBotSubcommand(const std::vector<std::string>& args, const IO& io) {
  if (args.size() >= 2 && isBotHelpWord(args[1])) {
    botUsageWithWriter(*io.out);
    return 0;
  }
  if (args.size() < 2) {
    botUsageWithWriter(*io.out);
    return 1;
  }
  base::Error err = HandleBotCommand(std::vector<std::string>(args.begin() + 1, args.end()), io);
  if (!err) return 0;
  // base::Is looks through the wrapping, which works because handleBotCommandWithHandler wraps the
  // command's error with %w. Building a new error from the message there would turn status 2 into
  // status 1.
  if (base::Is(err, commands::ErrBindingFailOn())) {
    writeLine(*io.err, ux::Warning(err.message()));
    return 2;
  }
  writeLine(*io.err, ux::Error(err.message()));
  return 1;
}

base::Error HandleBotCommand(const std::vector<std::string>& args, const IO& io) {
  if (args.empty()) {
    botUsageWithWriter(*io.out);
    return base::Error::New("missing subcommand");
  }
  const std::string subcommand = normalizeBotSubcommand(args[0]);
  bool help = args.size() >= 2 && args[1] == "help";
  // A help flag wins wherever it stands, even in the place of another flag's value, and nothing
  // has been loaded or parsed by then.
  for (const std::string& a : args) help = help || isHelpFlag(a);
  if (help) {
    displaySubcommandHelp(subcommand, *io.out);
    return {};
  }
  // Both steps come before the handler is built and before parsing, because the configuration and
  // the time-out must be in place when a provider is created. They also run before the runtime
  // logger is configured, so their warnings do not yet follow --log-level or --log-file.
  loadProviderConfigStore(args);
  if (base::Error err = applyCallTimeoutOverride(args)) {
    // Printed here and returned as well, so under runBotSubcommand the message appears a second
    // time with its "HandleBotCommand: " prefix.
    writeLine(*io.err, ux::Error(err.message()));
    return base::Errorf("HandleBotCommand: %w", err);
  }
  auto handler = std::make_shared<botcmd::CommandHandler>(std::make_shared<botcmd::config::DefaultProviderFactory>(),
                                                          std::make_shared<botcmd::config::DefaultRegistryFactory>(),
                                                          botcmd::NewDependencies());
  const BuildIdentity identity = CurrentBuildIdentity();
  handler->setBuild({std::string(kToolVersion), identity.revision, identity.build_time});
  // The lambda holds its own shared_ptr to the handler, which keeps the handler alive as long as
  // any copy of the route function.
  BotRouteFunc route = [handler](const base::Context& ctx, const std::string& name,
                                 std::shared_ptr<logging::Writer> writer, const commands::CommandOptions& options) {
    return handler->Route(ctx, name, std::move(writer), options);
  };
  return handleBotCommandWithHandler(args, route, io.out, io);
}

// The route is a parameter so that a caller can put its own router behind the same parsing. Each
// step returns at its first failure, and the command runs only after the log is open.
base::Error handleBotCommandWithHandler(const std::vector<std::string>& args, const BotRouteFunc& route,
                                        std::shared_ptr<logging::Writer> out, const IO& io) {
  base::Result<parsedBotArgs> parsed = parseBotArgs(args);
  if (!parsed.ok()) {
    writeLine(*io.err, ux::Error(parsed.error().message()));
    if (!args.empty()) displaySubcommandHelp(normalizeBotSubcommand(args[0]), *io.out);
    return base::Error::New("handleBotCommandWithHandler: " + parsed.error().message());
  }
  base::Result<std::string> run_id = base::GenerateULID();
  if (!run_id.ok()) return base::Errorf("failed to initialize run id: %w", run_id.error());
  tools::bot::SetRunID(*run_id);
  // Checked after parsing, so a malformed line with an unknown name reports the parse error first.
  // This error is only returned, without help text.
  if (!passesThrough(parsed->subcommand)) {
    return base::Errorf("unknown command: %s", parsed->subcommand);
  }
  // Has to come before buildCommandArgs, which copies the paths into the vector the command
  // receives.
  settlePackagePaths(*parsed);
  const botOptions& o = parsed->options;
  commands::CommandOptions options;
  options.JSON = o.JSON;
  options.Save = o.Save;
  options.Force = o.Force;
  options.Verbose = o.Verbose;
  options.Args = buildCommandArgs(*parsed);
  options.LogLevel = o.LogLevel;
  options.LogFormat = o.LogFormat;
  options.LogFile = o.LogFile;

  RuntimeLogOptions log_options{o.LogLevel, o.LogFormat, o.LogFile, o.Verbose};
  // On success this yields a closing function, and each return below calls it once: after a failed
  // route, after success and after a failed command.
  base::Result<std::function<void()>> close_log = configureRuntimeLogger(log_options, io);
  if (!close_log.ok()) return base::Errorf("handleBotCommandWithHandler: %w", close_log.error());

  const base::Context ctx = base::Background();
  base::Result<std::shared_ptr<commands::Command>> command = route(ctx, parsed->subcommand, out, options);
  if (!command.ok()) {
    (*close_log)();
    return base::Errorf("handleBotCommandWithHandler: %w", command.error());
  }
  base::Error err = (*command)->Execute(ctx, options);
  if (!err) {
    (*close_log)();
    return {};
  }
  // The format was lower-cased by the parser, so "JSON" and "json" act alike here. The error
  // itself is not printed at this point; it goes back to the caller.
  writeRefusalEvent(*io.err, options.LogFormat, err);
  (*close_log)();
  return base::Errorf("handleBotCommandWithHandler: %w", err);
}

base::Result<parsedBotArgs> parseBotArgs(const std::vector<std::string>& args) {
  if (args.empty()) return base::Error::New("missing subcommand");
  parsedBotArgs parsed;
  // Must precede the flag loop, since flags such as --recursive and --reasoning-tokens are
  // accepted or refused by subcommand.
  parsed.subcommand = normalizeBotSubcommand(args[0]);
  if (base::Error err = parseBotPositionalAndFlags(std::vector<std::string>(args.begin() + 1, args.end()), parsed)) {
    return base::Error::New("parseBotArgs: " + err.message());
  }
  if (parsed.screenplay.empty()) return base::Error::New("missing screenplay argument");
  return parsed;
}

// Order and spelling on the original line are lost: "--no-save --workers 4 pkg" and "pkg --workers
// 4 --no-save" both give --save=false, --workers, 4, pkg. Config, call time-out and the log
// settings are left out because they are dealt with elsewhere.
std::vector<std::string> buildCommandArgs(const parsedBotArgs& parsed) {
  const botOptions& o = parsed.options;
  std::vector<std::string> v;
  auto value = [&](const char* token, const std::string& text) {
    // An empty value counts as not given, so the token is dropped along with it and never stands
    // without its value.
    if (text.empty()) return;
    v.emplace_back(token);
    v.push_back(text);
  };
  auto flag = [&](const char* token, bool on) {
    if (on) v.emplace_back(token);
  };
  value("--provider", o.Provider);
  value("--api-key", o.APIKey);
  value("--model", o.Model);
  flag("--json", o.JSON);
  // Saving is the default, so only switching it off is written out.
  flag("--save=false", !o.Save);
  flag("--force", o.Force);
  flag("--verbose", o.Verbose);
  flag("--verbose-prompts", o.VerbosePrompts);
  flag("--stale-only", o.StaleOnly);
  flag("--refresh-stale", o.RefreshStale);
  flag("--allow-incomplete", o.AllowIncomplete);
  value("--workers", o.Workers);
  value("--chunk-size", o.ChunkSize);
  value("--min-weight", o.MinWeight);
  flag("--recursive", o.Recursive);
  value("--state", o.State);
  value("--fail-on", o.FailOn);
  value("--entity", o.Entity);
  value("--reasoning-tokens", o.ReasoningTokens);
  v.push_back(parsed.screenplay);
  if (!parsed.entity_id.empty()) v.push_back(parsed.entity_id);
  if (parsed.subcommand == "query-analysis" || parsed.subcommand == "binding") {
    v.insert(v.end(), parsed.extras.begin(), parsed.extras.end());
  }
  return v;
}

void loadProviderConfigStore(const std::vector<std::string>& args) {
  tools::bot::LoadProviderConfigAtStart(firstValueOf(args, "--config"), osHome(), *logging::Default());
}

// Returns no error when the flag is absent and leaves the factory's time-out as it was. Only the
// first occurrence is read, so in "--call-timeout 1h30m --call-timeout x" the x is never examined
// here.
base::Error applyCallTimeoutOverride(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size() && args[i] != "--call-timeout") ++i;
  if (i == args.size()) return {};
  if (i + 1 == args.size()) return base::Error::New("flag --call-timeout requires a value");
  const std::string& text = args[i + 1];
  // The duration grammar of the flag library: signed decimal numbers with
  // fractions and the units ns, us (µs), ms, s, m and h, or "0".
  base::FlagSet fs("call-timeout");
  std::chrono::nanoseconds d{0};
  fs.Duration("call-timeout", &d, std::chrono::nanoseconds(0), "");
  if (base::Error err = fs.Parse({"--call-timeout", text})) {
    return base::Errorf("invalid --call-timeout value %q: want a duration such as 30m, 10m or 90s: %v", text, err);
  }
  if (d <= std::chrono::nanoseconds::zero()) {
    return base::Errorf("invalid --call-timeout value %q: must be positive", text);
  }
  // A warning only: 500ms is still applied.
  if (d < std::chrono::seconds(1)) {
    logging::Default()->Warn("call timeout is under one second; this can turn a working slow model into a failing one",
                             {{"call_timeout", d}});
  }
  // The factory counts in milliseconds; a positive limit never becomes 0.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d);
  // 1.5us is 1500 ns and rounds up to 1 ms, where a truncating cast would give 0 ms.
  tools::bot::providers::ProcessFactory().SetDefaultHTTPTimeout(ms);
  return {};
}

}  // namespace tools::cmd
