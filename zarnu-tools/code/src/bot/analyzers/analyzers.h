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

#include "zarnu-tools/code/src/bot/analyzers/base.h"
#include "zarnu-tools/code/src/decision/client.h"

namespace tools::bot::analyzers {

struct CharacterAnalyzer {
  BaseAnalyzer base;
  int64_t ties_reasoning = 0;                 // reasoning tokens of the ties call; 0 = none
  std::shared_ptr<decision::Client> decider;  // may be absent
};

struct LocationAnalyzer {
  BaseAnalyzer base;
  std::shared_ptr<decision::Client> decider;  // may be absent
};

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
