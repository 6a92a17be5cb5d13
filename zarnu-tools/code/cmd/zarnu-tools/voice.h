// The voice command group: the command-line face of the voice profile
// registry and of the hosted drubo catalogue merge. Each subcommand runs one
// registry operation and prints its result as one JSON document on standard
// output; documents it needs are read from standard input, never from the
// arguments. The daemon runs every subcommand as a child and parses what it
// prints, so words, inputs, outputs and statuses are an interface. A failure
// is one "✗ " line on the error stream, status 1, nothing on standard
// output. Main thread only.
//
//   int status = runVoiceCommand({"get", "voice_profile_01...", "--voices-dir", dir}, io);
#ifndef TOOLS_CMD_VOICE_H_
#define TOOLS_CMD_VOICE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "zarnu-tools/code/cmd/zarnu-tools/io.h"

namespace tools::cmd {

// The words after "voice": nothing prints the usage (1); a help word first,
// or after any of the fourteen subcommand words, prints it (0, nothing
// run); a subcommand's error becomes the status; any other word is
// "unknown voice command: %s" (1).
int runVoiceCommand(const std::vector<std::string>& args, const IO& io);

// Writes the group usage on standard output.
void voiceUsage(const IO& io);

// The word after the first occurrence of name that has one; nothing when
// there is none. Exact words only: no name=value form.
std::optional<std::string> firstOption(const std::vector<std::string>& args, std::string_view name);

// The whole of standard input for a subcommand that needs a document:
// "read JSON from stdin: %w" when reading fails, "no JSON on stdin" when it
// is empty or only white space.
base::Result<std::string> readStdinJSON(const IO& io);

// The credential lookup of `voice resolve`: the custody store's key of a
// provider, the empty text for a provider with nothing stored (so that the
// resolution can say so, or go through the drubo gateway), other failures
// unchanged.
base::Result<std::string> voiceCredential(const base::Context& ctx, const std::string& provider);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_VOICE_H_
