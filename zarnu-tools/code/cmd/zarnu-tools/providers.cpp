/*
 * Maps the first word after "providers" to a function and its outcome to an exit status. Catalog,
 * install and accounts return a base::Error that commandExitCode turns into the status, while
 * conformance is handed the two streams and a credential lookup and returns a status of its own.
 * Results go to io.out; the usage and the unknown-command line go to io.err. The catalogue is
 * written exactly as its marshaller gives it, and the other two results go through writePretty,
 * driven by the JsonFields of the records below.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/providers.h"

#include "base/format.h"
#include "credentials/definitions.h"
#include "credentials/resolver.h"
#include "providercatalog/embedded.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/cmd/zarnu-tools/commands.h"
#include "zarnu-tools/code/cmd/zarnu-tools/conformance.h"
#include "zarnu-tools/code/src/common/ux/format.h"
#include "zarnu-tools/code/src/credentials/credentials.h"
#include "zarnu-tools/code/src/providercatalog/catalog.h"

namespace tools::cmd {

namespace {

constexpr char kUsage[] =
    "zarnu-tools providers - shared provider catalog\n"
    "\n"
    "Usage:\n"
    "  zarnu-tools providers catalog [--json]\n"
    "  zarnu-tools providers install\n"
    "  zarnu-tools providers accounts\n"
    "  zarnu-tools providers conformance [--json] [--providers-url URL]\n"
    "\n"
    "install writes the provider definitions compiled into this tool into the\n"
    "custody store (ZARNU_CUSTODY_PATH, else ~/.zarnu/custody.json), replacing\n"
    "the copies already there. It writes definitions only: it never reads or\n"
    "changes a stored credential. accounts lists the same definitions as JSON,\n"
    "each with how it is known to be correct (documented, unverified or\n"
    "verified-live, with the date of a live check).\n"
    "\n"
    "catalog prints the canonical provider catalogue as JSON: schema_version,\n"
    "catalog_version and the providers, each with its id, aliases, endpoints,\n"
    "health path, capabilities, auth, fallback policy and remediation. The\n"
    "daemon reads it with the same catalogue schema and resolves aliases with\n"
    "the same canonical lookup.\n"
    "\n"
    "conformance checks the embedded catalogue against the drubo gateway's\n"
    "live providers.json: every gateway spelling the catalogue dispatches must\n"
    "still be there. Exit codes, in precedence order: 1 drift, 3 credential\n"
    "store unavailable, 2 error, 0 conformant. Its reconciliation section\n"
    "(static voices.json against live /v1/voices) runs when custody holds a\n"
    "drubo credential and is skipped otherwise; zarnu-custody set drubo stores\n"
    "one.\n";

// The JSON document install prints, such as {"installed": ["openai", ...]}. Its descriptor is
// built on the first call and never deleted, so references to it stay valid until the process
// ends.
struct Installed {
  std::vector<std::string> installed;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("installed", &Installed::installed)});
    return *d;
  }
};

// One definition as `accounts` lists it.
struct Row {
  // providersAccounts fills these members by position, and the first four are all strings, so a
  // changed order here would still compile and put values under the wrong keys.
  std::string id;
  std::string provenance;
  std::string verified_on;
  std::string source;
  custody::Account definition;
  static const jsonx::RecordDesc& JsonFields() {
    // The order of this list is the order of the keys in the output, which a test compares as
    // text. An empty verified_on leaves the verifiedOn key out altogether.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &Row::id),
        jsonx::Field("provenance", &Row::provenance),
        jsonx::Field("verifiedOn", &Row::verified_on, jsonx::kOmitEmpty),
        jsonx::Field("source", &Row::source),
        jsonx::Field("definition", &Row::definition),
    });
    return *d;
  }
};

}  // namespace

void providersUsage(const IO& io) { (void)io.err->Write(kUsage); }

base::Error providersCatalog(const IO& io) {
  // Inside namespace tools a plain providercatalog would find tools::providercatalog, so the
  // leading :: is needed to reach the other namespace of that name.
  base::Result<::providercatalog::Catalog> catalog = ::providercatalog::Load();
  if (!catalog.ok()) return base::Errorf("load provider catalog: %w", catalog.error());
  base::Result<std::string> text = tools::providercatalog::Marshal(*catalog);
  if (!text.ok()) return base::Errorf("marshal provider catalog: %w", text.error());
  // The text is complete before the first write, so a load or marshal error leaves the output
  // stream empty.
  if (base::Error err = io.out->Write(*text)) return base::Errorf("write provider catalog: %w", err);
  return base::Error();
}

base::Error providersInstall(const IO& io) {
  auto [ids, err] = tools::credentials::Install(base::Background());
  if (err) return base::Errorf("install provider definitions: %w", err);
  // Reached only when Install reported no error, so a failed install prints no ids. A write error
  // is returned as it is, without the install prefix.
  return writePretty(*io.out, Installed{ids});
}

base::Error providersAccounts(const IO& io) {
  base::Result<std::vector<::credentials::Definition>> defs = ::credentials::Definitions();
  if (!defs.ok()) return base::Errorf("read provider definitions: %w", defs.error());
  std::vector<Row> rows;
  for (const ::credentials::Definition& d : *defs) {
    rows.push_back(Row{d.account.id, d.provenance, d.verified_on, d.source, d.account});
  }
  return writePretty(*io.out, rows);
}

// The match is exact and looks at args[0] alone. "-help" with one dash is therefore an unknown
// command here, with status 1, though the relationships group accepts it.
int handleProvidersCommand(const std::vector<std::string>& args, const IO& io) {
  if (args.empty()) {
    providersUsage(io);
    return 1;
  }
  const std::string& word = args[0];
  if (word == "-h" || word == "help" || word == "--help") {
    providersUsage(io);
    return 0;
  }
  if (word == "catalog") return commandExitCode(providersCatalog(io), nullptr, io);
  if (word == "install") return commandExitCode(providersInstall(io), nullptr, io);
  if (word == "accounts") return commandExitCode(providersAccounts(io), nullptr, io);
  if (word == "conformance") {
    // The empty case has already returned, so begin() + 1 is valid; {"conformance", "--json"}
    // passes on {"--json"}.
    return runProvidersConformance(std::vector<std::string>(args.begin() + 1, args.end()), *io.out, *io.err,
                                   ::credentials::Resolve);
  }
  // The message comes before the usage, and a test compares the two together in this order.
  writeLine(*io.err, ux::Error(base::Sprintf("unknown providers command: %s", word)));
  providersUsage(io);
  return 1;
}

}  // namespace tools::cmd
