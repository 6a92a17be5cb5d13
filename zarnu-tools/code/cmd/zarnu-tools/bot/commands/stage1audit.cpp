/*
 * Runs two checks over one package path and turns what they find into a report and an exit error.
 * Both commands parse their arguments first, run the check, write the report and only then fail on
 * defects, so the findings are printed before the error. The presence audit also picks its
 * measured record from the provider catalogue before it touches the package.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/stage1audit.h"

#include "base/flags.h"
#include "base/format.h"
#include "zarnu-tools/code/src/bot/stage1/presence.h"
#include "zarnu-tools/code/src/bot/stage1/presenceaudit.h"

namespace tools::botcmd::commands {

namespace stage1 = ::tools::bot::stage1;

namespace {

// The one positional of a command whose flag set has no flags.
base::Result<std::string> onePackagePath(const std::string& name, const std::vector<std::string>& args) {
  // No flag is registered, so any flag at all is a parse error: "-x a" fails here and never
  // reaches the count below.
  base::FlagSet fs(name);
  if (base::Error err = fs.Parse(args)) return base::Errorf("%s flags: %w", name, err);
  if (fs.Args().size() != 1) return base::Error::New(name + " needs one package path");
  return fs.Args().front();
}

}  // namespace

base::Error StageOneCaseCoverageCommand::Execute(const base::Context& ctx, const CommandOptions& /*options*/) {
  base::Result<std::string> path = onePackagePath("stage1-case-coverage", args_);
  if (!path.ok()) return path.error();
  base::Result<stage1::Stage1CaseCoverage> report =
      stage1::CheckStage1CaseCoverage(ctx, *path, cases_.name, cases_.sha256, cases_.cases);
  if (!report.ok()) return base::Errorf("stage1-case-coverage: %w", report.error());
  std::shared_ptr<logging::Writer> out = cc_.Writer ? cc_.Writer : processStdout();
  if (base::Error err = out->Write(stage1::FormatCaseCoverage(*report))) {
    return base::Errorf("write stage1-case-coverage report: %w", err);
  }
  // The count comes from the findings, not from the cases, so one case with three findings adds
  // three.
  const size_t defects = report->findings.size();
  if (defects > 0) return base::Error::New(base::Sprintf("stage1-case-coverage: %d defects", defects));
  return {};
}

base::Error StageOnePresenceAuditCommand::Execute(const base::Context& ctx, const CommandOptions& /*options*/) {
  base::Result<std::string> path = onePackagePath("stage1-presence-audit", args_);
  if (!path.ok()) return path.error();
  base::Result<providercatalog::Catalog> catalog = catalog_.Load();
  if (!catalog.ok()) return base::Errorf("load provider catalog: %w", catalog.error());
  // The record is chosen before the package is read; none or several matching records end the
  // command here, even if the path does not exist.
  base::Result<providercatalog::MeasuredModel> record = stage1::PresenceRecord(*catalog);
  if (!record.ok()) return base::Errorf("stage1-presence-audit: %w", record.error());
  base::Result<std::vector<std::string>> defects = stage1::AuditStage1Presence(ctx, *path, *record);
  if (!defects.ok()) return base::Errorf("stage1-presence-audit: %w", defects.error());
  std::shared_ptr<logging::Writer> out = cc_.Writer ? cc_.Writer : processStdout();
  std::string text;
  // Two defects a and b give "DEFECT a" and "DEFECT b" on lines of their own, then an error that
  // counts 2 and names the policy.
  for (const std::string& d : *defects) text += "DEFECT " + d + "\n";
  if (!defects->empty()) {
    if (base::Error err = out->Write(text)) return base::Errorf("write stage1-presence-audit report: %w", err);
    return base::Error::New(
        base::Sprintf("stage1-presence-audit: %d defects under %s", defects->size(), record->policy_version));
  }
  // Reached with no defects only; success needs this line written too, as a failed write is
  // returned as an error.
  if (base::Error err =
          out->Write(base::Sprintf("Presence accounts for every entity record under %s\n", record->policy_version))) {
    return base::Errorf("write stage1-presence-audit report: %w", err);
  }
  return {};
}

}  // namespace tools::botcmd::commands
