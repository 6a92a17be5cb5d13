// The presence audit: the presence runs of the story ledger against the
// extraction records they should account for (every entity appearance a
// kept answer, every refused answer a reference) and against the measured
// record in force. Reads only; safe from several threads.
//
//   base::Result<std::vector<std::string>> f = AuditStage1Presence(ctx, root, record);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_PRESENCEAUDIT_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_PRESENCEAUDIT_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "providercatalog/catalog.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/ledger/ledger_records.h"

namespace tools::bot::stage1 {

// The findings of the package at root; empty when everything accounts.
base::Result<std::vector<std::string>> AuditStage1Presence(const base::Context& ctx, const std::string& root,
                                                           const ::providercatalog::MeasuredModel& record);

// The findings over runs and records; the last pass sorted by scene, line,
// start, end and name.
std::vector<std::string> auditPresence(const std::vector<tolq::LedgerRun>& runs,
                                       const std::vector<tolq::EntityAppearance>& appearances,
                                       const std::vector<tolq::Reference>& references,
                                       const ::providercatalog::MeasuredModel& record);

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_PRESENCEAUDIT_H_
