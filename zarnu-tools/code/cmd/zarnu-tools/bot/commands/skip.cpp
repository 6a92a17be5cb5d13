/*
 * Reports a skipped analysis through the log and, on request, replays its stored document to the
 * command's writer.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/skip.h"

namespace tools::botcmd::commands {

base::Error handleSkip(const base::Context& ctx, const CommandContext& cc, logging::Logger& log,
                       const tools::bot::AnalysisStore& store, const std::string& kind, const std::string& id,
                       const std::string& message, bool json) {
  log.Info(message);
  if (!json) return {};
  base::Result<std::optional<std::string>> doc = store.ReadAnalysisResult(ctx, kind, id);
  // The order matters: the optional is dereferenced only after the read succeeded and a document
  // was found.
  if (!doc.ok() || !*doc || (*doc)->empty()) return {};
  std::shared_ptr<logging::Writer> out = cc.Writer ? cc.Writer : processStdout();
  (void)out->Write(**doc + "\n");
  return {};
}

}  // namespace tools::botcmd::commands
