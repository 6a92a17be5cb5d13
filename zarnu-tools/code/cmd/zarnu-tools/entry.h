// The entry of zarnu-tools: one process runs one command. Main records the
// build identity and fills the process-wide tables, then run matches the
// first argument against the command groups, answers the top-level help and
// version requests, and returns the exit status that the group returns (0
// success or help, 1 failure or an unknown word). The words, output shapes
// and statuses are an interface: the daemon and the terminal UI run this
// program as a child. Main thread only.
//
//   int main(int argc, char** argv) { return tools::cmd::Main(argc, argv, StampedIdentity()); }
#ifndef TOOLS_CMD_ENTRY_H_
#define TOOLS_CMD_ENTRY_H_

#include <string>
#include <vector>

#include "zarnu-tools/code/cmd/zarnu-tools/identity.h"
#include "zarnu-tools/code/cmd/zarnu-tools/io.h"

namespace tools::cmd {

// Records identity, fills the tables, runs the arguments after the program
// name on the process's streams and returns the exit status.
int Main(int argc, char** argv, const BuildIdentity& identity);

// Runs one command line (the arguments after the program name) and returns
// its exit status. Words of groups not built here get the unknown-word
// answer: "✗ unknown subcommand: %s" on the error stream, the main usage on
// standard output, status 1.
int run(const std::vector<std::string>& args, const IO& io);

// Writes the main usage on standard output.
void printMainUsage(const IO& io);

// Prints "zarnu-tools <VersionText>" on standard output, or with an argument
// "--json" anywhere in args the JSON form {"ok", "revision" (when set),
// "tool", "version"}; always 0.
int runVersionSubcommand(const std::vector<std::string>& args, const BuildIdentity& identity, const IO& io);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_ENTRY_H_
