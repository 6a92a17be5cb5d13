// The provider credential definitions compiled into the programs: one custody
// account definition per provider or service whose secret the system keeps,
// each tagged with how far it was verified. Decoded afresh on every call;
// nothing is cached. Safe from several threads.
#ifndef CREDENTIALS_DEFINITIONS_H_
#define CREDENTIALS_DEFINITIONS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "custody/account.h"

namespace credentials {

struct Definition {
  std::string provenance;  // "verified-live", "documented" or "unverified"
  std::string verified_on;
  std::string source;
  custody::Account account;
};

// The embedded definitions text.
std::string_view EmbeddedDefinitionsText();
// The definitions of a text, checked, in order.
base::Result<std::vector<Definition>> ParseDefinitions(std::string_view text);
// The embedded definitions.
base::Result<std::vector<Definition>> Definitions();
// A custody account table of the embedded definitions, in their order.
base::Result<custody::AccountTable> DefinitionTable();
// The "originator" authorize parameter of a provider's login.
base::Result<std::string> Originator(const std::string& provider);

}  // namespace credentials

#endif  // CREDENTIALS_DEFINITIONS_H_
