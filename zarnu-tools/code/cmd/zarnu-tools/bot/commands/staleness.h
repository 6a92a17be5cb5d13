// The staleness command: for a package, whether each scene analysis is
// current, stale (with its reasons) or missing, the same for every character
// and location analysis, whether the analysis domain is flagged stale by the
// package's mutation triggers, and, in the JSON form, whether the character,
// location and coverage analyses could run now. The daemon runs it with
// --json as a query and reads "scenes", "characters", "locations" and
// "readiness"; the text form is for people. It never writes. What cannot be
// read degrades the report (no prompt comparison, no entity rows, a null
// coverage verdict) rather than failing it. Main thread only.
//
//   StalenessCommand cmd(cc, {"--json", "story.tolq"});
//   base::Error err = cmd.Execute(ctx, options);
#ifndef TOOLS_BOTCMD_COMMANDS_STALENESS_H_
#define TOOLS_BOTCMD_COMMANDS_STALENESS_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/readiness.h"
#include "zarnu-tools/code/src/bot/registry.h"
#include "zarnu-tools/code/src/bot/staleness.h"
#include "zarnu-tools/code/src/common/logging/writer.h"

namespace tools::botcmd::commands {

class StalenessCommand : public Command {
 public:
  StalenessCommand(CommandContext cc, std::vector<std::string> args) : cc_(std::move(cc)), args_(std::move(args)) {}
  // Errors: 2999 "failed to parse flags: %s", 2999 "tolq path required",
  // "staleness: %w" around an unreadable package, "staleness: write json:
  // %w". The options are not read.
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
};

// The prompt registry through the context's dependencies (an empty table
// without any); none when it cannot be opened.
std::shared_ptr<tools::bot::PromptRegistry> scenePrompts(const CommandContext* cc);

// The resolver of the scene prompt current at each position, over the
// registry of scenePrompts with a cache of its own; an empty function when
// there is no registry. The first-pass gates use it to tell stale scenes.
tools::bot::ScenePromptResolverFunc currentScenePrompt(const base::Context& ctx, const CommandContext* cc);

// The entity verdicts by kind ("character", "location").
using entityStateMap = std::map<std::string, std::vector<tools::bot::EntityState>>;

// The scene verdicts and the domain flag, as the report prints them.
struct sceneStaleness {
  std::vector<tools::bot::SceneState> scenes;
  bool flagged = false;
  base::Time flagged_at;  // zero: no time in the marker
};

// The characters' and locations' verdicts against the current
// "character-story" and "location-story" prompts; none when the prompt
// registry does not open or the entity evidence cannot be read.
std::optional<entityStateMap> entityStatesFor(const base::Context& ctx, const CommandContext* cc,
                                             const std::string& path,
                                             const std::vector<tools::bot::SceneInput>& inputs);

// Whether the character, location and coverage analyses could run now;
// each none when nothing stands in its way.
struct stalenessVerdicts {
  std::optional<RefusalEvent> characters;
  std::optional<RefusalEvent> locations;
  std::optional<RefusalEvent> coverage;  // also none when the presence count fails
};

// The three verdicts from the scene states: the scene counts for the
// characters ("The characters") and the places ("The places"), those and
// the entities without analysis for the coverage ("Coverage", "assembled").
stalenessVerdicts gateVerdicts(const base::Context& ctx, const std::string& path,
                               const std::vector<tools::bot::SceneState>& scenes);

// The refusal record of the not-ready error for counts; none when ready.
std::optional<RefusalEvent> verdict(const Readiness& counts, const std::string& path, const std::string& subject,
                                    const std::string& verb);

// The JSON report, indented by two spaces with a final newline; "staleness:
// write json: %w".
base::Error writeStalenessJSON(logging::Writer& w, const sceneStaleness& scenes,
                               const std::optional<entityStateMap>& entities, const stalenessVerdicts& verdicts);

// The text report: the counts, the domain flag, one block per scene (only
// the stale ones with stale_only), the entity summaries and the re-analyse
// hint when a scene is stale. Write failures are ignored.
void writeStalenessText(logging::Writer& w, const sceneStaleness& scenes, const std::optional<entityStateMap>& entities,
                        bool stale_only);

// Nothing unless flagged; otherwise the warning with the time ("time
// unknown" when zero), the three-line note when no scene is stale, and an
// empty line.
void writeDomainFlag(std::string* out, bool flagged, const base::Time& since, int stale);

// Per kind with entities: the counts, then each stale entity with its
// reasons, then an empty line.
void writeEntityStaleness(std::string* out, const std::optional<entityStateMap>& entities);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_STALENESS_H_
