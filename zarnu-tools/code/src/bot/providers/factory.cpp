#include "zarnu-tools/code/src/bot/providers/factory.h"

#include <algorithm>
#include <mutex>

#include "base/format.h"
#include "base/timefmt.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/providers/anthropic.h"
#include "zarnu-tools/code/src/bot/providers/codex.h"
#include "zarnu-tools/code/src/bot/providers/openai.h"
#include "zarnu-tools/code/src/common/logging/logger.h"
#include "zarnu-tools/code/src/common/logging/redact.h"
#include "zarnu-tools/code/src/providercatalog/catalog.h"

namespace tools::bot::providers {
namespace {

constexpr size_t kMaxLogEntries = 1000;
constexpr std::chrono::milliseconds kIdleLimit = std::chrono::seconds(90);

bool isLocal(std::string_view t) { return t == "ollama" || t == "lmstudio"; }
bool isOpenAICompatible(std::string_view t) {
  return isLocal(t) || t == "openai" || t == "groq" || t == "mistral" || t == "deepseek" || t == "openrouter";
}

// The JSON form of a creation entry for the diagnostics.
struct diagnosticRecord {
  std::string timestamp;
  std::string provider_type;
  std::string operation;
  std::string status;
  std::string model;
  int64_t max_tokens = 0;
  std::string retry_policy;
  std::vector<std::string> validation_errs;
  std::map<std::string, std::string> details;
  int64_t duration = 0;
  std::string error;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("Timestamp", &diagnosticRecord::timestamp),
        jsonx::Field("ProviderType", &diagnosticRecord::provider_type),
        jsonx::Field("Operation", &diagnosticRecord::operation),
        jsonx::Field("Status", &diagnosticRecord::status),
        jsonx::Field("Model", &diagnosticRecord::model),
        jsonx::Field("MaxTokens", &diagnosticRecord::max_tokens),
        jsonx::Field("RetryPolicy", &diagnosticRecord::retry_policy),
        jsonx::Field("ValidationErrs", &diagnosticRecord::validation_errs),
        jsonx::Field("Details", &diagnosticRecord::details),
        jsonx::Field("Duration", &diagnosticRecord::duration),
        jsonx::Field("Error", &diagnosticRecord::error),
    });
    return *d;
  }
};

base::Time utcTime(std::chrono::system_clock::time_point t) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return base::Add(base::Time{}, std::chrono::nanoseconds(ns));
}

}  // namespace

std::string CreationDiagnostic(const ProviderCreationLog& entry) {
  // Each text is masked before it is encoded: in the encoded form the quotes
  // around a quoted value are escaped (api_key=\"...\"), and the redaction
  // would then mask only the backslash and leave the value.
  auto mask = [](const std::string& s) { return tools::logging::RedactSensitive(s); };
  diagnosticRecord r;
  r.timestamp = base::FormatRFC3339Nano(utcTime(entry.timestamp));
  r.provider_type = mask(entry.provider_type);
  r.operation = mask(entry.operation);
  r.status = mask(entry.status);
  r.model = mask(entry.model);
  r.max_tokens = entry.max_tokens;
  r.retry_policy = mask(entry.retry_policy);
  for (const std::string& e : entry.validation_errs) r.validation_errs.push_back(mask(e));
  for (const auto& [k, v] : entry.details) r.details[mask(k)] = mask(v);
  r.duration = entry.duration.count();
  r.error = mask(entry.error);
  base::Result<std::string> json = jsonx::MarshalIndent(r, "  ");
  // Only texts and numbers are encoded, so this cannot fail in practice.
  return "[ProviderFactory] " + (json.ok() ? *json : mask(json.error().message()));
}

ProviderFactory::ProviderFactory() = default;

ProviderFactory& ProcessFactory() {
  static ProviderFactory* factory = new ProviderFactory();
  return *factory;
}

void ProviderFactory::SetDefaultModelResolver(DefaultModelResolver resolver) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  resolver_ = std::move(resolver);
}

void ProviderFactory::SetDefaultHTTPTimeout(std::chrono::milliseconds timeout) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  default_timeout_ = timeout;
}

std::chrono::milliseconds ProviderFactory::CallTimeoutFor(std::string_view type, const ProviderConfig& config) const {
  if (config.timeout.count() > 0) return config.timeout;
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    if (default_timeout_.count() > 0) return default_timeout_;
  }
  if (isLocal(type) || type == "deepseek") return std::chrono::seconds(1800);
  return std::chrono::seconds(900);
}

std::vector<ProviderCreationLog> ProviderFactory::CreationLog() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return std::vector<ProviderCreationLog>(log_.begin(), log_.end());
}

void ProviderFactory::log(ProviderCreationLog entry) {
  // Formatted and written outside the lock: the debug logger may be slow.
  std::optional<std::string> diagnostic;
  if (diagnostics_.load()) diagnostic = CreationDiagnostic(entry);
  {
    std::unique_lock<std::shared_mutex> lock(mu_);
    if (log_.size() >= kMaxLogEntries) log_.pop_front();
    log_.push_back(std::move(entry));
  }
  if (diagnostic) tools::logging::Default()->Debug(*diagnostic);
}

base::Error ProviderFactory::ValidateAPIKey(std::string_view type, std::string_view key) const {
  if (isLocal(type) || !key.empty()) return base::Error();
  return errors::NewBotError(
      errors::kCodeSetup,
      base::Sprintf("%s API key not provided (set environment variable or ProviderConfig.APIKey)", type));
}

