// The binding command: reports, for one or more story packages, whether each
// scene, character and location analysis still describes the entity that
// holds its id now, and fails with the fail-on sentinel when a verdict the
// caller names occurs, which the front end turns into exit status 2.
#ifndef TOOLS_BOTCMD_COMMANDS_BINDING_H_
#define TOOLS_BOTCMD_COMMANDS_BINDING_H_

#include "base/error.h"

namespace tools::botcmd::commands {

// "binding: one or more entities matched --fail-on".
const base::Error& ErrBindingFailOn();

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_BINDING_H_
