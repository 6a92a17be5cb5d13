/*
 * Answers questions about one provider from the process-wide catalogue and matches model names to
 * catalogue ids. The simple queries share lookup, which turns both a failed load and an unknown
 * provider into no value; each query then maps that to its own empty answer. ResolveModel fetches
 * the cached catalogue and leaves the matching to ResolveModelIn, which works on whatever
 * catalogue it is given.
 */
#include "zarnu-tools/code/src/providercatalog/catalog.h"

#include "base/format.h"
#include "providercatalog/embedded.h"

namespace tools::providercatalog {

namespace {

std::optional<::providercatalog::Provider> lookup(std::string_view provider) {
  const base::Result<::providercatalog::Catalog>& c = ::providercatalog::Cached();
  if (!c.ok()) return std::nullopt;
  return c->Get(provider);
}

}  // namespace

base::Result<std::string> Marshal(const ::providercatalog::Catalog& catalog) {
  jsonx::EncodeOptions o;
  o.indent = "  ";
  o.standard = true;
  base::Result<std::string> text = jsonx::MarshalWith(catalog, o);
  if (!text.ok()) return base::Errorf("providercatalog: marshal catalog: %w", text.error());
  *text += "\n";
  return text;
}

std::string DefaultModel(std::string_view provider) {
  auto p = lookup(provider);
  return p ? p->default_model : "";
}

std::vector<std::string> KnownModels(std::string_view provider) {
  std::vector<std::string> out;
  if (auto p = lookup(provider)) {
    for (const ::providercatalog::Model& m : p->models) out.push_back(m.id);
  }
  return out;
}

bool ModelsAreLocallyInstalled(std::string_view provider) {
  auto p = lookup(provider);
  // Other connection types, such as "local_cli", give false, as does an unknown provider.
  return p && p->connection_type == "local_server";
}

std::string ChatURL(std::string_view provider) {
  auto p = lookup(provider);
  return p ? p->chat_url : "";
}

std::optional<std::vector<std::string>> Capabilities(std::string_view provider) {
  auto p = lookup(provider);
  if (!p) return std::nullopt;
  // A known provider without capabilities gives an empty list, which callers can tell from the
  // nullopt above.
  return p->capabilities;
}

std::optional<ModelMatch> ResolveModelIn(const ::providercatalog::Catalog& catalog, std::string_view provider,
                                         std::string_view name) {
  std::optional<::providercatalog::Provider> p = catalog.Get(provider);
  if (!p) return std::nullopt;
  const ::providercatalog::Model* best = nullptr;
  for (const ::providercatalog::Model& m : p->models) {
    // An exact id wins at once, even when a shorter family id was already found.
    if (m.id == name) return ModelMatch{m, kMatchExact};
    // The id must be strictly shorter than the name, which keeps the index of next in range.
    if (m.id.size() < name.size() && name.compare(0, m.id.size(), m.id) == 0) {
      char next = name[m.id.size()];
      // The separator stops "qwenx" from matching "qwen". With ids "qwen3" and "qwen3-14b", the
      // name "qwen3-14b:q4" extends both and gets the longer.
      if ((next == '-' || next == ':' || next == '@') && (!best || m.id.size() > best->id.size())) best = &m;
    }
  }
  if (!best) return std::nullopt;
  // best points into the local p, so the model is copied into the result before p goes away.
  return ModelMatch{*best, kMatchFamily};
}

std::optional<ModelMatch> ResolveModel(std::string_view provider, std::string_view name) {
  const base::Result<::providercatalog::Catalog>& c = ::providercatalog::Cached();
  if (!c.ok()) return std::nullopt;
  return ResolveModelIn(*c, provider, name);
}

}  // namespace tools::providercatalog
