// The tolq command group: what is done to a story package besides reading
// and writing its documents. Version history through Git (init,
// checkpoint, undo, restore, history), alternatives, activity triggers with
// their staleness markers, the re-resolution of character names in stored
// analyses, the hosted storage remote (clone, link, push) and the recovery
// manifest. The daemon runs the alternative, undo, restore and
// triggers forms as children and hands their standard output on as one raw
// JSON document, so every result is one document written by writePretty,
// and progress goes to the error stream. Main thread only.
//
//   int status = handleTolqCommand({"history", "story.tolq", "--limit", "5"}, io);
#ifndef TOOLS_CMD_TOLQ_H_
#define TOOLS_CMD_TOLQ_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "zarnu-tools/code/cmd/zarnu-tools/io.h"

namespace tools::cmd {

// The words after "tolq": nothing prints the group usage (1); "help",
// "--help" and "-h" print it (0); anything else is dispatched and its error
// becomes the status through commandExitCode.
int handleTolqCommand(const std::vector<std::string>& args, const IO& io);

// Runs the subcommand word with the words after it. "unknown tolq command:
// %s" for a word the group does not have; no usage is printed then.
base::Error dispatchTolqCommand(const std::string& word, const std::vector<std::string>& rest, const IO& io);

// Writes the group usage on standard output.
void tolqUsage(const IO& io);

// The value word after the last occurrence of name among words[1:] that has
// a word after it, whatever that word looks like; nothing when there is
// none. words[0] is the project. No name=value form is read.
std::optional<std::string> scanOption(const std::vector<std::string>& words, std::string_view name);

// The alternative forms: create, list, compare, merge, discard.
base::Error tolqAlternativeCmd(const std::vector<std::string>& words, const IO& io);

// The trigger forms: evaluate, stale, clear-stale.
base::Error tolqTriggersCmd(const std::vector<std::string>& words, const IO& io);

// The hosted storage words: clone <url> [path], link <project>
// <owner>/<repo>, push <project>.
base::Error tolqCloneCmd(const std::vector<std::string>& words, const IO& io);
base::Error tolqLinkCmd(const std::vector<std::string>& words, const IO& io);
base::Error tolqPushCmd(const std::vector<std::string>& words, const IO& io);

// The recovery manifest: show or rebuild <project> [--json].
base::Error tolqManifestCommand(const std::vector<std::string>& words, const IO& io);

// Runs after every successful checkpoint, before its result is printed:
// pushes the package to hosted storage when its info names a storage
// block. Reports only through the streams and never fails the checkpoint.
void pushIfStorageConfigured(const std::string& project, const IO& io);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_TOLQ_H_
