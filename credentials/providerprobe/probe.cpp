#include "credentials/providerprobe/probe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "base/format.h"
#include "base/utf8.h"
#include "credentials/definitions.h"
#include "credentials/operations.h"
#include "credentials/resolver.h"
#include "custody/url.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace providerprobe {

const base::Error& ErrProviderNotInCatalog() {
  static const base::Error e = base::Error::New("provider not in catalog");
  return e;
}

namespace {

constexpr size_t kMaxBody = 8 << 20;
constexpr size_t kRankLimit = 25;

base::Error fail(const std::string& provider, const char* kind, std::string msg, int status = 0,
                 base::Error cause = {}) {
  std::string text = cause ? base::Sprintf("providerprobe: %s: %s: %v", provider, msg, cause)
                           : base::Sprintf("providerprobe: %s: %s", provider, msg);
  std::vector<base::Error> causes;
  if (cause) causes.push_back(cause);
  return base::Error::WithPayload(std::move(text), Error{provider, kind, status, std::move(msg)}, std::move(causes));
}

std::string trimSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

bool usesCredential(const providercatalog::Provider& p) {
  return p.auth.requires_key || contains(p.auth.methods, "api_key") || contains(p.auth.methods, "oauth");
}

// Listing bodies.
struct NamedModel {
  std::string name;
  std::optional<std::vector<std::string>> capabilities;
  std::string remote_host;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("name", &NamedModel::name),
        jsonx::Field("capabilities", &NamedModel::capabilities),
        jsonx::Field("remote_host", &NamedModel::remote_host),
    });
    return *d;
  }
};
struct NamedListing {
  std::optional<std::vector<NamedModel>> models;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("models", &NamedListing::models)});
    return *d;
  }
};
struct IDModel {
  std::string id;
  std::string type;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d =
        new jsonx::RecordDesc({jsonx::Field("id", &IDModel::id), jsonx::Field("type", &IDModel::type)});
    return *d;
  }
};
struct IDListing {
  std::optional<std::vector<IDModel>> data;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("data", &IDListing::data)});
    return *d;
  }
};
struct VoiceboxStatus {
  struct Inner {
    std::string name;
    static const jsonx::RecordDesc& JsonFields() {
      static const auto* d = new jsonx::RecordDesc({jsonx::Field("name", &Inner::name)});
      return *d;
    }
  };
  Inner model_status;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("model_status", &VoiceboxStatus::model_status)});
    return *d;
  }
};

// The router's listing and benchmarks.
struct RouterArchitecture {
  std::vector<std::string> output_modalities;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d =
        new jsonx::RecordDesc({jsonx::Field("output_modalities", &RouterArchitecture::output_modalities)});
    return *d;
  }
};
struct RouterModel {
  std::string id;
  std::string canonical_slug;
  std::string name;
  std::vector<std::string> supported_parameters;
  RouterArchitecture architecture;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &RouterModel::id),
        jsonx::Field("canonical_slug", &RouterModel::canonical_slug),
        jsonx::Field("name", &RouterModel::name),
        jsonx::Field("supported_parameters", &RouterModel::supported_parameters),
        jsonx::Field("architecture", &RouterModel::architecture),
    });
    return *d;
  }
};
struct RouterListing {
  std::vector<RouterModel> data;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("data", &RouterListing::data)});
    return *d;
  }
};
struct RouterPricing {
  std::string prompt;
  std::string completion;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc(
        {jsonx::Field("prompt", &RouterPricing::prompt), jsonx::Field("completion", &RouterPricing::completion)});
    return *d;
  }
};
struct RouterBenchmark {
  std::string model_permaslug;
  std::string display_name;
  std::optional<double> intelligence_index;
  std::optional<double> coding_index;
  std::optional<double> agentic_index;
  RouterPricing pricing;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("model_permaslug", &RouterBenchmark::model_permaslug),
        jsonx::Field("display_name", &RouterBenchmark::display_name),
        jsonx::Field("intelligence_index", &RouterBenchmark::intelligence_index),
        jsonx::Field("coding_index", &RouterBenchmark::coding_index),
        jsonx::Field("agentic_index", &RouterBenchmark::agentic_index),
        jsonx::Field("pricing", &RouterBenchmark::pricing),
    });
    return *d;
  }
};
struct RouterBenchmarks {
  std::vector<RouterBenchmark> data;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("data", &RouterBenchmarks::data)});
    return *d;
  }
};

