#include "zarnu-tools/code/src/bot/analyzers/analyzers.h"

namespace tools::bot::analyzers {

base::Result<CharacterAnalysis> CharacterAnalyzer::Analyze(const base::Context&, const std::string&,
                                                           ReadSceneAnalyses*) const {
  return base::Error::New("Analyze: the character analysis is not built yet");
}

base::Result<std::string> CharacterAnalyzer::RenderPrompt(const base::Context&, const std::string&,
                                                          PromptRender* render, ReadSceneAnalyses*) const {
  *render = PromptRender{};
  return base::Error::New("RenderPrompt: the character analysis is not built yet");
}

}  // namespace tools::bot::analyzers
