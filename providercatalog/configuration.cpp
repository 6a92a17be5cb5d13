/*
 * Turns JSON text into route presets and checks them in two stages. DecodeConfiguration parses one
 * record and applies checkShape, which needs nothing but the record itself. ValidateConfiguration
 * repeats checkShape, so it also accepts records built in code, and then looks up each route in a
 * catalogue. Both stop at the first problem and return an error that names it.
 */
#include "providercatalog/configuration.h"

#include "base/format.h"
#include "base/utf8.h"

namespace providercatalog {

// Built on the first call and never freed, so the returned reference stays valid even while other
// statics are destroyed at exit.
const jsonx::RecordDesc& Route::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("provider", &Route::provider),
      jsonx::Field("model", &Route::model),
  });
  return *d;
}

const jsonx::RecordDesc& Configuration::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("kind", &Configuration::kind),
      jsonx::Field("version", &Configuration::version),
      jsonx::Field("id", &Configuration::id),
      jsonx::Field("title", &Configuration::title),
      jsonx::Field("summary", &Configuration::summary, jsonx::kOmitEmpty),
      jsonx::Field("routes", &Configuration::routes),
  });
  return *d;
}

// Order comes from std::map iteration; unset routes give an empty list.
std::vector<std::string> Configuration::Capabilities() const {
  std::vector<std::string> out;
  if (routes) {
    for (const auto& [cap, route] : *routes) out.push_back(cap);
  }
  return out;
}

namespace {

constexpr size_t kMaxSummary = 280;

// The id is checked before title, summary and routes because their messages quote it. A blank id
// or title counts as empty, but the stored text is not trimmed. Unset routes are refused, while an
// empty map passes because the loop finds nothing to check.
base::Error checkShape(const Configuration& c) {
  if (c.kind != "zarnu-configuration") {
    return base::Errorf("providercatalog: configuration kind %q, want %q", c.kind, "zarnu-configuration");
  }
  if (c.version != 1) return base::Errorf("providercatalog: configuration version %d, want %d", c.version, 1);
  if (base::TrimWhiteSpace(c.id).empty()) return base::Error::New("providercatalog: configuration has an empty id");
  if (base::TrimWhiteSpace(c.title).empty())
    return base::Errorf("providercatalog: configuration %q has an empty title", c.id);
  // Counts characters, not bytes: 280 two-byte letters take 560 bytes and still pass, 281 do not.
  size_t n = base::CountRunes(c.summary);
  if (n > kMaxSummary) {
    return base::Errorf("providercatalog: configuration %q summary is %d characters, over %d", c.id, n, kMaxSummary);
  }
  if (!c.routes) return base::Errorf("providercatalog: configuration %q has no routes", c.id);
  for (const auto& [cap, route] : *c.routes) {
    if (cap.empty() || route.provider.empty() || route.model.empty()) {
      return base::Errorf("providercatalog: configuration %q route %q is incomplete", c.id, cap);
    }
  }
  return {};
}

}  // namespace

base::Result<Configuration> DecodeConfiguration(std::string_view text) {
  jsonx::Reader reader(text, jsonx::CaseInsensitiveKnownOnly());
  std::string_view first;
  if (!reader.ReadRaw(&first)) return base::Errorf("providercatalog: configuration: %w", reader.error());
  Configuration c;
  if (base::Error err = jsonx::Unmarshal(first, &c, jsonx::CaseInsensitiveKnownOnly())) {
    return base::Errorf("providercatalog: configuration: %w", err);
  }
  // Checked after decoding, so a malformed record is reported before any text that follows it.
  if (!reader.ExpectEnd()) return base::Error::New("providercatalog: configuration: trailing data after the record");
  if (base::Error err = checkShape(c)) return err;
  return c;
}

base::Error ValidateConfiguration(const Catalog& catalog, const Configuration& c) {
  if (base::Error err = checkShape(c)) return err;
  for (const auto& [cap, route] : *c.routes) {
    std::optional<Provider> p = catalog.Get(route.provider);
    // Get also resolves aliases, so the id is compared again: a route must name the provider by
    // its own id.
    if (!p || p->id != route.provider) {
      return base::Errorf("providercatalog: configuration %q route %q: unknown provider %q", c.id, cap, route.provider);
    }
    const Model* model = nullptr;
    for (const Model& m : p->models) {
      if (m.id == route.model) {
        model = &m;
        break;
      }
    }
    if (!model) {
      return base::Errorf("providercatalog: configuration %q route %q: provider %q does not list model %q", c.id, cap,
                          route.provider, route.model);
    }
    bool serves = false;
    // The route's key must equal one of the model's capabilities exactly, including case.
    for (const std::string& mc : model->capabilities) serves = serves || mc == cap;
    if (!serves) {
      return base::Errorf("providercatalog: configuration %q route %q: model %q does not serve %q", c.id, cap,
                          route.model, cap);
    }
  }
  return {};
}

}  // namespace providercatalog