// The code-assistant probe's request body.
struct CodexContent {
  std::string type;
  std::string text;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d =
        new jsonx::RecordDesc({jsonx::Field("type", &CodexContent::type), jsonx::Field("text", &CodexContent::text)});
    return *d;
  }
};
struct CodexInput {
  std::string role;
  std::vector<CodexContent> content;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d =
        new jsonx::RecordDesc({jsonx::Field("role", &CodexInput::role), jsonx::Field("content", &CodexInput::content)});
    return *d;
  }
};
struct CodexBody {
  std::string model;
  bool store = false;
  bool stream = true;
  std::string instructions = "Reply with OK.";
  std::vector<CodexInput> input;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("model", &CodexBody::model),
        jsonx::Field("store", &CodexBody::store),
        jsonx::Field("stream", &CodexBody::stream),
        jsonx::Field("instructions", &CodexBody::instructions),
        jsonx::Field("input", &CodexBody::input),
    });
    return *d;
  }
};

double price(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return 0;
  return v;
}

}  // namespace

struct Prober::Answer {
  int status = 0;
  std::string body;
};

Prober::Prober(providercatalog::Catalog catalog, custody::HttpDoer& http)
    : catalog_(std::move(catalog)), http_(&http), credential_(credentials::Resolve), status_(credentials::Status) {}

namespace {

bool speaksGeminiAPI(const providercatalog::Catalog& catalog, const providercatalog::Provider& p) {
  if (p.id == "gemini" || p.adapter_type == "gemini-developer-tts") return true;
  std::optional<providercatalog::Provider> gemini = catalog.Get("gemini");
  if (!gemini || gemini->base_url.empty() || p.base_url.empty()) return false;
  std::optional<custody::URLParts> a = custody::ParseURL(p.base_url), b = custody::ParseURL(gemini->base_url);
  return a && b && a->host == b->host;
}

void setAuth(const providercatalog::Catalog& catalog, const providercatalog::Provider& p, const std::string& key,
             custody::HttpRequest& req) {
  if (speaksGeminiAPI(catalog, p)) {
    req.headers.push_back({"x-goog-api-key", key});
  } else if (p.id == "anthropic") {
    req.headers.push_back({"x-api-key", key});
    req.headers.push_back({"anthropic-version", "2023-06-01"});
  } else if (p.id == "claude-ai") {
    req.headers.push_back({"Authorization", "Bearer " + key});
    req.headers.push_back({"anthropic-version", "2023-06-01"});
    req.headers.push_back({"anthropic-beta", "oauth-2025-04-20"});
  } else if (p.id == "elevenlabs") {
    req.headers.push_back({"xi-api-key", key});
  } else if (p.id == "fal") {
    req.headers.push_back({"Authorization", "Key " + key});
  } else {
    req.headers.push_back({"Authorization", "Bearer " + key});
  }
}

constexpr std::string_view kUnlisted[] = {"suno", "polly", "drubo", "elevenlabs", "nanobanana"};

// The models of a listing body, and whether the body parsed as one.
std::pair<std::vector<Model>, bool> parseModels(const providercatalog::Catalog& catalog,
                                                const providercatalog::Provider& p, const std::string& body) {
  std::vector<Model> out;
  std::string id = speaksGeminiAPI(catalog, p) ? "gemini" : p.id;
  if (std::find(std::begin(kUnlisted), std::end(kUnlisted), id) != std::end(kUnlisted)) return {out, false};
  if (id == "gemini" || id == "ollama") {
    NamedListing l;
    if (jsonx::Unmarshal(body, &l, jsonx::Lenient()) || !l.models) return {out, false};
    for (const NamedModel& m : *l.models) {
      std::string name = m.name.rfind("models/", 0) == 0 ? m.name.substr(7) : m.name;
      out.push_back(Model{name, "", m.capabilities, !m.remote_host.empty()});
    }
    return {out, true};
  }
  if (id == "voicebox") {
    VoiceboxStatus v;
    if (jsonx::Unmarshal(body, &v, jsonx::Lenient()) || v.model_status.name.empty()) return {out, false};
    out.push_back(Model{v.model_status.name, "", std::nullopt, false});
    return {out, true};
  }
  IDListing l;
  if (jsonx::Unmarshal(body, &l, jsonx::Lenient()) || !l.data) return {out, false};
  for (const IDModel& m : *l.data) out.push_back(Model{m.id, "", std::nullopt, false});
  return {out, true};
}

bool listsModels(const providercatalog::Provider& p) {
  static constexpr std::string_view kNever[] = {"fal", "suno", "polly", "drubo", "elevenlabs", "nanobanana"};
  if (std::find(std::begin(kNever), std::end(kNever), p.id) != std::end(kNever)) return false;
  std::string path = lower(std::string(base::TrimWhiteSpace(p.health_path)));
  auto ends = [&](std::string_view s) {
    return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
  };
  return ends("/models") || ends("/tags");
}

std::vector<Model> catalogModels(const providercatalog::Provider& p) {
  std::vector<Model> out;
  for (const providercatalog::Model& m : p.models) out.push_back(Model{m.id, m.name, std::nullopt, false});
  return out;
}

}  // namespace