base::Error ProviderFactory::ValidateModel(std::string_view type, std::string_view model) const {
  if (tools::providercatalog::ModelsAreLocallyInstalled(type)) return base::Error();
  std::vector<std::string> known = tools::providercatalog::KnownModels(type);
  if (known.empty() || std::find(known.begin(), known.end(), model) != known.end()) return base::Error();
  return base::Errorf("model %q is not in the catalog for provider %s (catalog models: %v)", model, type, known);
}

ProviderConfig ProviderFactory::normalise(std::string_view type, ProviderConfig config) {
  if (config.model.empty()) {
    DefaultModelResolver resolver;
    {
      std::shared_lock<std::shared_mutex> lock(mu_);
      resolver = resolver_;
    }
    if (resolver) config.model = resolver(type);
    if (config.model.empty()) config.model = tools::providercatalog::DefaultModel(type);
  }
  config.max_tokens = budgets_.ResolveMaxTokens(type, config.model, config.max_tokens);
  if (!config.retry_policy) config.retry_policy = default_policy_;
  if (config.base_url.empty()) config.base_url = tools::providercatalog::ChatURL(type);
  return config;
}

base::Result<std::shared_ptr<Provider>> ProviderFactory::construct(std::string_view type,
                                                                   const ProviderConfig& config) {
  if (isOpenAICompatible(type)) {
    if (config.base_url.empty()) {
      return errors::NewBotErrorWithCause(
          errors::kCodeSetup, std::string(type),
          base::Error::New("no chat URL: the catalog declares no chat_url for this provider"));
    }
    OpenAICompatConfig c;
    c.name = std::string(type);
    c.base_url = config.base_url;
    c.api_key = config.api_key;
    c.model = config.model;
    c.max_tokens = config.max_tokens;
    c.reasoning_effort = config.reasoning_effort;
    c.reasoning = config.reasoning;
    c.temperature = config.temperature;
    c.timeout = CallTimeoutFor(type, config);
    c.structured_output_mode = type == "deepseek" ? "tool_strict" : "";
    if (type == "deepseek") {
      c.omit_sampling_params = true;
    } else if (auto m = tools::providercatalog::ResolveModel(type, config.model)) {
      c.omit_sampling_params = m->model.default_sampling_only;
    }
    c.reasoning_dialect = type == "openrouter" ? kReasoningField
                          : type == "deepseek" ? kReasoningThinking
                                               : kReasoningNone;
    c.require_parameters = type == "openrouter";
    c.max_completion_tokens = type == "openai";
    c.stream_idle_timeout = isLocal(type) ? std::chrono::milliseconds(0) : kIdleLimit;
    c.budgets = &budgets_;
    auto client = std::make_shared<OpenAICompatProvider>(std::move(c));
    client->SetRetryPolicy(*config.retry_policy);
    return std::shared_ptr<Provider>(client);
  }
  if (type == "anthropic" || type == "claude-ai") {
    base::Result<std::shared_ptr<AnthropicProvider>> a =
        AnthropicProvider::New(config, CallTimeoutFor(type, config), std::string(type), type == "claude-ai",
                               tools::providercatalog::DefaultModel(type), &budgets_);
    if (!a.ok()) return a.error();
    return std::shared_ptr<Provider>(*a);
  }
  if (type == "openai-codex") {
    base::Result<std::shared_ptr<OpenAICodexProvider>> c =
        OpenAICodexProvider::New(config, CallTimeoutFor(type, config));
    if (!c.ok()) return c.error();
    return std::shared_ptr<Provider>(*c);
  }
  return errors::NewBotError(errors::kCodeSetup, base::Sprintf("unknown provider type: %v", type));
}

base::Result<std::shared_ptr<Provider>> ProviderFactory::CreateProvider(const base::Context&, std::string_view type,
                                                                        const std::optional<ProviderConfig>& given) {
  const auto started = std::chrono::steady_clock::now();
  ProviderCreationLog entry;
  entry.timestamp = std::chrono::system_clock::now();
  entry.provider_type = std::string(type);
  entry.operation = "create_provider";
  ProviderConfig config = normalise(type, given.value_or(ProviderConfig{}));
  entry.model = config.model;
  entry.max_tokens = config.max_tokens;
  auto fail = [&](const char* status, const base::Error& err, bool validation) {
    entry.status = status;
    entry.error = err.message();
    if (validation) entry.validation_errs.push_back(err.message());
    log(std::move(entry));
  };
  for (const BeforeCreationHook& hook : before_) {
    if (base::Error err = hook(config)) {
      fail("failed_validation", err, true);
      return base::Errorf("CreateProvider: hook: %w", err);
    }
  }
  if (base::Error err = ValidateAPIKey(type, config.api_key)) {
    fail("failed_api_key_validation", err, true);
    return base::Errorf("CreateProvider: validate a p i key: %w", err);
  }
  if (base::Error warning = ValidateModel(type, config.model)) {
    entry.validation_errs.push_back(warning.message());
    entry.details["model_validation_warning"] = warning.message();
  }
  base::Result<std::shared_ptr<Provider>> client = construct(type, config);
  if (!client.ok()) {
    fail("failed_creation", client.error(), false);
    return base::Errorf("CreateProvider: %w", client.error());
  }
  for (const AfterCreationHook& hook : after_) {
    if (base::Error err = hook(*client, config)) {
      fail("failed_post_creation", err, false);
      return base::Errorf("CreateProvider: hook: %w", err);
    }
  }
  entry.status = "success";
  entry.duration = std::chrono::steady_clock::now() - started;
  entry.details["retry_policy"] = base::Sprintf("max_retries=%d", config.retry_policy->max_retries);
  log(std::move(entry));
  return client;
}

}  // namespace tools::bot::providers
