// The graph group's dispatch, usage, version, deprecated ingest, deposit
// and error reporting; the queries are in graphquery.cpp, the edits in
// graphedit.cpp.
#include "zarnu-tools/code/cmd/zarnu-tools/graph.h"

#include <algorithm>

#include "base/format.h"
#include "tolqprotocol/store/storyroot.h"
#include "zarnu-tools/code/src/common/errors.h"
#include "zarnu-tools/code/src/common/ux/format.h"
#include "zarnu-tools/code/src/relationships/deposit/deposit.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::cmd {

namespace {

// The graph group's own version, separate from the tool's; both the text and the JSON answer read
// it from here.
constexpr std::string_view kGraphVersion = "1.0.0";

// Shown as a warning in text mode and as the "message" member in JSON mode, so it has to read well
// in both.
constexpr std::string_view kIngestNotice =
    "`graph ingest` is deprecated and is a no-op. Story data has been ingested automatically on every invocation "
    "since v0.5.68. Remove this step from scripts; the command will be removed in the next minor release.";

// A raw literal, so the JSON examples need no escapes; a closing parenthesis directly followed by
// a double quote would end it early. It ends with a newline of its own, which is why graphUsage
// writes it without adding one.
constexpr std::string_view kGroupUsage =
    R"(zarnu-tools graph - Graph Management

Usage:
  zarnu-tools graph ingest <tolq-path>
  zarnu-tools graph deposit <tolq-path> [--json]
  zarnu-tools graph query <subcommand> <tolq-path> [options]
  zarnu-tools graph write <kind> <json> --tolq <tolq-path>
  zarnu-tools graph update <kind> <json> --tolq <tolq-path> --id <id>
  zarnu-tools graph delete <kind> --tolq <tolq-path> --id <id>
  zarnu-tools graph version
  zarnu-tools graph help

Commands:
  deposit   Write the package's deterministic relationship observations
            (co-appearance and placement) into its graph/ layer as one
            graph run. A no-op when a current run already covers the
            package. Graph reads never write the package: this command and
            the end of a full `bot extract-entities` pass are the only
            places a run is deposited.
              zarnu-tools graph deposit <tolq-path> [--json]
              zarnu-tools graph deposit --tolq <tolq-path> [--json]

  ingest    No-op since v0.5.68: story data is loaded into memory on each
            invocation, so there is nothing to ingest ahead of a query.
              zarnu-tools graph ingest <tolq-path>
              zarnu-tools graph ingest --tolq <path>
            Options:
              --tolq <path>   Package path (alternative to the positional path)

  query     Query the story graph of a package (JSON on standard output).
              zarnu-tools graph query <subcommand> <tolq-path> [options]
            Subcommands: entities, scene, character, location, edges.
            "relationships" is a deprecated alias for edges and prints a
            notice. See "zarnu-tools graph query help".

  write, update, delete
            Create, change or delete a character or location as one
            authored change of the package; the data is a JSON object with
            "name" and optional "aliases" (update: the wanted aliases).
            Prints the entity as JSON. Scenes come from the screenplay and
            are changed by importing it again.
              zarnu-tools graph write character '{"name":"Ana"}' --tolq story.tolq
              zarnu-tools graph update character '{"aliases":["Annie"]}' --tolq story.tolq --id character_...
              zarnu-tools graph delete location --tolq story.tolq --id location_...
)";

// The deposit's JSON form.
struct DepositJSON {
  // graphPrintDeposit fills this by position, so the member order matters: swapping the two
  // strings run_id and state_digest would still compile and would print each under the other's
  // name.
  bool ok = true;
  std::string run_id;
  bool deposited = false;
  int64_t observations = 0;
  std::string state_digest;
  static const jsonx::RecordDesc& JsonFields() {
    // Built on the first call and never freed, so the reference stays valid until the process
    // ends.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("ok", &DepositJSON::ok),
        jsonx::Field("runId", &DepositJSON::run_id),
        jsonx::Field("deposited", &DepositJSON::deposited),
        jsonx::Field("observations", &DepositJSON::observations),
        jsonx::Field("stateDigest", &DepositJSON::state_digest),
    });
    return *d;
  }
};

