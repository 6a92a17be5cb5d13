/*
 * Maps the catalogue's records to their JSON members, checks a catalogue against its rules and
 * answers lookups over it. Canonical turns an id or alias into the spelling stored in the
 * catalogue, and Get and GatewayAlias go through it before they compare ids exactly; Measured
 * compares its arguments as given. Validate works in three passes, providers, then aliases, then
 * measured models, and stops at the first broken rule. The lookups don't call Validate, yet they
 * rely on what it establishes: names that belong to one provider and measurement tuples that don't
 * repeat.
 */
#include "providercatalog/catalog.h"

#include <cmath>
#include <set>
#include <unordered_map>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace providercatalog {

using jsonx::kOmitEmpty;

// The descriptor is built on the first call, which C++ makes safe between threads, and is
// deliberately never deleted, so references to it stay valid even while static objects are
// destroyed at exit. The other JsonFields functions here work the same way.
const jsonx::RecordDesc& Auth::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("methods", &Auth::methods, kOmitEmpty),
      jsonx::Field("requires_key", &Auth::requires_key),
      jsonx::Field("env_var", &Auth::env_var, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& Fallback::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("auto_fallback_eligible", &Fallback::auto_fallback_eligible),
      jsonx::Field("priority", &Fallback::priority, kOmitEmpty),
      jsonx::Field("billing", &Fallback::billing, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& ModelRecommendation::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("target", &ModelRecommendation::target),
      jsonx::Field("draft", &ModelRecommendation::draft),
      jsonx::Field("speedup_pct", &ModelRecommendation::speedup_pct),
      jsonx::Field("acceptance_rate", &ModelRecommendation::acceptance_rate),
      jsonx::Field("note", &ModelRecommendation::note, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& Guidance::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("setup_url", &Guidance::setup_url, kOmitEmpty),
      jsonx::Field("docs_url", &Guidance::docs_url, kOmitEmpty),
      jsonx::Field("tips", &Guidance::tips, kOmitEmpty),
      jsonx::Field("performance_tips", &Guidance::performance_tips, kOmitEmpty),
      jsonx::Field("recommended_models", &Guidance::recommended_models, kOmitEmpty),
  });
  return *d;
}

// The JSON member is called "default", which is a C++ keyword, so the struct field has to be
// default_value.
const jsonx::RecordDesc& ModelOption::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &ModelOption::id),
      jsonx::Field("values", &ModelOption::values),
      jsonx::Field("default", &ModelOption::default_value, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& Model::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &Model::id),
      jsonx::Field("name", &Model::name, kOmitEmpty),
      jsonx::Field("publisher", &Model::publisher, kOmitEmpty),
      jsonx::Field("capabilities", &Model::capabilities, kOmitEmpty),
      jsonx::Field("options", &Model::options, kOmitEmpty),
      jsonx::Field("recommended", &Model::recommended, kOmitEmpty),
      jsonx::Field("max_output_tokens", &Model::max_output_tokens, kOmitEmpty),
      jsonx::Field("max_output_limit", &Model::max_output_limit, kOmitEmpty),
      jsonx::Field("context_window", &Model::context_window, kOmitEmpty),
      jsonx::Field("default_sampling_only", &Model::default_sampling_only, kOmitEmpty),
  });
  return *d;
}

