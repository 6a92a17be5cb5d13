// Asking the person at the terminal for a value: the prompt on standard
// output without a line feed, then one line of the command's input. A
// secret is read with the terminal's echo off when the input is a
// terminal, so the key never appears on the screen; piped input is read the
// same way as any other answer. Main thread only.
//
//   std::string actor = promptLine(io, "actor_id: ");
//   std::string key = promptSecret(io, "api_key (input visible): ", "api_key (input hidden): ");
#ifndef TOOLS_CMD_PROMPT_H_
#define TOOLS_CMD_PROMPT_H_

#include <string>
#include <string_view>

#include "zarnu-tools/code/cmd/zarnu-tools/io.h"

namespace tools::cmd {

// Prints prompt and returns the next line of input without its line feed;
// "" when the input ends (or fails) before a line feed.
std::string promptLine(const IO& io, std::string_view prompt);

// promptLine with visible_prompt, unless the input is a terminal: then
// hidden_prompt, and the line is read with echo off but for its line feed
// (the terminal's settings restored afterwards).
std::string promptSecret(const IO& io, std::string_view visible_prompt, std::string_view hidden_prompt);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_PROMPT_H_
