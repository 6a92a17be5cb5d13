#include "credentials/definitions.h"

#include <set>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace credentials {

namespace {

const char kDefinitions[] =
#include "credentials/embedded_definitions.inc"
    ;

struct RecordJSON {
  std::string provenance;
  std::string verified_on;
  std::string source;
  jsonx::RawValue definition;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("provenance", &RecordJSON::provenance),
        jsonx::Field("verifiedOn", &RecordJSON::verified_on),
        jsonx::Field("source", &RecordJSON::source),
        jsonx::Field("definition", &RecordJSON::definition),
    });
    return *d;
  }
};

}  // namespace

std::string_view EmbeddedDefinitionsText() { return kDefinitions; }

base::Result<std::vector<Definition>> ParseDefinitions(std::string_view text) {
  std::vector<RecordJSON> records;
  if (base::Error err = jsonx::Unmarshal(text, &records, jsonx::Lenient())) {
    return base::Errorf("credentials: provider definitions are not valid JSON: %w", err);
  }
  std::vector<Definition> out;
  std::set<std::string> seen;
  for (size_t i = 0; i < records.size(); ++i) {
    const RecordJSON& r = records[i];
    if (r.provenance != "verified-live" && r.provenance != "documented" && r.provenance != "unverified") {
      return base::Errorf("credentials: provider definition %d has provenance %q", i, r.provenance);
    }
    if (r.provenance == "verified-live" && r.verified_on.empty()) {
      return base::Errorf("credentials: provider definition %d is verified-live with no date", i);
    }
    base::Result<custody::Account> account = custody::ParseProvider(r.definition.text);
    if (!account.ok()) return base::Errorf("credentials: provider definition %d: %w", i, account.error());
    if (!seen.insert(account->id).second) return base::Errorf("credentials: provider %q is defined twice", account->id);
    out.push_back(Definition{r.provenance, r.verified_on, r.source, std::move(*account)});
  }
  return out;
}

base::Result<std::vector<Definition>> Definitions() { return ParseDefinitions(EmbeddedDefinitionsText()); }

base::Result<custody::AccountTable> DefinitionTable() {
  base::Result<std::vector<Definition>> defs = Definitions();
  if (!defs.ok()) return defs.error();
  std::vector<custody::Account> accounts;
  for (const Definition& d : *defs) accounts.push_back(d.account);
  return custody::NewAccountTable(accounts);
}

base::Result<std::string> Originator(const std::string& provider) {
  base::Result<std::vector<Definition>> defs = Definitions();
  if (!defs.ok()) return defs.error();
  for (const Definition& d : *defs) {
    if (d.account.id != provider) continue;
    if (d.account.oauth) {
      auto it = d.account.oauth->authorize_params.find("originator");
      if (it != d.account.oauth->authorize_params.end() && !it->second.empty()) return it->second;
    }
    return base::Errorf("credentials: provider %q has no originator in its account record", provider);
  }
  return base::Errorf("credentials: provider %q is not defined", provider);
}

}  // namespace credentials