// Each entry ties a JSON name to a struct field, so a new field of Provider needs an entry here as
// well. guidance is a std::optional in the struct, which lets a provider without guidance be told
// from one whose guidance is empty.
const jsonx::RecordDesc& Provider::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &Provider::id),
      jsonx::Field("aliases", &Provider::aliases, kOmitEmpty),
      jsonx::Field("gateway_aliases", &Provider::gateway_aliases, kOmitEmpty),
      jsonx::Field("title", &Provider::title),
      jsonx::Field("kind", &Provider::kind),
      jsonx::Field("description", &Provider::description, kOmitEmpty),
      jsonx::Field("connection_type", &Provider::connection_type, kOmitEmpty),
      jsonx::Field("service_id", &Provider::service_id, kOmitEmpty),
      jsonx::Field("adapter_type", &Provider::adapter_type, kOmitEmpty),
      jsonx::Field("base_url", &Provider::base_url, kOmitEmpty),
      jsonx::Field("health_path", &Provider::health_path, kOmitEmpty),
      jsonx::Field("chat_url", &Provider::chat_url, kOmitEmpty),
      jsonx::Field("auth", &Provider::auth),
      jsonx::Field("capabilities", &Provider::capabilities, kOmitEmpty),
      jsonx::Field("capability_paths", &Provider::capability_paths, kOmitEmpty),
      jsonx::Field("capability_path_sources", &Provider::capability_path_sources, kOmitEmpty),
      jsonx::Field("default_model", &Provider::default_model, kOmitEmpty),
      jsonx::Field("models", &Provider::models, kOmitEmpty),
      jsonx::Field("models_synced_at", &Provider::models_synced_at, kOmitEmpty),
      jsonx::Field("recommendation_rank", &Provider::recommendation_rank, kOmitEmpty),
      jsonx::Field("fallback", &Provider::fallback),
      jsonx::Field("remediation", &Provider::remediation, kOmitEmpty),
      jsonx::Field("disclosure", &Provider::disclosure, kOmitEmpty),
      jsonx::Field("guidance", &Provider::guidance, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& MeasuredModel::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("policy_version", &MeasuredModel::policy_version),
      jsonx::Field("provider", &MeasuredModel::provider),
      jsonx::Field("reported_provider", &MeasuredModel::reported_provider),
      jsonx::Field("model", &MeasuredModel::model),
      jsonx::Field("build", &MeasuredModel::build),
      jsonx::Field("predicate_version", &MeasuredModel::predicate_version),
      jsonx::Field("evidence_version", &MeasuredModel::evidence_version),
      jsonx::Field("cutoff", &MeasuredModel::cutoff),
      jsonx::Field("report_sha256", &MeasuredModel::report_sha256),
      jsonx::Field("holdout_report_sha256", &MeasuredModel::holdout_report_sha256),
  });
  return *d;
}

const jsonx::RecordDesc& Catalog::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schema_version", &Catalog::schema_version),
      jsonx::Field("catalog_version", &Catalog::catalog_version),
      jsonx::Field("providers", &Catalog::providers),
      jsonx::Field("measured_models", &Catalog::measured_models, kOmitEmpty),
  });
  return *d;
}

