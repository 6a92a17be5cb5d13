// Connection tests of catalogue providers: resolve the provider's credential,
// call a cheap endpoint of the provider with it within 5 seconds (bodies cut
// at 8 MiB, redirects never followed), judge the answer and list the models
// it offers. The code-assistant provider gets a one-line streamed request
// whose transfer ends once the headers are in; the model router gets its
// listing ranked by price and benchmark quality; LM Studio a second listing
// of model types. A Prober holds no lock and may be used from several
// threads.
//
//   providerprobe::Prober prober(*providercatalog::Load());
//   base::Result<providerprobe::ProbeResult> r = prober.TestConnection(ctx, "openai");
//   if (const providerprobe::Error* e = base::As<providerprobe::Error>(r.error())) Show(e->kind);
#ifndef CREDENTIALS_PROVIDERPROBE_PROBE_H_
#define CREDENTIALS_PROVIDERPROBE_PROBE_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "custody/http.h"
#include "custody/status.h"
#include "providercatalog/catalog.h"

namespace providerprobe {

// "provider not in catalog".
const base::Error& ErrProviderNotInCatalog();

// Why a test failed.
inline constexpr const char* kKindConfig = "config";
inline constexpr const char* kKindAuth = "auth";
inline constexpr const char* kKindHTTP = "http";
inline constexpr const char* kKindNetwork = "network";
inline constexpr const char* kKindTimeout = "timeout";
inline constexpr const char* kKindUnsupported = "unsupported";

// A failed test: "providerprobe: <provider>: <msg>[: <cause>]".
struct Error {
  std::string provider;
  std::string kind;
  int status = 0;  // the HTTP status when one was received
  std::string msg;
};

struct Model {
  std::string id;
  std::string name;
  // The types the listing declared for the model: absent when it declared
  // nothing, present (even empty) when it did.
  std::optional<std::vector<std::string>> capabilities;
  bool remote = false;  // listed by a local server, run on a remote host
};

struct ProbeResult {
  std::string provider;     // the catalogue id
  std::string verified_by;  // "probe" or "credential"
  std::chrono::nanoseconds latency{0};
  std::vector<Model> models;
};

// One model of the router's listing that may be ranked.
struct ListedModel {
  std::string id;
  std::string name;
};
// One benchmark record of the router.
struct Benchmark {
  std::string model_permaslug;
  std::string display_name;
  std::optional<double> intelligence_index;
  std::optional<double> coding_index;
  std::optional<double> agentic_index;
  std::string prompt_price;      // decimal text
  std::string completion_price;  // decimal text
};
// Ranks benchmarked models by quality (the mean of their index percentiles,
// at least 50) per weighted price; keyed lists the kept listing models by id
// and canonical slug. Keeps at most limit (all when limit is 0).
std::vector<Model> RankOpenRouterValueModels(const std::map<std::string, ListedModel>& keyed,
                                             const std::vector<Benchmark>& benchmarks, size_t limit);

class Prober {
 public:
  // Resolves the bearer value of a provider (default: credentials::Resolve).
  using CredentialSource = std::function<base::Result<std::string>(const base::Context&, const std::string&)>;
  // Reads a provider's credential status (default: credentials::Status).
  using StatusSource = std::function<base::Result<custody::Status>(const base::Context&, const std::string&)>;

  explicit Prober(providercatalog::Catalog catalog, custody::HttpDoer& http = custody::DefaultHttpClient());
  void set_credential_source(CredentialSource f) { credential_ = std::move(f); }
  void set_status_source(StatusSource f) { status_ = std::move(f); }
  // The deadline of each request (5 s).
  void set_request_timeout(std::chrono::milliseconds t) { timeout_ = t; }

  base::Result<ProbeResult> TestConnection(const base::Context& ctx, const std::string& provider) const;

 private:
  struct Answer;
  base::Result<Answer> get(const base::Context& ctx, const providercatalog::Provider& p, const std::string& url,
                           const std::string* key) const;
  base::Result<Answer> send(const base::Context& ctx, const providercatalog::Provider& p,
                            custody::HttpRequest request) const;
  base::Result<ProbeResult> codex(const base::Context& ctx, const providercatalog::Provider& p,
                                  const std::string& key) const;
  base::Result<ProbeResult> openRouter(const base::Context& ctx, const providercatalog::Provider& p,
                                       const std::string* key) const;
  std::vector<Model> withDeclaredTypes(const base::Context& ctx, const providercatalog::Provider& p,
                                       std::vector<Model> models) const;

  providercatalog::Catalog catalog_;
  custody::HttpDoer* http_;
  CredentialSource credential_;
  StatusSource status_;
  std::chrono::milliseconds timeout_{5000};
};

}  // namespace providerprobe

#endif  // CREDENTIALS_PROVIDERPROBE_PROBE_H_
