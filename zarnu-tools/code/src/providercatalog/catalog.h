// Per-provider questions of the tool over the process's provider catalogue
// (providercatalog::Cached). A provider is named by id or alias; an unknown
// provider, or a catalogue that failed to load, gives the empty answer. Safe
// from several threads.
//
//   std::string model = tools::providercatalog::DefaultModel("deepseek");
//   auto m = tools::providercatalog::ResolveModel("ollama", "hermes3:8b-q4");  // family
#ifndef ZARNU_TOOLS_CODE_SRC_PROVIDERCATALOG_CATALOG_H_
#define ZARNU_TOOLS_CODE_SRC_PROVIDERCATALOG_CATALOG_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "providercatalog/catalog.h"

namespace tools::providercatalog {

// The standard indented JSON of a catalogue and a final newline.
base::Result<std::string> Marshal(const ::providercatalog::Catalog& catalog);

// The provider's default model (may be empty).
std::string DefaultModel(std::string_view provider);
// The ids of the provider's models, in catalogue order.
std::vector<std::string> KnownModels(std::string_view provider);
// True when the provider is a local server.
bool ModelsAreLocallyInstalled(std::string_view provider);
// The provider's chat URL.
std::string ChatURL(std::string_view provider);
// The provider's capabilities, or none for an unknown provider.
std::optional<std::vector<std::string>> Capabilities(std::string_view provider);

// How ResolveModel matched.
inline constexpr const char* kMatchExact = "exact";
inline constexpr const char* kMatchFamily = "family";
struct ModelMatch {
  ::providercatalog::Model model;
  std::string kind;  // kMatchExact or kMatchFamily
};
// The model of that id, or else the longest model id that the name extends
// with "-", ":" or "@" (the first of equally long ones).
std::optional<ModelMatch> ResolveModel(std::string_view provider, std::string_view model);
// ResolveModel over a given catalogue.
std::optional<ModelMatch> ResolveModelIn(const ::providercatalog::Catalog& catalog, std::string_view provider,
                                         std::string_view model);

}  // namespace tools::providercatalog

#endif  // ZARNU_TOOLS_CODE_SRC_PROVIDERCATALOG_CATALOG_H_
