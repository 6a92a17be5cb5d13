// The synthesis input: the evidence the first pass left in a package,
// gathered into the seven text sections of the coverage and premise prompts
// (story metadata, scene and character analyses, journey arcs, relationship
// arcs, location intelligence, the missing layers). A layer that is missing
// is never left blank: it holds a fixed marker that tells the model not to
// infer it, and its name is listed in Missing. Reads the package afresh on
// every call; nothing is kept.
//
//   base::Result<coverage::SynthesisInput> in = coverage::BuildProjectGrounding(ctx, pkg);
//   if (in.ok()) in->MissingIntelligence;  // "All first-pass intelligence layers are present."
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_INPUT_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_INPUT_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/coverage/context.h"
#include "zarnu-tools/code/src/bot/coverage/metrics.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot::coverage {

// The text of a layer that was not produced (90 bytes).
inline constexpr std::string_view kAbsentMarker =
    "(absent \u2014 this intelligence layer was not produced for this screenplay; do not infer it)";
inline constexpr std::string_view kAllPresent = "All first-pass intelligence layers are present.";
inline constexpr std::string_view kMissingPrefix = "Missing intelligence layers (do not synthesize over these gaps): ";

struct SynthesisInput {
  std::string StoryMetadata;
  std::string SceneAnalyses;
  std::string CharacterAnalyses;
  std::string JourneyArcs;
  std::string RelationshipArcs;
  std::string LocationIntelligence;
  std::string MissingIntelligence;
  std::vector<std::string> Missing;  // layer names, in order
  CoverageEvidenceCounts Counts;
};

// The model of the package: "coverage: read the model: %w".
base::Result<tolqpkg::Model> loadStory(const std::string& package);

// The input for a package whose model and metrics are known. Never fails.
SynthesisInput BuildSynthesisInput(const base::Context& ctx, const std::string& package, const tolqpkg::Model& model,
                                   const coverageMetrics& metrics);

// The input from the metadata block, the joined scene and character
// analyses and the coverage context: blank sections become the absent
// marker, the missing layers are the context's, then "scene-analysis" and
// "character-analysis" when those are blank.
SynthesisInput inputFromSections(std::string metadata, std::string scenes, std::string characters,
                                 CoverageContext context);

// The input of the premise: reads the model itself. "coverage: %w" for an
// ended context, "coverage: read the model: %w".
base::Result<SynthesisInput> BuildProjectGrounding(const base::Context& ctx, const std::string& package);

// "Title: ...", the counts and runtime, and the first scene's slugline.
std::string storyMetadataString(const tolqpkg::Model& model, const coverageMetrics& metrics);

// The joined analyses of "scene" or "character"; empty when none is read.
std::string readAnalysisSection(const std::string& package, const std::string& kind);

// Entity id -> the analysis document's compact JSON; unreadable documents
// are skipped. "readAnalysisBodies: %w" when the listing fails.
base::Result<std::map<std::string, std::string>> readAnalysisBodies(const std::string& package,
                                                                    const std::string& kind);

// The request of the coverage context for the package.
CoverageContextRequest coverageRequestFor(const std::string& package);

}  // namespace tools::bot::coverage

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_INPUT_H_