// The deprecated ingest's JSON form.
struct IngestJSON {
  // Only message is set by the command; the counts and the duration stay 0 because nothing is
  // ingested, and remain in the record to keep its shape.
  bool ok = true;
  bool deprecated = true;
  int64_t nodes_created = 0;
  int64_t edges_created = 0;
  int64_t duration_ms = 0;
  std::string message;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("ok", &IngestJSON::ok),
        jsonx::Field("deprecated", &IngestJSON::deprecated),
        jsonx::Field("nodesCreated", &IngestJSON::nodes_created),
        jsonx::Field("edgesCreated", &IngestJSON::edges_created),
        jsonx::Field("durationMs", &IngestJSON::duration_ms),
        jsonx::Field("message", &IngestJSON::message),
    });
    return *d;
  }
};

// The version's JSON form.
struct VersionJSON {
  // Also filled by position, with component before version; both are strings, so the compiler
  // would not notice a swap.
  bool ok = true;
  std::string component;
  std::string version;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("ok", &VersionJSON::ok),
        jsonx::Field("component", &VersionJSON::component),
        jsonx::Field("version", &VersionJSON::version),
    });
    return *d;
  }
};

bool hasWord(const std::vector<std::string>& args, std::string_view word) {
  // Whole-word comparison: "--json=true" or "--JSON" does not count as "--json".
  return std::find(args.begin(), args.end(), word) != args.end();
}

// A word of at least two characters that begins with two dashes.
bool isLongFlag(std::string_view word) { return word.size() >= 2 && word.starts_with("--"); }

// The deposit's package: the word after the first "--tolq" that has one,
// else the first word that is neither a flag nor "all" or "some".
std::string depositPath(const std::vector<std::string>& args) {
  // The flag wins over a positional wherever it stands: {"a.tolq", "--tolq", "b.tolq"} gives
  // b.tolq. Writing the bound as i + 1 keeps the read of the next word inside the list, and also
  // holds for an empty list, where size() - 1 would wrap around.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--tolq") return args[i + 1];
  }
  // Here {"all", "a.tolq", "--json"} gives a.tolq. A trailing "--tolq" with no word after it is
  // skipped as a flag, so on its own it leads to the empty result below.
  for (const std::string& a : args) {
    if (!isLongFlag(a) && a != "all" && a != "some") return a;
  }
  return "";
}

// The deposit into the package the file system reaches through given,
// settled once here (tolq::settledStoryPackageEntry).
base::Result<relationships::deposit::Deposit> runDeposit(const std::string& given) {
  // Rejected before the file system is touched, and with a different code from the failures below,
  // so a missing argument can be told from a package that cannot be read.
  if (given.empty()) return common::NewError(common::kInvalidArgs, "graph deposit requires <tolq-path>");
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(tolq::settledStoryPackageEntry(given));
  // This and the failure below share one code; the text tells whether reading the package or
  // making the deposit failed.
  if (!model.ok()) return common::WrapError(common::kDatabaseError, "graph deposit: read model", model.error());
  base::Result<relationships::deposit::Deposit> d = relationships::deposit::Observations(base::Background(), &*model);
  if (!d.ok()) return common::WrapError(common::kDatabaseError, "graph deposit failed", d.error());
  return d;
}

