// The two stage-one audits. stage1-case-coverage holds a package's stage-one
// extraction against the built-in expected cases of the sample screenplay
// and reports each case complete or defective; stage1-presence-audit checks
// that the presence answers in the package's stage-one ledger were given
// under the catalogue's measured presence record and agree one to one with
// the package's appearances and references. Neither calls a model or
// changes the package; each fails once it found a defect, after its
// report. Main thread only.
//
//   StageOneCaseCoverageCommand cmd(cc, {"film.tolq"});
//   base::Error err = cmd.Execute(ctx, options);  // "stage1-case-coverage: 3 defects"
#ifndef TOOLS_BOTCMD_COMMANDS_STAGE1AUDIT_H_
#define TOOLS_BOTCMD_COMMANDS_STAGE1AUDIT_H_

#include <string>
#include <vector>

#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/deciders.h"
#include "zarnu-tools/code/src/bot/stage1/casecoverage.h"

namespace tools::botcmd::commands {

class StageOneCaseCoverageCommand : public Command {
 public:
  StageOneCaseCoverageCommand(CommandContext cc, std::vector<std::string> args)
      : cc_(std::move(cc)), args_(std::move(args)), cases_(tools::bot::stage1::SampleScreenplayCases()) {}

  // Errors: "stage1-case-coverage flags: %w", "stage1-case-coverage needs
  // one package path", "stage1-case-coverage: %w" around the check's,
  // "write stage1-case-coverage report: %w", "stage1-case-coverage: %d
  // defects".
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

  // Test seam: the case set (the sample screenplay's built-in one).
  void setCases(tools::bot::stage1::CaseSet cases) { cases_ = std::move(cases); }

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
  tools::bot::stage1::CaseSet cases_;
};

class StageOnePresenceAuditCommand : public Command {
 public:
  StageOnePresenceAuditCommand(CommandContext cc, std::vector<std::string> args)
      : cc_(std::move(cc)), args_(std::move(args)), catalog_(shippedDeciderCatalog()) {}

  // Errors: "stage1-presence-audit flags: %w", "stage1-presence-audit needs
  // one package path", "load provider catalog: %w", "stage1-presence-audit:
  // %w" around the record's or the audit's, "write stage1-presence-audit
  // report: %w", "stage1-presence-audit: %d defects under %s".
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

  // Test seam: where the provider catalogue is read (the shipped one).
  void setCatalog(deciderCatalog catalog) { catalog_ = std::move(catalog); }

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
  deciderCatalog catalog_;
};

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_STAGE1AUDIT_H_
