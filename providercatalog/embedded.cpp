/*
 * Holds the built-in catalogue and presets as text and decodes them on demand. Catalogue text goes
 * through LoadText, which parses and then validates; Cached keeps the result of one such load, and
 * FindModel and ProviderKind answer from it. Presets take a separate path through
 * DecodeConfigurations, which is not cached and does not consult the catalogue.
 */
#include "providercatalog/embedded.h"

#include <mutex>
#include <set>

#include "base/format.h"

namespace providercatalog {

namespace {

// The included file supplies the initializer, so it must hold string literals and no semicolon of
// its own.
const char kCatalog[] =
#include "providercatalog/embedded_catalog.inc"
    ;

// Each element must pass DecodeConfiguration and carry a unique id, or EmbeddedConfigurations
// fails as a whole. Decoding checks shape only; whether the providers and models named here exist
// is for ValidateConfiguration to tell.
const char kConfigurations[] = R"zarnu([
  {
    "kind": "zarnu-configuration",
    "version": 1,
    "id": "openrouter",
    "title": "OpenRouter",
    "summary": "Analysis, chat and decisions through one OpenRouter key; voices through Gemini.",
    "routes": {
      "analysis.text": {"provider": "openrouter", "model": "deepseek/deepseek-v4.1-flash"},
      "chat.project": {"provider": "openrouter", "model": "deepseek/deepseek-v4.1-flash"},
      "chat.character": {"provider": "openrouter", "model": "deepseek/deepseek-v4.1-flash"},
      "decision.presence": {"provider": "openrouter", "model": "typesafe/jev-1.13"},
      "decision.same_entity": {"provider": "openrouter", "model": "typesafe/jev-1.13"},
      "media.voice": {"provider": "gemini-tts", "model": "gemini-3.8-flash-tts"}
    }
  },
  {
    "kind": "zarnu-configuration",
    "version": 1,
    "id": "chatgpt",
    "title": "ChatGPT subscription",
    "summary": "Analysis and chat through your ChatGPT sign-in; decisions through an OpenRouter key; voices through Gemini.",
    "routes": {
      "analysis.text": {"provider": "openai-codex", "model": "gpt-6-luna"},
      "chat.project": {"provider": "openai-codex", "model": "gpt-6-luna"},
      "chat.character": {"provider": "openai-codex", "model": "gpt-6-luna"},
      "decision.presence": {"provider": "openrouter", "model": "typesafe/jev-1.13"},
      "decision.same_entity": {"provider": "openrouter", "model": "typesafe/jev-1.13"},
      "media.voice": {"provider": "gemini-tts", "model": "gemini-3.8-flash-tts"}
    }
  }
]
)zarnu";

}  // namespace

std::string_view EmbeddedCatalogText() { return kCatalog; }
std::string_view EmbeddedConfigurationsText() { return kConfigurations; }

base::Result<Catalog> LoadText(std::string_view text) {
  Catalog c;
  if (base::Error err = jsonx::Unmarshal(text, &c, jsonx::Lenient())) {
    return base::Errorf("providercatalog: parse embedded catalog: %w", err);
  }
  if (base::Error err = c.Validate()) return base::Errorf("providercatalog: invalid embedded catalog: %w", err);
  return c;
}

base::Result<Catalog> Load() { return LoadText(EmbeddedCatalogText()); }

// The static's initializer runs once even when several threads arrive together. A failed load is
// kept too and not retried. The object is never freed, so pointers into it last as long as the
// process.
const base::Result<Catalog>& Cached() {
  static const base::Result<Catalog>* cached = new base::Result<Catalog>(Load());
  return *cached;
}

base::Result<std::vector<Configuration>> DecodeConfigurations(std::string_view text) {
  // Splitting into raw elements first lets each one go through the strict single-record decoder,
  // and lets errors give its zero-based index.
  std::vector<jsonx::RawValue> raw;
  if (base::Error err = jsonx::Unmarshal(text, &raw))
    return base::Errorf("providercatalog: parse configurations: %w", err);
  std::vector<Configuration> out;
  std::set<std::string> ids;
  for (size_t i = 0; i < raw.size(); ++i) {
    base::Result<Configuration> c = DecodeConfiguration(raw[i].text);
    if (!c.ok()) return base::Errorf("providercatalog: configuration %d: %w", i, c.error());
    // Ids are compared exactly, so "a" and "A" may stand together. The insert copies the id before
    // the record is moved out below.
    if (!ids.insert(c->id).second) return base::Errorf("providercatalog: duplicate configuration id %q", c->id);
    out.push_back(std::move(*c));
  }
  return out;
}

base::Result<std::vector<Configuration>> EmbeddedConfigurations() {
  return DecodeConfigurations(EmbeddedConfigurationsText());
}

const Model* FindModel(std::string_view provider, std::string_view model) {
  const base::Result<Catalog>& c = Cached();
  if (!c.ok()) return nullptr;
  std::optional<Provider> p = c->Get(provider);
  if (!p) return nullptr;
  // Get resolves an alias but hands back a local optional that dies on return. The provider is
  // therefore found again by its real id in the cached list, so that the returned pointer refers
  // to lasting storage.
  for (const Provider& q : c->providers) {
    if (q.id != p->id) continue;
    for (const Model& m : q.models) {
      if (m.id == model) return &m;
    }
  }
  return nullptr;
}

// Returns a copy of the kind; a failed load and an unknown provider both give nullopt.
std::optional<std::string> ProviderKind(std::string_view provider) {
  const base::Result<Catalog>& c = Cached();
  if (!c.ok()) return std::nullopt;
  std::optional<Provider> p = c->Get(provider);
  if (!p) return std::nullopt;
  return p->kind;
}

}  // namespace providercatalog
