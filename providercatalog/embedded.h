// The provider catalogue and route configurations compiled into the
// programs, and the process-wide cached catalogue. Load decodes afresh on
// every call; Cached loads once per process and then gives every caller the
// same catalogue or the same error. All functions are safe from several
// threads.
#ifndef PROVIDERCATALOG_EMBEDDED_H_
#define PROVIDERCATALOG_EMBEDDED_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "providercatalog/catalog.h"
#include "providercatalog/configuration.h"

namespace providercatalog {

// The embedded catalogue text.
std::string_view EmbeddedCatalogText();
// The embedded configurations text (a JSON array).
std::string_view EmbeddedConfigurationsText();

// Decodes (leniently: names without regard to case, unknown members ignored)
// and validates the embedded catalogue.
base::Result<Catalog> Load();
// Decodes and validates a catalogue text as Load does.
base::Result<Catalog> LoadText(std::string_view text);
// The process's catalogue: Load run once; never changed afterwards.
const base::Result<Catalog>& Cached();

// The configurations of a JSON array text, in order.
base::Result<std::vector<Configuration>> DecodeConfigurations(std::string_view text);
// The embedded configurations.
base::Result<std::vector<Configuration>> EmbeddedConfigurations();

// The model of a provider (aliases allowed) with exactly that id, pointing
// into the cached catalogue; null when unknown or when the load failed.
const Model* FindModel(std::string_view provider, std::string_view model);
// The kind of a provider of the cached catalogue, if known.
std::optional<std::string> ProviderKind(std::string_view provider);

}  // namespace providercatalog

#endif  // PROVIDERCATALOG_EMBEDDED_H_
