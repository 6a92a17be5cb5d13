// The present moment as the hosted-service commands stamp it: RFC 3339
// with whole seconds in the machine's local time zone. Safe from several
// threads.
#ifndef TOOLS_CMD_LOCALTIME_H_
#define TOOLS_CMD_LOCALTIME_H_

#include <string>

namespace tools::cmd {

// "2026-12-28T06:10:00+01:00" (or "Z" where local time is UTC).
std::string localNowRFC3339();

}  // namespace tools::cmd

#endif  // TOOLS_CMD_LOCALTIME_H_