base::Result<Prober::Answer> Prober::send(const base::Context& ctx, const providercatalog::Provider& p,
                                          custody::HttpRequest request) const {
  auto [rctx, cancel] = base::WithTimeout(ctx, timeout_);
  request.timeout = timeout_;
  base::Result<custody::HttpResponse> res = http_->Do(rctx, request);
  bool expired = rctx.Done() && !ctx.Done();
  cancel();
  if (!res.ok()) {
    if (expired || base::Is(res.error(), base::ErrDeadlineExceeded())) {
      return fail(p.id, kKindTimeout, "did not answer in time", 0, res.error());
    }
    if (base::Is(res.error(), custody::ErrResponseCutShort())) {
      return fail(p.id, kKindNetwork, "response cut short", 0, res.error());
    }
    return fail(p.id, kKindNetwork, "unreachable", 0, res.error());
  }
  if (res->status == 401 || res->status == 403) return fail(p.id, kKindAuth, "refused the credential", res->status);
  return Answer{res->status, std::move(res->body)};
}

base::Result<Prober::Answer> Prober::get(const base::Context& ctx, const providercatalog::Provider& p,
                                         const std::string& url, const std::string* key) const {
  if (!custody::ParseURL(url)) {
    return fail(p.id, kKindConfig, "cannot build the probe request", 0, base::Errorf("invalid URL %q", url));
  }
  custody::HttpRequest req;
  req.url = url;
  req.max_body = kMaxBody;
  if (key) setAuth(catalog_, p, *key, req);
  base::Result<Answer> a = send(ctx, p, std::move(req));
  if (!a.ok()) return a;
  if (a->status != 200) return fail(p.id, kKindHTTP, base::Sprintf("answered status %d", a->status), a->status);
  return a;
}

std::vector<Model> Prober::withDeclaredTypes(const base::Context& ctx, const providercatalog::Provider& p,
                                             std::vector<Model> models) const {
  if (p.id != "lmstudio" || models.empty()) return models;
  base::Result<Answer> a = get(ctx, p, trimSlash(p.base_url) + "/api/v0/models", nullptr);
  if (!a.ok()) return models;
  IDListing l;
  if (jsonx::Unmarshal(a->body, &l, jsonx::Lenient()) || !l.data) return models;
  std::map<std::string, std::string> types;
  for (const IDModel& m : *l.data) types[m.id] = m.type;
  for (Model& m : models) {
    auto it = types.find(m.id);
    if (it != types.end() && !it->second.empty()) m.capabilities = std::vector<std::string>{it->second};
  }
  return models;
}

