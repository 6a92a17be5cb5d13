// The pieces the command line and the bot commands run around the provider
// clients: at start, the provider configuration file, the call time-out and
// the unmeasured-budget notice; per command, opening the client with its
// credential and announcing its retries on the logger.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_OPENING_STARTUP_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_OPENING_STARTUP_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/providers/contract.h"
#include "zarnu-tools/code/src/common/logging/logger.h"

namespace tools::bot {

// The provider configuration file: config_flag when given, else the first
// that exists of "./provider-config.json" and home/.zarnu/provider-config.json;
// empty when none. home is the user's home folder.
std::string FindProviderConfig(const std::optional<std::string>& config_flag, const std::string& home);

// Loads and installs the file found (a failure is the warning "failed to
// load provider config" with "path" and "error", and the run goes on), then
// installs the factory's default model resolver in every case.
void LoadProviderConfigAtStart(const std::optional<std::string>& config_flag, const std::string& home,
                               logging::Logger& log);

// A duration of hours, minutes, seconds and milliseconds ("30m", "90s",
// "1h30m", "500ms").
base::Result<std::chrono::milliseconds> ParseDuration(std::string_view text);

// Sets the process factory's call time-out from "--call-timeout"; a value
// that does not parse, or is zero or less, is an error; under one second is
// accepted with a warning.
base::Error ApplyCallTimeout(std::string_view value, logging::Logger& log);

// Installs the process factory's notice of unmeasured budgets as the warning
// "model output budget unmeasured", written through the process's default
// logger as it is when the notice fires (so a logger configured after this
// call, by the bot front end say, gets it).
void InstallUnmeasuredNotifier();

// Resolves the stored credential of a provider.
using KeyResolverFunc = std::function<base::Result<std::string>(const base::Context&, const std::string& provider)>;

// The command's client: "mock" with an empty key; else the given key, or the
// resolver's ("resolve %s API key: %w"); OpenProvider's failure is wrapped
// "open provider %q: %w".
base::Result<std::shared_ptr<providers::Provider>> OpenCommandProvider(const base::Context& ctx,
                                                                       const std::string& provider,
                                                                       const std::string& model,
                                                                       const std::string& api_key,
                                                                       const KeyResolverFunc& resolve_key);

// When the client announces retries, logs each as the warning "Provider call
// failed, retrying in %s (retry %d of %d): %v".
void AnnounceRetries(providers::Provider& client, std::shared_ptr<logging::Logger> log);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_OPENING_STARTUP_H_
