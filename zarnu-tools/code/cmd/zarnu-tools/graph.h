// The graph command group: fixed queries of a package's story graph, the
// deposit of its relationship observations, a person's character and
// location edits, and the deprecated ingest. Nothing stores the graph: each
// query fills a fresh in-memory graph from the package's story model,
// answers one question as JSON on standard output and drops it. The daemon
// and the terminal UI run these commands as children and read their
// standard output and exit status, so words, shapes and statuses are an
// interface. Arguments are scanned by hand: a flag's value is the word
// after it (no "=" form), the first occurrence wins, and in a query the
// first word after the subcommand is the package whatever it looks like.
// Main thread only.
//
//   int status = handleGraphCommand({"query", "entities", "story.tolq", "--type", "Character"}, io);
#ifndef TOOLS_CMD_GRAPH_H_
#define TOOLS_CMD_GRAPH_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "zarnu-tools/code/cmd/zarnu-tools/io.h"
#include "zarnu-tools/code/src/graph/storage/storage.h"

namespace tools::cmd {

// How long graphEnsureIngested lets a re-ingest run.
inline constexpr std::chrono::seconds kGraphIngestLimit{60};

// The words after "graph": nothing prints the group usage (1); "help"
// prints it (0); query, ingest, deposit, write, update, delete and version
// run; any other word (also "--help" and "-h") is "✗ unknown graph command:
// %s" on the error stream, then the usage (1).
int handleGraphCommand(const std::vector<std::string>& args, const IO& io);

// Writes the group usage on standard output.
void graphUsage(const IO& io);
// Writes the query usage on standard output.
void graphQueryUsage(const IO& io);

// The words after "graph query": nothing prints the query usage (1); "-h",
// "help" and "--help" print it (0); entities, scene, character, location,
// edges and the deprecated relationships (a rename notice on the error
// stream, then edges) run and give graphErrorExitCode of their error; any
// other word prints the usage and fails with INVALID_ARGS "unknown query
// subcommand: %s" (2).
int graphQueryCommand(const std::vector<std::string>& args, const IO& io);

// The query subcommands, each given the words after its own word. Every
// error but the argument checks is wrapped by the subcommand's name
// ("graphQueryEntitiesCommand: %w"). The flags are checked before the
// package is opened, and the graph is closed on every way out.
base::Error graphQueryEntitiesCommand(const base::Context& ctx, const std::vector<std::string>& args, const IO& io);
base::Error graphQuerySceneCommand(const base::Context& ctx, const std::vector<std::string>& args, const IO& io);
base::Error graphQueryCharacterCommand(const base::Context& ctx, const std::vector<std::string>& args, const IO& io);
base::Error graphQueryLocationCommand(const base::Context& ctx, const std::vector<std::string>& args, const IO& io);
base::Error graphQueryEdgesCommand(const base::Context& ctx, const std::vector<std::string>& args, const IO& io);

// A fresh in-memory graph of the package at path; DATABASE_OPEN_ERROR
// "failed to open memory storage" around the open's error.
base::Result<std::unique_ptr<graph::storage::Storage>> graphOpenStorage(const base::Context& ctx,
                                                                        const std::string& path);

// Makes sure store holds a node, ingesting the package at path into it again
// when it holds none, under limit on a context derived from ctx. Errors:
// QUERY_ERROR "failed to check storage state" around the listing's error;
// when the limit ran out, DATABASE_ERROR with the text of
// graphIngestWaitError() around the ingest's error; any other ingest
// failure DATABASE_ERROR "failed to ingest TOLQ package: %v".
base::Error graphEnsureIngested(const base::Context& ctx, graph::storage::Storage& store, const std::string& path,
                                std::chrono::nanoseconds limit = kGraphIngestLimit);

// The word after the first word equal to flag (returned as it is, even
// empty); INVALID_ARGS "missing required flag: %s" (suggestion "Provide %s
// <value>") when there is none.
base::Result<std::string> graphGetFlag(const std::vector<std::string>& args, std::string_view flag);

// "graph deposit [all|some] <tolq-path> [--json]" or "--tolq <tolq-path>":
// deposits the package's relationship observations unless a current run
// covers it; 0, or 1 after graphPrintError on any failure.
int graphDepositCommand(const std::vector<std::string>& args, const IO& io);

// The deprecated ingest: its notice and a no-op summary, or with "--json"
// anywhere the JSON notice; always 0, whatever the arguments.
int graphIngestCommand(const std::vector<std::string>& args, const IO& io);

// "write KIND JSON --tolq P", "update KIND JSON --tolq P --id ID", "delete
// KIND --tolq P --id ID" (word is write, update or delete; args the words
// after it): one authored change to a character or location, the entity as
// the read model then shows it (delete: {"deleted":true,"id":ID}) as JSON.
// Scenes are refused (1); bad arguments and data are INVALID_ARGS (2),
// before anything is written; other failures 1.
int graphEditCommand(std::string_view word, const std::vector<std::string>& args, const IO& io);

// "✗ " and, when err's chain holds a ZarnuError, that error's own text
// (without the prefixes around it and the causes inside it), else err's
// full text, in the error style on the error stream.
void graphPrintError(const base::Error& err, const IO& io);

// The exit status of err: GetExitCode of the first ZarnuError in its chain,
// 1 when it holds none, 0 for no error.
int graphErrorExitCode(const base::Error& err);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_GRAPH_H_