base::Result<ProbeResult> Prober::codex(const base::Context& ctx, const providercatalog::Provider& p,
                                        const std::string& key) const {
  if (p.default_model.empty()) return fail(p.id, kKindConfig, "the catalog gives no default model");
  base::Result<custody::Status> st = status_(ctx, p.id);
  if (!st.ok()) return base::Errorf("providerprobe: %s credential: %w", p.id, st.error());
  if (st->subject.empty()) {
    return fail(p.id, kKindAuth, "the credential carries no ChatGPT account id; sign in again");
  }
  base::Result<std::string> originator = credentials::Originator(p.id);
  if (!originator.ok()) return fail(p.id, kKindConfig, "cannot build the probe request", 0, originator.error());
  CodexBody body;
  body.model = p.default_model;
  body.input = {CodexInput{"user", {CodexContent{"input_text", "Reply OK."}}}};
  base::Result<std::string> json = jsonx::Marshal(body);
  if (!json.ok()) return fail(p.id, kKindConfig, "cannot build the probe request", 0, json.error());
  std::string endpoint = trimSlash(p.base_url);
  auto ends = [&](std::string_view s) {
    return endpoint.size() >= s.size() && endpoint.compare(endpoint.size() - s.size(), s.size(), s) == 0;
  };
  if (ends("/codex/responses")) {
  } else if (ends("/codex")) {
    endpoint += "/responses";
  } else {
    endpoint += "/codex/responses";
  }
  custody::HttpRequest req;
  req.method = "POST";
  req.url = endpoint;
  req.body = *json;
  req.headers_only = true;
  req.headers = {{"Authorization", "Bearer " + key}, {"chatgpt-account-id", st->subject},
                 {"originator", *originator},        {"OpenAI-Beta", "responses=experimental"},
                 {"Accept", "text/event-stream"},    {"Content-Type", "application/json"}};
  auto start = std::chrono::steady_clock::now();
  base::Result<Answer> a = send(ctx, p, std::move(req));
  if (!a.ok()) return a.error();
  if (a->status < 200 || a->status > 299) {
    return fail(p.id, kKindHTTP, base::Sprintf("answered status %d", a->status), a->status);
  }
  return ProbeResult{p.id, "probe", std::chrono::steady_clock::now() - start, catalogModels(p)};
}

std::vector<Model> RankOpenRouterValueModels(const std::map<std::string, ListedModel>& keyed,
                                             const std::vector<Benchmark>& benchmarks, size_t limit) {
  std::map<std::string, std::vector<double>> percentiles;
  for (auto index : {&Benchmark::intelligence_index, &Benchmark::coding_index, &Benchmark::agentic_index}) {
    std::vector<const Benchmark*> with;
    for (const Benchmark& b : benchmarks) {
      if ((b.*index).has_value()) with.push_back(&b);
    }
    std::stable_sort(with.begin(), with.end(), [&](const Benchmark* a, const Benchmark* b) {
      if (*(a->*index) != *(b->*index)) return *(a->*index) < *(b->*index);
      return a->model_permaslug < b->model_permaslug;
    });
    std::map<std::string, double> these;
    for (size_t k = 0; k < with.size(); ++k) {
      these[with[k]->model_permaslug] = static_cast<double>(k + 1) / static_cast<double>(with.size()) * 100;
    }
    for (const auto& [slug, pct] : these) percentiles[slug].push_back(pct);
  }
  struct Scored {
    Model model;
    double score;
  };
  std::vector<Scored> scored;
  for (const Benchmark& b : benchmarks) {
    auto listed = keyed.find(b.model_permaslug);
    if (listed == keyed.end()) continue;
    double weighted = (3 * price(b.prompt_price) + price(b.completion_price)) / 4;
    if (!(weighted > 0)) continue;
    auto pct = percentiles.find(b.model_permaslug);
    if (pct == percentiles.end() || pct->second.empty()) continue;
    double sum = 0;
    for (double v : pct->second) sum += v;
    double quality = sum / static_cast<double>(pct->second.size());
    if (quality < 50) continue;
    Model m{listed->second.id, listed->second.name.empty() ? b.display_name : listed->second.name, {}, false};
    scored.push_back(Scored{m, quality / weighted});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.model.id < b.model.id;
  });
  if (limit > 0 && scored.size() > limit) scored.resize(limit);
  std::vector<Model> out;
  for (Scored& s : scored) out.push_back(std::move(s.model));
  return out;
}

