#include "zarnu-tools/code/src/bot/analyzers/analyzers.h"

namespace tools::bot::analyzers {

base::Result<LocationAnalysis> LocationAnalyzer::Analyze(const base::Context&, const std::string&,
                                                         ReadSceneAnalyses*) const {
  return base::Error::New("Analyze: the location analysis is not built yet");
}

base::Result<std::string> LocationAnalyzer::RenderPrompt(const base::Context&, const std::string&,
                                                         PromptRender* render, ReadSceneAnalyses*) const {
  *render = PromptRender{};
  return base::Error::New("RenderPrompt: the location analysis is not built yet");
}

base::Result<bool> LocationReadable(const base::Context&, const std::string&, const std::string&) {
  return base::Error::New("read scenes: the place record is not built yet");
}

}  // namespace tools::bot::analyzers
