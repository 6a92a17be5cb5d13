/*
 * Builds the wait error and the workflow-to-domain map on first use, each in a function-local
 * static that is never freed, so references to them stay valid until exit. Touching every getter
 * once at start moves that work ahead of the command; later calls only read.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/tables.h"

#include <map>

#include "base/format.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bothelp.h"

namespace tools::cmd {

namespace {

// How long the graph group waits for an ingest, in seconds.
constexpr double kGraphIngestWaitSeconds = 60;

// std::less<> lets find take a string_view without building a std::string.
const std::map<std::string, std::string, std::less<>>& workflowDomains() {
  static const auto* table = new std::map<std::string, std::string, std::less<>>{
      {"mark-analysis-stale", "analysis"},
      {"generate-audition", "audio"},
      {"reassemble-audio", "audio"},
  };
  return *table;
}

}  // namespace

void initProcessTables() {
  (void)botHelpTable();
  (void)botHelpOrder();
  (void)graphIngestWaitError();
  (void)workflowDomains();
}

// %g prints the double 60 as "60", without decimals.
const base::Error& graphIngestWaitError() {
  static const base::Error* err = new base::Error(
      base::Error::New(base::Sprintf("graph ingest did not finish within %gs", kGraphIngestWaitSeconds)));
  return *err;
}

std::string staleDomainForWorkflow(std::string_view workflow) {
  auto it = workflowDomains().find(workflow);
  return it == workflowDomains().end() ? "" : it->second;
}

}  // namespace tools::cmd