namespace {

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values other than EOF, which a plain char above 0x7F can be.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool equalFold(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// A SHA-256 digest is 32 bytes, hence 64 hex digits. Upper-case digits are refused, so a digest
// has one spelling and can be compared as plain text.
bool isHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// An absolute http(s) URL with a host.
bool absoluteHTTP(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  std::string scheme = lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority[0] == '[' ? authority : authority.substr(0, authority.rfind(':'));
  if (host.empty()) return false;
  // The scan covers the whole URL, path and query included, and refuses spaces, control bytes and
  // DEL. The cast makes bytes from 0x80 up large instead of negative, so they pass.
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// None of the three lists holds the empty string. validateProvider tests for empty first where a
// value is optional, as for connection_type and billing; kind has no such test and is therefore
// mandatory.
constexpr std::string_view kKinds[] = {"llm", "tts", "image", "music", "decision", "hub"};
constexpr std::string_view kConnections[] = {"cloud", "local_server", "local_cli", "gateway"};
constexpr std::string_view kBilling[] = {"free", "local", "metered", "subscription"};

// Checks the rules that concern one provider alone; clashes between providers are left to
// Validate. The id is checked first because the later messages name the provider by it, and index
// serves only the message for an empty id.
base::Error validateProvider(const Provider& p, size_t index) {
  if (p.id.empty()) return base::Errorf("providercatalog: provider at index %d has empty id", index);
  if (p.title.empty()) return base::Errorf("providercatalog: provider %q has empty title", p.id);
  if (!base::OneOf(p.kind, kKinds))
    return base::Errorf("providercatalog: provider %q has invalid kind %q", p.id, p.kind);
  if (!p.connection_type.empty() && !base::OneOf(p.connection_type, kConnections)) {
    return base::Errorf("providercatalog: provider %q has invalid connection_type %q", p.id, p.connection_type);
  }
  if (!p.fallback.billing.empty() && !base::OneOf(p.fallback.billing, kBilling)) {
    return base::Errorf("providercatalog: provider %q has invalid billing %q", p.id, p.fallback.billing);
  }
  if (!p.base_url.empty() && p.health_path.empty()) {
    return base::Errorf("providercatalog: provider %q has a base_url but no health_path; declare a path or %q", p.id,
                        "none");
  }
  if (p.base_url.empty() && p.health_path != "none") {
    return base::Errorf(
        "providercatalog: provider %q has no base_url, so no endpoint can be formed; declare one or health_path %q",
        p.id, "none");
  }
  if (!p.chat_url.empty() && !absoluteHTTP(p.chat_url)) {
    return base::Errorf("providercatalog: provider %q has chat_url %q, which is not an absolute http(s) URL", p.id,
                        p.chat_url);
  }
  // The rule needs a model list to check against, so a provider without models may offer whatever
  // it likes. It also runs one way only: a model may serve a capability that the provider doesn't
  // offer.
  if (!p.models.empty()) {
    for (const std::string& cap : p.capabilities) {
      bool served = false;
      for (const Model& m : p.models) {
        for (const std::string& c : m.capabilities) served = served || c == cap;
      }
      if (!served) {
        return base::Errorf("providercatalog: provider %q offers capability %q but none of its models serves it", p.id,
                            cap);
      }
    }
  }
  // An empty spelling is refused here because GatewayAlias would otherwise return it as a found
  // name, and an empty gateway because GatewayAlias never looks one up.
  for (const auto& [gateway, name] : p.gateway_aliases) {
    if (gateway.empty())
      return base::Errorf("providercatalog: provider %q has an empty gateway name in gateway_aliases", p.id);
    if (name.empty()) {
      return base::Errorf("providercatalog: provider %q has an empty gateway spelling for gateway %q", p.id, gateway);
    }
  }
  return {};
}

}  // namespace

// A match returns the id as the catalogue spells it, which need not be lower case; only unmatched
// input comes back lower-cased. With provider polly and alias aws_polly, " AWS_POLLY " gives
// polly, while " No-Such " gives no-such. A non-empty result therefore doesn't prove that the
// provider exists; Get does that.
std::string Catalog::Canonical(std::string_view id) const {
  std::string n = lower(base::TrimWhiteSpace(id));
  if (n.empty()) return "";
  // Id and aliases of one provider are tried before the next provider, so list order would decide
  // a clash. After Validate has passed there is none, since a lower-cased name then belongs to a
  // single provider.
  for (const Provider& p : providers) {
    if (equalFold(p.id, n)) return p.id;
    for (const std::string& a : p.aliases) {
      if (equalFold(a, n)) return p.id;
    }
  }
  return n;
}

// The exact comparison is enough because Canonical returns a known provider's id in its stored
// spelling. Blank input canonicalises to "" and is turned away before the loop.
std::optional<Provider> Catalog::Get(std::string_view id) const {
  std::string c = Canonical(id);
  if (c.empty()) return std::nullopt;
  for (const Provider& p : providers) {
    if (p.id == c) return p;
  }
  return std::nullopt;
}

// The provider may be given as id or alias in any case, but the gateway must match its map key
// exactly. An unknown provider, an empty gateway and a missing entry all give an empty optional.
std::optional<std::string> Catalog::GatewayAlias(std::string_view provider, std::string_view gateway) const {
  std::string c = Canonical(provider);
  if (c.empty() || gateway.empty()) return std::nullopt;
  for (const Provider& p : providers) {
    if (p.id != c) continue;
    // The map uses the default string ordering, which offers no lookup by string_view, so a
    // std::string key is built.
    auto it = p.gateway_aliases.find(std::string(gateway));
    if (it == p.gateway_aliases.end()) return std::nullopt;
    return it->second;
  }
  return std::nullopt;
}

// All five fields must be equal byte for byte, with no trimming, case folding or alias lookup. A
// caller holding an alias has to resolve it through Canonical first, or the entry won't be found.
std::optional<MeasuredModel> Catalog::Measured(std::string_view provider, std::string_view reported_provider,
                                               std::string_view model, std::string_view build,
                                               std::string_view predicate_version) const {
  for (const MeasuredModel& m : measured_models) {
    if (m.provider == provider && m.reported_provider == reported_provider && m.model == model && m.build == build &&
        m.predicate_version == predicate_version) {
      return m;
    }
  }
  return std::nullopt;
}

base::Error Catalog::Validate() const {
  if (schema_version == 0) return base::Error::New("providercatalog: schema_version is unset");
  if (catalog_version.empty()) return base::Error::New("providercatalog: catalog_version is empty");
  // Maps the lower-cased id to the id as written, so that ids differing only in case clash and the
  // message can show both: "A" after "a" reports "A" (also "a").
  std::unordered_map<std::string, std::string> ids;
  for (size_t i = 0; i < providers.size(); ++i) {
    const Provider& p = providers[i];
    if (base::Error err = validateProvider(p, i)) return err;
    auto [it, fresh] = ids.emplace(lower(p.id), p.id);
    if (!fresh) return base::Errorf("providercatalog: duplicate provider id %q (also %q)", p.id, it->second);
  }
  // Aliases get their own pass, starting from the full set of ids, so that an alias is also
  // checked against providers listed after its own. With providers a and b, alias "B" on a becomes
  // the key "b", already held by b, and is reported.
  std::unordered_map<std::string, std::string> names = ids;
  for (const Provider& p : providers) {
    for (const std::string& a : p.aliases) {
      if (a.empty()) return base::Errorf("providercatalog: provider %q has an empty alias", p.id);
      auto [it, fresh] = names.emplace(lower(a), p.id);
      // A name already held by the same provider is allowed, so an alias may repeat its own
      // provider's id or another of its aliases.
      if (!fresh && it->second != p.id) {
        return base::Errorf("providercatalog: alias %q of provider %q collides with %q", a, p.id, it->second);
      }
    }
  }
  // Holds the five fields that Measured matches on, so refusing a repeat means that a lookup has
  // at most one possible answer. An ordered set is used because std::hash has no form for a vector
  // of strings.
  std::set<std::vector<std::string>> tuples;
  for (size_t i = 0; i < measured_models.size(); ++i) {
    const MeasuredModel& m = measured_models[i];
    if (m.policy_version.empty() || m.provider.empty() || m.reported_provider.empty() || m.model.empty() ||
        m.build.empty() || m.predicate_version.empty() || m.evidence_version.empty()) {
      return base::Errorf("providercatalog: measured model at index %d is missing a field", i);
    }
    // NaN needs its own test because both comparisons are false for it and would let it through.
    // The bounds 0 and 1 themselves are allowed.
    if (std::isnan(m.cutoff) || m.cutoff < 0 || m.cutoff > 1) {
      return base::Errorf("providercatalog: measured model at index %d has cutoff %v outside [0, 1]", i, m.cutoff);
    }
    if (!isHex64(m.report_sha256))
      return base::Errorf("providercatalog: measured model at index %d has an invalid report_sha256", i);
    if (!isHex64(m.holdout_report_sha256)) {
      return base::Errorf("providercatalog: measured model at index %d has an invalid holdout_report_sha256", i);
    }
    if (!Get(m.provider))
      return base::Errorf("providercatalog: measured model at index %d names unknown provider %q", i, m.provider);
    // insert reports false when the tuple is already present. Versions of policy and evidence, the
    // cutoff and the digests are left out, so two entries differing only in those still count as a
    // repeat.
    if (!tuples.insert({m.provider, m.reported_provider, m.model, m.build, m.predicate_version}).second) {
      return base::Errorf("providercatalog: measured model at index %d repeats a measurement tuple", i);
    }
  }
  return {};
}

}  // namespace providercatalog
