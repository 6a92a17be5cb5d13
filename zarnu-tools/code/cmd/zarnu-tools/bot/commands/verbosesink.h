// The verbose call sink: turns the analyzers' call events into log lines,
// one when a provider call starts (debug), one when it ends (info, or
// error for a failed call), one per validation (debug), and records each
// call's tokens and finish reason in the run's statistics. The daemon reads
// the call-end line of the JSON log stream as the call's usage record: a
// message that begins "<- " and contains " call end (". The callbacks hold
// no lock of their own; the logger serialises its writes.
//
//   auto sink = buildVerboseSink(run->Logger, run->Stats);
//   analyzer options: WithSceneVerbose(sink, run->VerbosePrompts)
#ifndef TOOLS_BOTCMD_COMMANDS_VERBOSESINK_H_
#define TOOLS_BOTCMD_COMMANDS_VERBOSESINK_H_

#include <memory>
#include <string>

#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/runstats.h"
#include "zarnu-tools/code/src/bot/analyzers/base.h"
#include "zarnu-tools/code/src/common/logging/logger.h"

namespace tools::botcmd::commands {

namespace analyzers = ::tools::bot::analyzers;

// The sink over logger; stats may be absent.
std::shared_ptr<analyzers::VerboseSink> buildVerboseSink(std::shared_ptr<logging::Logger> logger,
                                                         std::shared_ptr<runStats> stats);

// "-> %s %s call start (attempt %d): prompt %s@%s, system=%dB user=%dB schema=%dB".
std::string callStartLine(const analyzers::CallStartEvent& e);
// The call-end line: "<- %s %s call end (attempt %d): FAILED after %s: %v"
// for a failed call, else "<- %s %s call end (attempt %d): %dB response in
// %s, finish_reason=%q, tokens=%d+%d, reasoning_tokens=%d, served_by=%q,
// cost=%s".
std::string callEndLine(const analyzers::CallEndEvent& e);
// "   %s %s validation (attempt %d): valid", or "...: invalid, %d
// issue(s), repair=%v".
std::string validationLine(const analyzers::ValidationEvent& e);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_VERBOSESINK_H_
