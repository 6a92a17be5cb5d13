// Route configurations: named presets that assign a provider and a model to
// each capability, their decoding and their validation against a catalogue.
// Plain data; safe from several threads.
#ifndef PROVIDERCATALOG_CONFIGURATION_H_
#define PROVIDERCATALOG_CONFIGURATION_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "providercatalog/catalog.h"

namespace providercatalog {

struct Route {
  std::string provider;
  std::string model;
  static const jsonx::RecordDesc& JsonFields();
};

struct Configuration {
  std::string kind;  // "zarnu-configuration"
  int64_t version = 0;
  std::string id;
  std::string title;
  std::string summary;  // at most 280 characters
  std::optional<std::map<std::string, Route>> routes;

  // The route keys in byte order.
  std::vector<std::string> Capabilities() const;
  static const jsonx::RecordDesc& JsonFields();
};

// Exactly one configuration record (undeclared members and trailing data are
// refused) with its shape checked.
base::Result<Configuration> DecodeConfiguration(std::string_view text);

// The shape rules, then every route against the catalogue.
base::Error ValidateConfiguration(const Catalog& catalog, const Configuration& config);

}  // namespace providercatalog

#endif  // PROVIDERCATALOG_CONFIGURATION_H_
