// Stage-one case coverage: hand-written expectations of what a faithful
// extraction of one screenplay must have left in a package (records of a
// kind, line and phrase, counts, registered places offered, proposed
// relations, records kept apart), checked against the package's committed
// extraction records and reported as plain text. Reads only; safe from
// several threads.
//
//   CaseSet s = SampleScreenplayCases();
//   auto cov = CheckStage1CaseCoverage(ctx, root, s.name, s.sha256, s.cases);
//   printf("%s", FormatCaseCoverage(*cov).c_str());
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CASECOVERAGE_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CASECOVERAGE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace tools::bot::stage1 {

// "character", "object" or "place".
using CaseRecordKind = std::string;

struct CaseRecord {
  CaseRecordKind kind;
  int64_t line = 0;
  std::string phrase;
  // How many records of the phrase the line must hold; 0 counts as 1.
  int64_t count = 0;
  // A registered place a place record must offer; may be empty.
  std::string existing;
};

struct CaseEndpoint {
  std::vector<int64_t> lines;
  std::vector<std::string> phrases;
  // "character", "location", "object" or empty.
  std::string kind;
};

struct CaseRelation {
  std::string what;
  CaseEndpoint a;
  CaseEndpoint b;
};

struct Stage1Case {
  std::string id;
  std::string note;
  std::vector<CaseRecord> records;
  std::vector<CaseRelation> relations;
  std::vector<CaseRecord> apart;
};

struct CaseFinding {
  std::string case_id;
  std::string defect;
};

struct Stage1CaseCoverage {
  std::string name;
  int64_t cases = 0;
  std::vector<CaseFinding> findings;
  std::map<std::string, std::string> notes;
  std::vector<std::string> complete;
};

// A case set: its name (the screenplay's title), the SHA-256 of the
// screenplay text it cites (64 lowercase hex digits) and its cases.
struct CaseSet {
  std::string name;
  std::string sha256;
  std::vector<Stage1Case> cases;
};

// The built-in set of the shipped sample screenplay.
CaseSet SampleScreenplayCases();

// Tests every case against the package at root.
base::Result<Stage1CaseCoverage> CheckStage1CaseCoverage(const base::Context& ctx, const std::string& root,
                                                         const std::string& name, const std::string& sha256,
                                                         const std::vector<Stage1Case>& cases);

// The report text.
std::string FormatCaseCoverage(const Stage1CaseCoverage& coverage);

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CASECOVERAGE_H_
