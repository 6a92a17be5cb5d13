/*
 * Turns the embedded provider catalogue into the records the daemon serves, and answers lookups
 * and refusal sentences from them. The first call that needs the data builds one shared table;
 * later calls read it without locking because it is not changed afterwards. Lookups normalise
 * their text, search that table and return copies, while the list of configurations and the
 * catalogue itself are handed out by reference. A load failure is kept in the table and shows up
 * through CatalogLoadError, so a start-up check has to ask for it; the lookups themselves just
 * find nothing.
 */
#include "zarnud/internal/settings/providers.h"

#include <cctype>

#include "base/format.h"
#include "base/utf8.h"
#include "providercatalog/embedded.h"

namespace zarnud::settings {

namespace {

ProviderModel servedModel(const providercatalog::Model& m) {
  return ProviderModel{m.id, m.name, m.publisher, m.capabilities, m.options, m.recommended};
}

// Flattens the nested catalogue record (auth, fallback) into the served one. A field added to
// Provider must be copied here and, if clients are to see it, listed in Provider::JsonFields too.
Provider served(const providercatalog::Provider& p) {
  Provider out;
  out.ID = p.id;
  out.Title = p.title;
  out.Description = p.description;
  out.DefaultModel = p.default_model;
  out.RequiresKey = p.auth.requires_key;
  out.EnvVar = p.auth.env_var;
  out.BaseURL = p.base_url;
  out.AuthMethods = p.auth.methods;
  out.SetupInstructions = p.remediation;
  out.Guidance = p.guidance;
  out.Capabilities = p.capabilities;
  for (const providercatalog::Model& m : p.models) out.Models.push_back(servedModel(m));
  out.RecommendationRank = p.recommendation_rank;
  out.ConnectionType = p.connection_type;
  out.HealthPath = p.health_path;
  out.ServiceID = p.service_id;
  out.AdapterType = p.adapter_type;
  out.CapabilityPaths = p.capability_paths;
  out.Disclosure = p.disclosure;
  out.Billing = p.fallback.billing;
  return out;
}

// The package values, built on first use.
struct Tables {
  // Set when either load failed; empty means that both the catalogue and the configurations are
  // usable.
  base::Error err;
  providercatalog::Catalog catalog;
  std::vector<Provider> providers;
  std::vector<providercatalog::Configuration> configurations;
};

const Tables& tables() {
  // Initialising a function-local static runs once even when several threads arrive together. The
  // table is deliberately not freed, so references into it stay valid until the process ends.
  static const Tables* t = [] {
    auto* out = new Tables;
    base::Result<providercatalog::Catalog> c = providercatalog::Load();
    if (!c.ok()) {
      // A catalogue failure leaves every list empty, so GetProvider and the other lookups return
      // no result.
      out->err = base::Errorf("zarnu-tools provider catalog: %v", c.error());
      return out;
    }
    out->catalog = *c;
    // Filled before the configurations are loaded: if only those fail, err is set but the
    // providers can still be looked up.
    for (const providercatalog::Provider& p : out->catalog.providers) out->providers.push_back(served(p));
    base::Result<std::vector<providercatalog::Configuration>> conf = providercatalog::EmbeddedConfigurations();
    if (!conf.ok()) {
      out->err = base::Errorf("zarnu-tools configurations: %v", conf.error());
      return out;
    }
    out->configurations = *conf;
    return out;
  }();
  return *t;
}

// The catalogue title of the provider, or the text as passed.
std::string title(const std::string& provider) {
  // GetProvider also accepts aliases and loose spelling, so "openrouter" reads "OpenRouter" in a
  // sentence, while an unknown "acme" is shown as typed.
  std::optional<Provider> p = GetProvider(provider);
  if (p && !p->Title.empty()) return p->Title;
  return provider;
}

const char kRouting[] = "Settings > Routing > ";

}  // namespace

std::string ProviderKey(std::string_view text) {
  std::string out(base::TrimWhiteSpace(text));
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes of non-ASCII text can have where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const std::vector<std::pair<std::string, std::string>>& TaskLabels() {
  // A vector of pairs rather than a map, since the order is part of the result. The labels also
  // end the "Settings > Routing > " advice, so changing one changes the refusal sentences.
  static const auto* labels = new std::vector<std::pair<std::string, std::string>>{
      {"analysis.text", "Analysis"},
      {"media.voice", "Speech Generation"},
      {"media.image", "Image"},
      {"media.music", "Music"},
      {"chat.project", "Project Assistant"},
      {"chat.character", "Character Chat"},
      {"decision.presence", "Decisioning"},
      {"decision.same_entity", "Same Entity"},
  };
  return *labels;
}

std::string TaskLabel(const std::string& task) {
  for (const auto& [id, label] : TaskLabels()) {
    if (id == task) return label;
  }
  return task;
}

const jsonx::RecordDesc& ProviderModel::JsonFields() {
  // The fields are written in the order listed. The keys are what clients read, so renaming a
  // member is harmless but renaming a key is not.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &ProviderModel::ID),
      jsonx::Field("name", &ProviderModel::Name, jsonx::kOmitEmpty),
      jsonx::Field("publisher", &ProviderModel::Publisher, jsonx::kOmitEmpty),
      jsonx::Field("capabilities", &ProviderModel::Capabilities, jsonx::kOmitEmpty),
      jsonx::Field("options", &ProviderModel::Options, jsonx::kOmitEmpty),
      jsonx::Field("recommended", &ProviderModel::Recommended),
  });
  return *d;
}

