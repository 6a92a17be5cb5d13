// The provider catalogue: every outside or local service the system can use,
// with its identity, aliases, kind, endpoints, authentication, capabilities
// and models, and the lookups over it. A loaded Catalog is never changed and
// may be shared by any number of threads; lookups return copies.
//
//   base::Result<providercatalog::Catalog> c = providercatalog::Load();
//   std::optional<providercatalog::Provider> p = c->Get("aws-polly");  // polly
#ifndef PROVIDERCATALOG_CATALOG_H_
#define PROVIDERCATALOG_CATALOG_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace providercatalog {

struct Auth {
  std::vector<std::string> methods;  // "none", "api_key", "oauth"
  bool requires_key = false;
  std::string env_var;
  static const jsonx::RecordDesc& JsonFields();
};

struct Fallback {
  bool auto_fallback_eligible = false;
  int64_t priority = 0;
  std::string billing;  // "", "free", "local", "metered", "subscription"
  static const jsonx::RecordDesc& JsonFields();
};

struct ModelRecommendation {
  std::string target;
  std::string draft;
  int64_t speedup_pct = 0;
  double acceptance_rate = 0;
  std::string note;
  static const jsonx::RecordDesc& JsonFields();
};

struct Guidance {
  std::string setup_url;
  std::string docs_url;
  std::vector<std::string> tips;
  std::vector<std::string> performance_tips;
  std::vector<ModelRecommendation> recommended_models;
  static const jsonx::RecordDesc& JsonFields();
};

struct ModelOption {
  std::string id;
  std::vector<std::string> values;
  std::string default_value;
  static const jsonx::RecordDesc& JsonFields();
};

struct Model {
  std::string id;
  std::string name;
  std::string publisher;
  std::vector<std::string> capabilities;
  std::vector<ModelOption> options;
  bool recommended = false;
  int64_t max_output_tokens = 0;
  int64_t max_output_limit = 0;
  int64_t context_window = 0;
  bool default_sampling_only = false;
  static const jsonx::RecordDesc& JsonFields();
};

struct Provider {
  std::string id;
  std::vector<std::string> aliases;
  std::map<std::string, std::string> gateway_aliases;
  std::string title;
  std::string kind;  // "llm", "tts", "image", "music", "decision", "hub"
  std::string description;
  std::string connection_type;  // "", "cloud", "local_server", "local_cli", "gateway"
  std::string service_id;
  std::string adapter_type;
  std::string base_url;
  std::string health_path;  // a path, or "none"
  std::string chat_url;
  Auth auth;
  std::vector<std::string> capabilities;
  std::map<std::string, std::string> capability_paths;
  std::map<std::string, std::string> capability_path_sources;
  std::string default_model;
  std::vector<Model> models;
  std::string models_synced_at;
  int64_t recommendation_rank = 0;
  Fallback fallback;
  std::string remediation;
  std::string disclosure;
  std::optional<Guidance> guidance;
  static const jsonx::RecordDesc& JsonFields();
};

// A decision model measured against a fixed question set.
struct MeasuredModel {
  std::string policy_version;
  std::string provider;
  std::string reported_provider;
  std::string model;
  std::string build;
  std::string predicate_version;
  std::string evidence_version;
  double cutoff = 0;
  std::string report_sha256;
  std::string holdout_report_sha256;
  static const jsonx::RecordDesc& JsonFields();
};

struct Catalog {
  int64_t schema_version = 0;
  std::string catalog_version;
  std::vector<Provider> providers;
  std::vector<MeasuredModel> measured_models;

  // The canonical id of an id or alias: trimmed, lower-cased, and mapped to
  // the first provider whose id or alias matches; unmatched input comes back
  // normalised.
  std::string Canonical(std::string_view id) const;
  // A copy of the provider of that id or alias.
  std::optional<Provider> Get(std::string_view id) const;
  // The name under which a gateway knows the provider.
  std::optional<std::string> GatewayAlias(std::string_view provider, std::string_view gateway) const;
  // The measured model of exactly this tuple.
  std::optional<MeasuredModel> Measured(std::string_view provider, std::string_view reported_provider,
                                        std::string_view model, std::string_view build,
                                        std::string_view predicate_version) const;
  // The first broken catalogue rule, or no error.
  base::Error Validate() const;

  static const jsonx::RecordDesc& JsonFields();
};

}  // namespace providercatalog

#endif  // PROVIDERCATALOG_CATALOG_H_
