// Test support of the scene analyzer: a story package imported from a
// screenplay with its graph (scene, character and location nodes and the
// "SET_IN" edges) in a store whose listings are shuffled, its loaded entity
// registry, the embedded prompt set, and scene analyses stored the way the
// analysis commands store them.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENE_TESTING_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENE_TESTING_H_

#include <memory>
#include <string>
#include <vector>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneanalyzer.h"
#include "zarnu-tools/code/src/bot/entityregistry.h"
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"
#include "zarnu-tools/code/src/bot/registry.h"

namespace tools::bot::analyzers::testing {

struct ScenePackage {
  base::ScopedTempDir dir;
  std::string root;
  std::string story_id;
  std::unique_ptr<ShufflingStorage> storage;
  std::shared_ptr<EntityRegistry> registry;
  std::shared_ptr<PromptRegistry> prompts;  // the embedded prompt set
  std::vector<std::string> scene_ids;       // in story order

  // Imports screenplay (again, into the same package when called twice)
  // and rebuilds the graph, with the stored scene analyses, and the
  // registry from it.
  void Import(const std::string& screenplay);
  // An analyzer over provider with the embedded prompts and the package.
  SceneAnalyzer Analyzer(std::shared_ptr<providers::Provider> provider) const;
  // Stores the record as the analysis commands do: the story id set, the
  // settled answer with its provenance (the input fingerprint over the
  // scene's composed text, the earlier scenes read and the stage-one data)
  // and its reviews written into the package, and the graph node saved.
  void Store(SceneAnalysis record) const;
};

// An "openrouter" client for a catalogued model whose publisher is not
// DeepSeek, sending to the stand-in.
std::shared_ptr<providers::Provider> StandInClient(providers::StandIn& standin);

// The embedded prompt set, opened once per process.
std::shared_ptr<PromptRegistry> EmbeddedPrompts();

// A scene answer of the contract with one speaker, no interactions and one
// arc moment whose milestone is milestone; with "closure" set to the JSON
// text closure when it is not empty.
std::string SceneAnswer(const std::string& title, const std::string& speaker, const std::string& milestone = "",
                        const std::string& closure = "");

}  // namespace tools::bot::analyzers::testing

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENE_TESTING_H_