base::Result<ProbeResult> Prober::openRouter(const base::Context& ctx, const providercatalog::Provider& p,
                                             const std::string* key) const {
  auto start = std::chrono::steady_clock::now();
  if (p.health_path == "none") return fail(p.id, kKindConfig, "the catalog gives no model listing path");
  const std::string base = trimSlash(p.base_url);
  base::Result<Answer> a = get(ctx, p, base + p.health_path, key);
  if (!a.ok()) return a.error();
  RouterListing listing;
  if (base::Error err = jsonx::Unmarshal(a->body, &listing, jsonx::Lenient())) {
    return fail(p.id, kKindHTTP, "answered with a body that is not its listing", 0, err);
  }
  std::map<std::string, ListedModel> keyed;
  for (const RouterModel& m : listing.data) {
    if (m.id.empty() || !contains(m.architecture.output_modalities, "text") ||
        !contains(m.supported_parameters, "structured_outputs")) {
      continue;
    }
    keyed[m.id] = ListedModel{m.id, m.name};
    if (!m.canonical_slug.empty()) keyed[m.canonical_slug] = ListedModel{m.id, m.name};
  }
  base::Result<Answer> b = get(ctx, p, base + "/benchmarks?source=artificial-analysis", key);
  if (!b.ok()) return b.error();
  RouterBenchmarks benchmarks;
  if (base::Error err = jsonx::Unmarshal(b->body, &benchmarks, jsonx::Lenient())) {
    return fail(p.id, kKindHTTP, "answered with a body that is not its listing", 0, err);
  }
  std::vector<Benchmark> list;
  for (const RouterBenchmark& r : benchmarks.data) {
    list.push_back(Benchmark{r.model_permaslug, r.display_name, r.intelligence_index, r.coding_index, r.agentic_index,
                             r.pricing.prompt, r.pricing.completion});
  }
  std::vector<Model> ranked = RankOpenRouterValueModels(keyed, list, kRankLimit);
  if (ranked.empty()) return fail(p.id, kKindHTTP, "returned no ranked text models");
  return ProbeResult{p.id, "probe", std::chrono::steady_clock::now() - start, ranked};
}

base::Result<ProbeResult> Prober::TestConnection(const base::Context& ctx, const std::string& provider) const {
  std::optional<providercatalog::Provider> found = catalog_.Get(provider);
  if (!found) return base::Errorf("providerprobe: %s: %w", provider, ErrProviderNotInCatalog());
  const providercatalog::Provider& p = *found;
  if (p.base_url.empty()) return fail(p.id, kKindConfig, "the catalog gives no base URL");
  if (p.health_path.empty())
    return fail(p.id, kKindConfig, "the catalog declares no health_path; declare a path or none");
  std::optional<std::string> key;
  if (usesCredential(p)) {
    base::Result<std::string> k = credential_(ctx, p.id);
    if (!k.ok()) return base::Errorf("providerprobe: %s credential: %w", p.id, k.error());
    if (k->empty()) return fail(p.id, kKindAuth, "no credential enrolled");
    key = *k;
  }
  const std::string* keyp = key ? &*key : nullptr;
  if (p.id == "openrouter") return openRouter(ctx, p, keyp);
  if (p.adapter_type == "openai-codex-responses") return codex(ctx, p, key.value_or(""));
  if (p.health_path == "none") {
    if (!key) {
      return fail(p.id, kKindUnsupported,
                  "publishes no health endpoint and uses no credential, so there is nothing to verify");
    }
    return ProbeResult{p.id, "credential", std::chrono::nanoseconds(0), catalogModels(p)};
  }
  auto start = std::chrono::steady_clock::now();
  base::Result<Answer> a = get(ctx, p, trimSlash(p.base_url) + p.health_path, keyp);
  auto latency = std::chrono::steady_clock::now() - start;
  if (!a.ok()) return a.error();
  auto [models, parsed] = parseModels(catalog_, p, a->body);
  if (listsModels(p) && models.empty() && !(p.connection_type == "local_server" && parsed)) {
    return fail(p.id, kKindHTTP, "returned no models");
  }
  return ProbeResult{p.id, "probe", latency, withDeclaredTypes(ctx, p, std::move(models))};
}

}  // namespace providerprobe