const jsonx::RecordDesc& Provider::JsonFields() {
  // Billing has no entry here, which is what keeps it out of the served JSON. The order matters as
  // well: "id" comes first and "title" second.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &Provider::ID),
      jsonx::Field("title", &Provider::Title),
      jsonx::Field("description", &Provider::Description),
      jsonx::Field("default_model", &Provider::DefaultModel),
      jsonx::Field("requires_key", &Provider::RequiresKey),
      jsonx::Field("env_var", &Provider::EnvVar, jsonx::kOmitEmpty),
      jsonx::Field("base_url", &Provider::BaseURL, jsonx::kOmitEmpty),
      jsonx::Field("auth_methods", &Provider::AuthMethods, jsonx::kOmitEmpty),
      jsonx::Field("setup_instructions", &Provider::SetupInstructions, jsonx::kOmitEmpty),
      jsonx::Field("guidance", &Provider::Guidance, jsonx::kOmitEmpty),
      jsonx::Field("capabilities", &Provider::Capabilities, jsonx::kOmitEmpty),
      jsonx::Field("models", &Provider::Models, jsonx::kOmitEmpty),
      jsonx::Field("recommendation_rank", &Provider::RecommendationRank),
      jsonx::Field("connection_type", &Provider::ConnectionType, jsonx::kOmitEmpty),
      jsonx::Field("health_path", &Provider::HealthPath, jsonx::kOmitEmpty),
      jsonx::Field("service_id", &Provider::ServiceID, jsonx::kOmitEmpty),
      jsonx::Field("adapter_type", &Provider::AdapterType, jsonx::kOmitEmpty),
      jsonx::Field("capability_paths", &Provider::CapabilityPaths, jsonx::kOmitEmpty),
      jsonx::Field("disclosure", &Provider::Disclosure),
  });
  return *d;
}

bool Provider::DeclaresNoHealthEndpoint() const { return HealthPath == "none"; }

