// The relationships command group: a package's character relationships as
// the deterministic layer computes them from its story model, with the
// syntheses that relationship synthesis wrote into its analysis folder.
// Three read-only subcommands: coappearance (the co-appearance projection),
// graph (the story-graph document, which the daemon runs with --json) and
// list (the evidence and synthesis artifacts per pair). Each parses its own
// flag set with the one switch --json and prints its usage for a help
// request or a flag error. Nothing here writes to the package. Main thread
// only.
//
//   int status = handleRelationshipsCommand({"graph", "story.tolq", "--json"}, io);
#ifndef TOOLS_CMD_RELATIONSHIPS_H_
#define TOOLS_CMD_RELATIONSHIPS_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "zarnu-tools/code/cmd/zarnu-tools/io.h"
#include "zarnu-tools/code/src/storygraph/storygraph.h"

namespace tools::cmd {

// The words after "relationships": nothing prints the usage (1); "help",
// "--help", "-help" and "-h" print it (0); coappearance, graph and list run
// and give commandExitCode of their error; any other word is "✗ unknown
// relationships subcommand: %s" without the usage (1).
int handleRelationshipsCommand(const std::vector<std::string>& args, const IO& io);

// Writes the group usage on standard output.
void relationshipsUsage(const IO& io);

// The subcommands, given the words after their own word. Errors carry the
// subcommand's prefix ("relationships list: %w"); a help request is
// returned as the flag set's ErrHelp() after its usage is printed.
base::Error relationshipsCoAppearanceCommand(const std::vector<std::string>& args, const IO& io);
base::Error relationshipsGraphCommand(const std::vector<std::string>& args, const IO& io);
base::Error relationshipsListCommand(const std::vector<std::string>& args, const IO& io);

// The story graph for a person: its title, counts and its edges strongest
// first (equal weights by a, then b), each with its synthesis lines.
void printStoryGraphHuman(const storygraph::StoryGraph& graph, const IO& io);

// The synthesis lines of one edge, indented by six spaces.
void printEdgeSynthesis(const storygraph::Synthesis& synthesis, const IO& io);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_RELATIONSHIPS_H_
