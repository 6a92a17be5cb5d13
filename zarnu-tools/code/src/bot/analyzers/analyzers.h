// The character and location analyzers: each embeds a BaseAnalyzer and is
// built over a provider, the run's entity registry and graph storage, then
// changed by options applied in order (a later option overwrites an earlier
// one). Construction never fails; a missing optional dependency stays absent
// and the analysis that needs it reports so. An analyzer serves one thread
// at a time.
//
//   CharacterAnalyzer a = NewCharacterAnalyzer(provider, registry, &storage,
//                                              {WithCharacterPromptRegistry(reg), WithCharacterTOLQPath(root)});
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_ANALYZERS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_ANALYZERS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/analyzers/base.h"
#include "zarnu-tools/code/src/bot/entityanalysis.h"
#include "zarnu-tools/code/src/bot/provenance.h"
#include "zarnu-tools/code/src/decision/client.h"

namespace tools::bot::analyzers {

// The scene analyses a character or place record read, each with the
// fingerprint of its "_provenance" then (empty for an analysis without
// one), in record order. The analyses never serialise it; the commands
// record it beside what they store.
using ReadSceneAnalyses = std::vector<EvidenceScene>;

// Reads one character in three record calls (story, casting, ties) and
// merges the answers, their review notes, the ties with the decision
// model's check and the record's scene index into one analysis.
struct CharacterAnalyzer {
  BaseAnalyzer base;
  int64_t ties_reasoning = 0;                 // reasoning tokens of the ties call; 0 = none
  std::shared_ptr<decision::Client> decider;  // may be absent

  // The whole analysis of character_id; nothing partial on failure ("Analyze:
  // %w", "Analyze %s: %w" with the part, ...). When read is given it
  // receives the scene analyses the record read.
  base::Result<CharacterAnalysis> Analyze(const base::Context& ctx, const std::string& character_id,
                                          ReadSceneAnalyses* read = nullptr) const;
  // Fills *render with the three calls' prompts (the first call's render,
  // its user prompt replaced by one "===== <prompt id> =====" section per
  // call) and returns the character's name; no model is called.
  // "RenderPrompt: %w"; *render is left empty on failure.
  base::Result<std::string> RenderPrompt(const base::Context& ctx, const std::string& character_id,
                                         PromptRender* render, ReadSceneAnalyses* read = nullptr) const;
};

// Reads one place in up to three record calls (story, setting, mentions),
// settles its wordings and connections with the decision model and adds
// facts read from the record.
struct LocationAnalyzer {
  BaseAnalyzer base;
  std::shared_ptr<decision::Client> decider;  // may be absent
  // The package directory used when base.tolq_path is empty; the location
  // command sets it after construction.
  std::string base_dir;

  // As CharacterAnalyzer::Analyze, for a place ("Analyze: %w", "Analyze %s:
  // %w").
  base::Result<LocationAnalysis> Analyze(const base::Context& ctx, const std::string& location_id,
                                         ReadSceneAnalyses* read = nullptr) const;
  // As CharacterAnalyzer::RenderPrompt; returns the place's name.
  base::Result<std::string> RenderPrompt(const base::Context& ctx, const std::string& location_id,
                                         PromptRender* render, ReadSceneAnalyses* read = nullptr) const;
};

// The number of scenes that show or mention the character (its presence
// map): "load package: %w", "read character: %w", "read mentions: %w".
base::Result<int64_t> CharacterScenes(const base::Context& ctx, const std::string& package_path,
                                      const std::string& character_id);

// Whether the place has a scene set at it (or in one of its parts) or a
// line of a scene set elsewhere that speaks of it; the place record's load
// error otherwise.
base::Result<bool> LocationReadable(const base::Context& ctx, const std::string& package_path,
                                    const std::string& location_id);

using CharacterAnalyzerOption = std::function<void(CharacterAnalyzer*)>;
using LocationAnalyzerOption = std::function<void(LocationAnalyzer*)>;

// An analyzer over the provider as given, the in-memory prompt registry, no
// package path and no sink; ties reasoning 0 and no decider.
CharacterAnalyzer NewCharacterAnalyzer(std::shared_ptr<providers::Provider> provider,
                                       std::shared_ptr<EntityRegistry> registry, graph::storage::Storage* storage,
                                       const std::vector<CharacterAnalyzerOption>& options = {});
LocationAnalyzer NewLocationAnalyzer(std::shared_ptr<providers::Provider> provider,
                                     std::shared_ptr<EntityRegistry> registry, graph::storage::Storage* storage,
                                     const std::vector<LocationAnalyzerOption>& options = {});

CharacterAnalyzerOption WithCharacterPromptRegistry(std::shared_ptr<PromptRegistry> registry);
CharacterAnalyzerOption WithCharacterTOLQPath(std::string path);
CharacterAnalyzerOption WithCharacterVerbose(std::shared_ptr<VerboseSink> sink, bool full_prompts);
CharacterAnalyzerOption WithCharacterTiesReasoning(int64_t tokens);
CharacterAnalyzerOption WithCharacterTieDecider(std::shared_ptr<decision::Client> decider);

LocationAnalyzerOption WithLocationPromptRegistry(std::shared_ptr<PromptRegistry> registry);
LocationAnalyzerOption WithLocationTOLQPath(std::string path);
LocationAnalyzerOption WithLocationVerbose(std::shared_ptr<VerboseSink> sink, bool full_prompts);
LocationAnalyzerOption WithLocationMentionDecider(std::shared_ptr<decision::Client> decider);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_ANALYZERS_H_
