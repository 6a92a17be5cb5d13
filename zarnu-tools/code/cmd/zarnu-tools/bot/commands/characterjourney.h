// The analyze-character-journey command: for every member of a package's
// cast it collects the character's appearances, cuts them into chunks, has
// the model summarise each chunk and merge the summaries into one journey.
// Summaries and journeys live in the tool's result store outside the
// package, keyed by character and chunk and stamped with the digest of what
// they were made from, so a later run reuses only what still matches the
// screenplay; at the end of every run all stored results of the job are
// copied into the package (each file replaced atomically, never through a
// linked folder). One thread; characters and chunks one after another.
//
//   CharacterJourneyCommand cmd(cc, {"--provider", "ollama", "film.tolq"});
//   base::Error err = cmd.Execute(ctx, options);
#ifndef TOOLS_BOTCMD_COMMANDS_CHARACTERJOURNEY_H_
#define TOOLS_BOTCMD_COMMANDS_CHARACTERJOURNEY_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/runflags.h"
#include "zarnu-tools/code/src/artifacts/artifacts.h"
#include "zarnu-tools/code/src/journey/appearances.h"
#include "zarnu-tools/code/src/journey/merge.h"
#include "zarnu-tools/code/src/journey/summary.h"
#include "zarnu-tools/code/src/llm/llm.h"
#include "zarnu-tools/code/src/tolq/cast.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::botcmd::commands {

// "journey skipped": a character with nothing to do (its journey is current,
// or it has no appearances).
const base::Error& ErrJourneySkipped();

// The value of the first "name N" or "name=N" of args whose N is a decimal
// integer; none without one.
std::optional<int64_t> intFlagValue(const std::vector<std::string>& args, std::string_view name);

// intFlagValue, 0 without one.
int64_t intFlag(const std::vector<std::string>& args, std::string_view name);

// The chunk size of a flag value: 8 below 1.
int journeyChunkSize(int64_t value);

// The run of one invocation over one package. Not copyable: the summarizer
// and merger point at the stage's client and store.
class journeyStage {
 public:
  journeyStage(RunDeps& deps, tolqpkg::Model model, std::vector<tolqpkg::CastMember> cast, int chunk_size);
  journeyStage(const journeyStage&) = delete;
  journeyStage& operator=(const journeyStage&) = delete;

  // Builds every cast member in order (a failed one is logged and counted),
  // then finalize; only finalize's error ends the run as a failure.
  base::Error run(const base::Context& ctx);

  // One character: ErrJourneySkipped when it has no appearances, or when
  // every chunk summary and the journey are stored with the digests of the
  // current inputs (never with Force); else the stale chunks are summarised
  // again and the journey merged again, replacing what was stored.
  base::Error buildOne(const base::Context& ctx, size_t i, size_t total, const tolqpkg::CastMember& member);

  // The summary of one chunk: the stored one when its input digest matches
  // the chunk (never with Force; *reused set), else a new one from the
  // model, stored over the old ("summarize chunk %d: %w").
  base::Result<journey::ChunkSummary> summarizeChunk(const base::Context& ctx, const std::string& name,
                                                     const journey::JourneyChunk& chunk, bool* reused);

  // Whether the stored journey of id was made from exactly these inputs.
  bool journeyCurrent(const base::Context& ctx, const std::string& id, const std::string& digest) const;

  // Copies every stored result of the job into the package, each written
  // atomically (mode 0600). Errors: "finalize: list artifacts: %w",
  // "finalize: create dir: %w" (a folder on the way is a link, or cannot be
  // made), "finalize: write %s: %w" (an output path that leaves the
  // package, or a failed write).
  base::Error finalize(const base::Context& ctx);

  const artifacts::FSStore& store() const { return store_; }

 private:
  RunDeps& deps_;
  tolqpkg::Model model_;
  std::vector<tolqpkg::CastMember> cast_;
  artifacts::FSStore store_;
  llm::ClientFunc client_;
  journey::ChunkSummarizer summarizer_;
  journey::JourneyMerger merger_;
  int chunkSize_;
};

// A stage over the run: the store at ArtifactsDir of the package path as
// given, the client over the run's provider, summarizer and merger that
// replace stale stored results.
std::unique_ptr<journeyStage> newJourneyStage(RunDeps& deps, tolqpkg::Model model,
                                              std::vector<tolqpkg::CastMember> cast, int chunk_size);

// Makes the folders of rel (a "/"-separated path of folders) below root,
// mode 0755, refusing any that exists as a symbolic link or not a folder.
base::Error makeDirsBelow(const std::string& root, const std::string& rel);

class CharacterJourneyCommand : public Command {
 public:
  CharacterJourneyCommand(CommandContext cc, std::vector<std::string> args)
      : cc_(std::move(cc)), args_(std::move(args)) {}
  // Errors: "Execute: %w" around the run-flag parser's, the readiness
  // refusal unchanged, 2999 "failed to load screenplay.json", 2999 "failed
  // to read the document model", and finalize's.
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
};

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_CHARACTERJOURNEY_H_