// Prints a deposit as JSON or as the terminal summary; 0.
int graphPrintDeposit(const relationships::deposit::Deposit& d, bool json, const IO& io) {
  if (json) {
    (void)writePretty(*io.out, DepositJSON{true, d.run_id, d.deposited, d.observations, d.state_digest});
    // The result of the write is dropped, so a closed output stream does not turn a finished
    // deposit into a failure.
    return 0;
  }
  // Finding a current run is a success too: both outcomes return 0, and a script has to read
  // "deposited" to tell them apart.
  const std::string status = d.deposited ? "deposited" : "current run already covers the package (no-op)";
  writeLine(*io.out, ux::Summary("Graph Deposit", {{"Status", status},
                                                   {"Run", d.run_id},
                                                   {"Observations", base::Sprintf("%d", d.observations)}}));
  return 0;
}

}  // namespace

void graphUsage(const IO& io) { (void)io.out->Write(std::string(kGroupUsage)); }

int handleGraphCommand(const std::vector<std::string>& args, const IO& io) {
  // Same text as for "help", but status 1, since no command was named. The check also has to
  // precede front() and begin() + 1, which need at least one word.
  if (args.empty()) {
    graphUsage(io);
    return 1;
  }
  const std::string& word = args.front();
  // The word "graph" was removed by the caller: for "graph deposit a.tolq", args is {"deposit",
  // "a.tolq"} and rest is {"a.tolq"}.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (word == "help") {
    graphUsage(io);
    return 0;
  }
  if (word == "query") return graphQueryCommand(rest, io);
  if (word == "ingest") return graphIngestCommand(rest, io);
  if (word == "deposit") return graphDepositCommand(rest, io);
  // The three edits share a handler, so the word is passed along to tell it which one was asked
  // for.
  if (word == "write" || word == "update" || word == "delete") return graphEditCommand(word, rest, io);
  if (word == "version") {
    if (hasWord(rest, "--json")) {
      (void)writePretty(*io.out, VersionJSON{true, "graph", std::string(kGraphVersion)});
    } else {
      writeLine(*io.out, "graph version " + std::string(kGraphVersion));
    }
    return 0;
  }
  // The reason goes to the error stream and the usage to standard output. "-h" and "--help" end
  // here as well, because only the plain word "help" is matched above.
  writeLine(*io.err, ux::Error(base::Sprintf("unknown graph command: %s", word)));
  graphUsage(io);
  return 1;
}

int graphIngestCommand(const std::vector<std::string>& args, const IO& io) {
  // The arguments are searched for this flag alone; a package path is neither required nor opened,
  // so old scripts keep getting status 0.
  if (hasWord(args, "--json")) {
    IngestJSON j;
    j.message = std::string(kIngestNotice);
    (void)writePretty(*io.out, j);
    return 0;
  }
  // The warning goes to the error stream, so standard output holds just the summary; in JSON mode
  // the notice travels inside the record and the error stream stays empty.
  writeLine(*io.err, ux::Warning(kIngestNotice));
  writeLine(*io.out, ux::Summary("Ingest Complete", {{"Status", "no-op (deprecated; automatic since v0.5.68)"}}));
  return 0;
}

int graphDepositCommand(const std::vector<std::string>& args, const IO& io) {
  base::Result<relationships::deposit::Deposit> d = runDeposit(depositPath(args));
  // Every failure of a deposit gives status 1, whatever code the error carries.
  if (!d.ok()) {
    graphPrintError(d.error(), io);
    return 1;
  }
  return graphPrintDeposit(*d, hasWord(args, "--json"), io);
}

void graphPrintError(const base::Error& err, const IO& io) {
  // When a ZarnuError is found, its own text is printed in place of the message of the error
  // passed in; other errors print their message as it is.
  const common::ZarnuError* z = base::As<common::ZarnuError>(err);
  writeLine(*io.err, ux::Error(z != nullptr ? z->Error() : err.message()));
}

int graphErrorExitCode(const base::Error& err) {
  // No error gives 0, a ZarnuError the status belonging to its code, and any other error 1.
  if (!err) return 0;
  const common::ZarnuError* z = base::As<common::ZarnuError>(err);
  return z != nullptr ? common::GetExitCode(*z) : 1;
}

}  // namespace tools::cmd
