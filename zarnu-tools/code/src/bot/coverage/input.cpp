/*
 * Gathers what the first pass left in a package into the text sections of a prompt.
 * BuildProjectGrounding loads the model and its metrics and hands them to BuildSynthesisInput,
 * which reads the scene and character analyses, has the context assembler produce the other
 * layers, and passes it all to inputFromSections. After the model is loaded, failures to read
 * evidence no longer stop the work: they shrink a section or leave it empty, and inputFromSections
 * turns blank sections into the absent marker.
 */
#include "zarnu-tools/code/src/bot/coverage/input.h"

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/relationships/coappearance.h"
#include "zarnu-tools/code/src/tolq/analysis.h"
#include "zarnu-tools/code/src/tolq/cast.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::bot::coverage {

namespace {

// White space here includes the no-break space, so a section holding just U+00A0 is blank too.
bool blank(std::string_view s) { return base::TrimWhiteSpace(s).empty(); }

}  // namespace

base::Result<tolqpkg::Model> loadStory(const std::string& package) {
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(package);
  if (!model.ok()) return base::Errorf("coverage: read the model: %w", model.error());
  return model;
}

std::string storyMetadataString(const tolqpkg::Model& model, const coverageMetrics& metrics) {
  std::string out = base::Sprintf("Title: %s\n", model.title);
  out += base::Sprintf("%d scenes · %d characters · %d locations · ~%d ms estimated runtime\n", metrics.SceneCount,
                       metrics.CharacterCount, metrics.UniqueLocations, metrics.RuntimeMs);
  // The metrics come in separately from the model, so both are checked; front() on an empty list
  // would be undefined.
  if (metrics.SceneCount > 0 && !model.scenes.empty()) {
    out += base::Sprintf("First scene: %s\n", model.scenes.front().slugline);
  }
  return out;
}

base::Result<std::map<std::string, std::string>> readAnalysisBodies(const std::string& package,
                                                                    const std::string& kind) {
  const base::Context& ctx = base::Background();
  base::Result<std::vector<std::string>> ids = tolqpkg::ListAnalyses(ctx, package, kind);
  if (!ids.ok()) return base::Errorf("readAnalysisBodies: %w", ids.error());
  // Sorted by id, so the order of the bodies does not depend on the order of the listing.
  std::map<std::string, std::string> bodies;
  for (const std::string& id : *ids) {
    base::Result<std::optional<std::string>> doc = tolqpkg::ReadAnalysis(ctx, package, kind, id);
    // A document that fails to load or has no value costs only its own entry; the others are still
    // used.
    if (!doc.ok() || !doc->has_value()) continue;
    bodies[id] = std::move(**doc);
  }
  return bodies;
}

std::string readAnalysisSection(const std::string& package, const std::string& kind) {
  base::Result<std::map<std::string, std::string>> bodies = readAnalysisBodies(package, kind);
  // A failed listing looks the same as no analyses: the empty text later becomes the absent marker
  // and a name in Missing.
  if (!bodies.ok() || bodies->empty()) return "";
  return joinAnalysisBodies(*bodies);
}

// Fills the request as far as the package allows. If the story or its scenes cannot be read, the
// request goes out with Evidence alone; Graph and Story are set only once both reads have
// succeeded.
CoverageContextRequest coverageRequestFor(const std::string& package) {
  CoverageContextRequest req;
  req.Evidence = NewPackageEvidence(package);
  base::Result<tolqpkg::StoryRevision> story = tolqpkg::LoadStoryWithRevision(package);
  if (!story.ok()) return req;
  base::Result<relationships::StoryScenes> scenes = relationships::ReadScenes(package);
  if (!scenes.ok()) return req;
  req.Graph = relationships::BuildCoAppearanceGraph(scenes->story_id, scenes->scenes);
  req.Story = std::move(story->story);
  base::Result<std::map<std::string, tolq::CharacterProfile>> docs = tolqpkg::LoadCharacterDocuments(package);
  std::optional<tolq::CharacterRegistry> registry = tolqpkg::LoadCharacterNameRegistry(package);
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(package);
  static const std::map<std::string, tolq::CharacterProfile> kNoDocs;
  static const std::vector<tolq::ModelScene> kNoScenes;
  // Story was moved into req above, so the pointer must go to req.Story and no longer to
  // story->story. Failed documents, registry or model leave the cast to be joined from what
  // remains.
  req.Cast = tolqpkg::JoinCast(&*req.Story, docs.ok() ? *docs : kNoDocs, registry ? &*registry : nullptr,
                               model.ok() ? model->scenes : kNoScenes);
  return req;
}

SynthesisInput inputFromSections(std::string metadata, std::string scenes, std::string characters,
                                 CoverageContext context) {
  SynthesisInput in;
  in.StoryMetadata = std::move(metadata);
  in.SceneAnalyses = std::move(scenes);
  in.CharacterAnalyses = std::move(characters);
  // Text that is not blank passes through untouched, with its outer line breaks.
  auto orAbsent = [](std::string text) { return blank(text) ? std::string(kAbsentMarker) : text; };
  in.JourneyArcs = orAbsent(std::move(context.JourneyArcs));
  in.RelationshipArcs = orAbsent(std::move(context.RelationshipArcs));
  in.LocationIntelligence = orAbsent(std::move(context.LocationIntelligence));
  in.Counts = context.Counts;
  in.Missing = std::move(context.Missing);
  // Blank context sections get the marker but no name, since the context brings its own Missing
  // list; these two sections are named here. With "locations" in that list and blank scenes,
  // Missing becomes "locations", "scene-analysis".
  if (blank(in.SceneAnalyses)) {
    in.Missing.push_back("scene-analysis");
    in.SceneAnalyses = std::string(kAbsentMarker);
  }
  if (blank(in.CharacterAnalyses)) {
    in.Missing.push_back("character-analysis");
    in.CharacterAnalyses = std::string(kAbsentMarker);
  }
  // Must come after both additions above, or the sentence would leave out the layers they name.
  in.MissingIntelligence =
      in.Missing.empty() ? std::string(kAllPresent) : std::string(kMissingPrefix) + base::Join(in.Missing, ", ");
  return in;
}

SynthesisInput BuildSynthesisInput(const base::Context& ctx, const std::string& package, const tolqpkg::Model& model,
                                   const coverageMetrics& metrics) {
  std::string metadata = storyMetadataString(model, metrics);
  std::string scenes = readAnalysisSection(package, "scene");
  std::string characters = readAnalysisSection(package, "character");
  return inputFromSections(std::move(metadata), std::move(scenes), std::move(characters),
                           DefaultCoverageContextAssembler().Assemble(ctx, coverageRequestFor(package)));
}

base::Result<SynthesisInput> BuildProjectGrounding(const base::Context& ctx, const std::string& package) {
  // Tested before any reading, so an ended context is reported even when the package does not
  // exist.
  if (base::Error err = ctx.Err()) return base::Errorf("coverage: %w", err);
  base::Result<tolqpkg::Model> model = loadStory(package);
  if (!model.ok()) return model.error();
  return BuildSynthesisInput(ctx, package, *model, computeMetrics(*model));
}

}  // namespace tools::bot::coverage
