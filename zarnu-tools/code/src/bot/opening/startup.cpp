/*
 * Prepares the process-wide provider factory at start and opens provider clients for single
 * commands. The start-up functions leave their results in shared state: the provider configuration
 * store and the factory's resolver, time-out and notifier. OpenCommandProvider settles the
 * credential before it opens a client, and AnnounceRetries can then be run on that client to log
 * its retries.
 */
#include "zarnu-tools/code/src/bot/opening/startup.h"

#include <sys/stat.h>

#include "base/format.h"
#include "zarnu-tools/code/src/bot/opening/open.h"
#include "zarnu-tools/code/src/bot/opening/providerconfig.h"
#include "zarnu-tools/code/src/bot/providers/factory.h"

namespace tools::bot {
namespace {

// Any failure of stat counts as absent, including a folder on the way that may not be searched.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string FindProviderConfig(const std::optional<std::string>& config_flag, const std::string& home) {
  // A given flag ends the search without a check that the file exists; LoadProviderConfig deals
  // with a missing one by returning an empty store.
  if (config_flag) return *config_flag;
  if (exists("./provider-config.json")) return "./provider-config.json";
  if (!home.empty()) {
    std::string in_home = home + "/.zarnu/provider-config.json";
    if (exists(in_home)) return in_home;
  }
  return "";
}

void LoadProviderConfigAtStart(const std::optional<std::string>& config_flag, const std::string& home,
                               logging::Logger& log) {
  const std::string path = FindProviderConfig(config_flag, home);
  if (!path.empty()) {
    base::Result<std::shared_ptr<ProviderConfigStore>> store = LoadProviderConfig(path);
    if (store.ok()) {
      SetProviderConfigStore(*store);
    } else {
      // The store installed earlier, if there is one, stays in place after a failed load.
      log.Warn("failed to load provider config", {{"path", path}, {"error", store.error()}});
    }
  }
  // Needed even when no file was loaded: the resolver then works on an empty store and falls back
  // to the catalogue's default models.
  InstallDefaultModelResolver();
}

// Reads pairs of number and unit and adds them up in milliseconds: "1h30m" gives 3600000 + 30 *
// 60000 = 5400000. Units may repeat and come in any order, and fractions work, so "1.5s" is 1500.
base::Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  if (text.empty()) return base::Error::New("time: invalid duration \"\"");
  double total_ms = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
    // No digit or point where a number must begin; this refuses a sign, as in "-5s", and a leading
    // blank.
    if (start == i) return base::Errorf("time: invalid duration %q", text);
    double number = 0;
    try {
      // Throws for a lone "." or a number out of range; the catch turns that into the ordinary
      // parse error.
      number = std::stod(std::string(text.substr(start, i - start)));
    } catch (...) {
      return base::Errorf("time: invalid duration %q", text);
    }
    size_t unit_start = i;
    while (i < text.size() && !((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
    // The unit runs up to the next digit or point, so blanks become part of it: "1h 30m" yields
    // the unit "h " and fails. A bare "30" has an empty unit and fails too.
    std::string_view unit = text.substr(unit_start, i - unit_start);
    double scale;
    if (unit == "h") {
      scale = 3600000;
    } else if (unit == "m") {
      scale = 60000;
    } else if (unit == "s") {
      scale = 1000;
    } else if (unit == "ms") {
      scale = 1;
    } else {
      return base::Errorf("time: missing or unknown unit in duration %q", text);
    }
    total_ms += number * scale;
  }
  // The cast cuts off fractions of a millisecond, so "0.5ms" becomes 0, which ApplyCallTimeout
  // then refuses.
  return std::chrono::milliseconds(static_cast<int64_t>(total_ms));
}

base::Error ApplyCallTimeout(std::string_view value, logging::Logger& log) {
  base::Result<std::chrono::milliseconds> d = ParseDuration(value);
  if (!d.ok()) return base::Errorf("invalid --call-timeout %q: %w", value, d.error());
  if (d->count() <= 0) return base::Errorf("invalid --call-timeout %q: the time-out must be above zero", value);
  if (*d < std::chrono::seconds(1)) {
    log.Warn("call timeout is under one second; this can turn a working slow model into a failing one");
  }
  // Reached only after the checks, so a refused value leaves the factory's time-out as it was.
  providers::ProcessFactory().SetDefaultHTTPTimeout(*d);
  return base::Error();
}

void InstallUnmeasuredNotifier() {
  providers::ProcessFactory().SetUnmeasuredNotifier([](const providers::UnmeasuredNotice& n) {
    // A request of 0 stands for sending no cap, so it gets its own wording instead of a limit of
    // 0.
    const std::string requesting = n.requested == 0
                                       ? std::string("no output cap")
                                       : base::Sprintf("the published maximum, max_output_limit %d", n.requested);
    logging::Default()->Warn(
        "model output budget unmeasured",
        {{"provider", n.provider},
         {"model", n.model},
         {"requesting", requesting},
         {"remedy", "measure it and add max_output_tokens to the catalog (code/src/providercatalog/BUDGETS.md)"}});
  });
}

base::Result<std::shared_ptr<providers::Provider>> OpenCommandProvider(const base::Context& ctx,
                                                                       const std::string& provider,
                                                                       const std::string& model,
                                                                       const std::string& api_key,
                                                                       const KeyResolverFunc& resolve_key) {
  std::string key = api_key;
  // The mock's key is cleared even when one was given, and the resolver is not asked, so no stored
  // credential is needed.
  if (provider == "mock") {
    key.clear();
  } else if (key.empty() && resolve_key) {
    // Asked only when no key was given. Without a resolver the empty key goes on to OpenProvider.
    base::Result<std::string> resolved = resolve_key(ctx, provider);
    if (!resolved.ok()) return base::Errorf("resolve %s API key: %w", provider, resolved.error());
    key = *resolved;
  }
  base::Result<std::shared_ptr<providers::Provider>> p = OpenProvider(ctx, provider, key, model);
  if (!p.ok()) return base::Errorf("open provider %q: %w", provider, p.error());
  return p;
}

void AnnounceRetries(providers::Provider& client, std::shared_ptr<logging::Logger> log) {
  // Clients that do not implement RetryNotifier are left alone, with no error.
  auto* notifier = dynamic_cast<providers::RetryNotifier*>(&client);
  if (notifier == nullptr) return;
  // The callback holds its own share of the logger, which therefore lives as long as the callback
  // does.
  notifier->SetRetryNotifier([log](const providers::RetryNotice& n) {
    log->Warn(base::Sprintf("Provider call failed, retrying in %s (retry %d of %d): %v", base::FormatDuration(n.delay),
                            n.attempt, n.max_retries, n.err));
  });
}

}  // namespace tools::bot