std::optional<std::string> Provider::CapabilityPath(const std::string& task) const {
  auto it = CapabilityPaths.find(task);
  // An empty path in the catalogue counts the same as no entry, so a caller that gets a value can
  // use it without testing for "".
  if (it == CapabilityPaths.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

bool Provider::Measured(const std::string& model) const {
  for (const ProviderModel& m : Models) {
    // The suffix is accepted on the requested name only: a listed "x" matches "x" and "x:latest",
    // but not "x:other".
    if (model == m.ID || model == m.ID + ":latest") return true;
  }
  return false;
}

bool Provider::Offered() const { return !Models.empty(); }

base::Error CatalogLoadError() { return tables().err; }

const providercatalog::Catalog& LoadedCatalog() { return tables().catalog; }

std::vector<Provider> ListProviders() { return tables().providers; }

const std::vector<providercatalog::Configuration>& Configurations() { return tables().configurations; }

std::optional<Provider> GetProvider(const std::string& id) {
  // Canonical maps an alias to the provider's own id, for example "aws-polly" to "polly", so the
  // loop needs only one exact comparison.
  std::string canonical = tables().catalog.Canonical(id);
  for (const Provider& p : tables().providers) {
    if (p.ID == canonical) return p;
  }
  return std::nullopt;
}

std::optional<Provider> ResolveProvider(const std::string& text) {
  std::string wanted = ProviderKey(text);
  if (wanted.empty()) return std::nullopt;
  // An id or alias wins over a key variable of the same name; the variables are searched only when
  // this finds nothing.
  if (std::optional<Provider> p = GetProvider(wanted)) return p;
  for (const Provider& p : tables().providers) {
    // Both sides go through ProviderKey, so "openrouter_api_key" finds the provider whatever the
    // case of its variable in the catalogue.
    if (!p.EnvVar.empty() && ProviderKey(p.EnvVar) == wanted) return p;
  }
  return std::nullopt;
}

bool RunsLocally(const std::string& id) {
  std::optional<providercatalog::Provider> p = tables().catalog.Get(id);
  // An unknown id gives false, so false alone does not prove that the provider is a cloud one.
  return p.has_value() && p->fallback.billing == "local";
}

std::optional<Remediation> ServiceRemediation(const std::string& service_id) {
  std::string wanted = ProviderKey(service_id);
  // Without this, blank text would equal the key of every provider that has no service_id.
  if (wanted.empty()) return std::nullopt;
  for (const providercatalog::Provider& p : tables().catalog.providers) {
    // A provider of the service without remediation text is passed over, so a later one of the
    // same service can still answer.
    if (ProviderKey(p.service_id) != wanted || p.remediation.empty()) continue;
    Remediation r{p.remediation, ""};
    // The setup page is preferred and the docs page stands in when it is empty. Without guidance
    // the url stays empty, and the text is returned all the same.
    if (p.guidance) r.url = !p.guidance->setup_url.empty() ? p.guidance->setup_url : p.guidance->docs_url;
    return r;
  }
  return std::nullopt;
}

std::string NoModelSelectedReason(const std::string& provider, const std::string& task) {
  // A task without a label appears under its id, as in "Settings > Routing > media.other".
  return title(provider) + " has no model selected — choose one in " + kRouting + TaskLabel(task);
}

std::string CannotRenderSpeechReason(const std::string& provider) {
  return title(provider) + " cannot render speech here — choose a model in " + kRouting + TaskLabel("media.voice");
}

std::string AppleSiliconOnlyReason(const std::string& provider) {
  return title(provider) + " runs only on Apple Silicon — choose another model in " + kRouting +
         TaskLabel("media.voice");
}

std::string SpeechEnvironmentMissingReason(const std::string& provider) {
  return title(provider) +
         " needs its speech environment, which is not built — set up Riruz Evazaz in Settings > On-device engines";
}

std::string NoSpeechCheckpointReason(const std::string& provider) {
  return title(provider) +
         " has no speech checkpoint downloaded — download a Qwen3-TTS checkpoint in Settings > On-device engines";
}

std::string UnknownProviderReason(const std::string& provider, const std::string& task) {
  // Quotes the text as passed instead of using title(), since an unknown provider has none; %q
  // also escapes quotes inside it, so a"b is shown as "a\"b".
  return base::Sprintf("Unknown provider %q — choose one in %s", provider, kRouting + TaskLabel(task));
}

std::string DoesNotOfferReason(const std::string& provider, const std::string& task) {
  return title(provider) + " does not offer " + TaskLabel(task) + " — choose one in " + kRouting + TaskLabel(task);
}

std::string UnmeasuredReason(const std::string& provider, const std::string& model) {
  return base::Sprintf("%s has not been measured on %s — choose a listed model", model, title(provider));
}

}  // namespace zarnud::settings
