// The process-wide tables of zarnu-tools, filled once at start by
// initProcessTables (before the command runs) and only read afterwards, so
// they are safe from several threads: the bot help texts and their order
// (bothelp.h), the error the graph group's bounded ingest wait ends with,
// and the stale domain that each trigger workflow marks.
#ifndef TOOLS_CMD_TABLES_H_
#define TOOLS_CMD_TABLES_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace tools::cmd {

// Fills every table; calling it again does nothing more.
void initProcessTables();

// "graph ingest did not finish within 60s".
const base::Error& graphIngestWaitError();

// The stale domain a trigger workflow marks: "mark-analysis-stale" gives
// "analysis", "generate-audition" and "reassemble-audio" give "audio";
// empty for any other workflow.
std::string staleDomainForWorkflow(std::string_view workflow);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_TABLES_H_
