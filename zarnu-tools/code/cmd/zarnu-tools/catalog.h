// The catalog command group: the prompt catalogue as JSON commands (list,
// get, versions, diff, system, render, validate) and the evaluation of a
// prompt against a fixture with a pass or fail exit status. The daemon runs
// every form as a query child and answers from its standard output (for
// eval also from its status and error stream), so the words, JSON shapes
// and statuses are an interface. The catalogue is opened afresh by each
// subcommand. Main thread only.
//
//   int status = handleCatalogCommand({"render", "scene-analysis", "--vars", "{}"}, io);
#ifndef TOOLS_CMD_CATALOG_H_
#define TOOLS_CMD_CATALOG_H_

#include <string>
#include <vector>

#include "zarnu-tools/code/cmd/zarnu-tools/io.h"

namespace tools::cmd {

// The words after "catalog". The usage always goes to the error stream:
// nothing (1), a help word first or after a subcommand other than eval (0).
// eval returns 0 when every case passed, 1 when one failed and 2 on an
// error; every other failure is 1.
int handleCatalogCommand(const std::vector<std::string>& args, const IO& io);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_CATALOG_H_
