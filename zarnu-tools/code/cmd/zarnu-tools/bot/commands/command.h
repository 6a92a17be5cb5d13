// The types every bot command shares: the options of one run, the command
// interface the router hands out, the context a command reads its writers,
// logger and dependency table from, and the dependency table itself, the one
// place through which a command opens providers, prompt registries and story
// packages. Each guard of the table either calls the configured function or
// supplies the built-in behaviour, so a command never tests a slot itself.
// Plain data; a table is read-only once made and shared by a whole run.
//
//   Dependencies deps;
//   base::Result<std::shared_ptr<providers::Provider>> p = deps.MustOpenProvider(ctx, "mock", "", "");
//   // 2999 "dependency not initialized: OpenProvider"
#ifndef TOOLS_BOTCMD_COMMANDS_COMMAND_H_
#define TOOLS_BOTCMD_COMMANDS_COMMAND_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/entityanalysis.h"
#include "zarnu-tools/code/src/bot/namerepair.h"
#include "zarnu-tools/code/src/bot/providers/contract.h"
#include "zarnu-tools/code/src/bot/registry.h"
#include "zarnu-tools/code/src/bot/sceneanalysis.h"
#include "zarnu-tools/code/src/bot/stage1/classifier.h"
#include "zarnu-tools/code/src/bot/stage1/presence.h"
#include "zarnu-tools/code/src/common/logging/logger.h"
#include "zarnu-tools/code/src/decision/client.h"
#include "zarnu-tools/code/src/graph/storage/storage.h"

namespace tools::botcmd::commands {

namespace providers = ::tools::bot::providers;
namespace storage = ::tools::graph::storage;

// A package opened as a graph, with the id of its story. The caller owns
// the store and closes it.
struct OpenedStorage {
  std::shared_ptr<storage::Storage> store;
  std::string story_id;
};

// The options of one bot run, filled by the front end and handed unchanged
// to the router and to Execute.
struct CommandOptions {
  bool JSON = false;
  bool Save = true;
  bool Force = false;
  bool Verbose = false;
  // The canonical argument vector: flags in table order, then positionals.
  std::vector<std::string> Args;
  std::string LogLevel;
  std::string LogFormat;
  std::string LogFile;
};

// One runnable bot subcommand.
class Command {
 public:
  virtual ~Command() = default;
  virtual base::Error Execute(const base::Context& ctx, const CommandOptions& options) = 0;
};

// The replaceable functions of a run. Each slot may be absent.
struct Dependencies {
  using OpenProviderFunc = std::function<base::Result<std::shared_ptr<providers::Provider>>(
      const base::Context&, const std::string& provider, const std::string& api_key, const std::string& model)>;
  using OpenStorageFunc = std::function<base::Result<OpenedStorage>(const base::Context&, const std::string& path)>;
  using OpenRegistryFunc = std::function<base::Result<std::shared_ptr<tools::bot::PromptRegistry>>()>;
  template <class A>
  using SaveFunc = std::function<base::Error(const base::Context&, storage::Storage&, const A&)>;
  template <class A>
  using PrintFunc = std::function<void(const A&)>;
  using PersistFunc = std::function<base::Result<std::vector<tools::bot::SceneRelationship>>(
      const base::Context&, storage::Storage&, const std::string& story_id, const std::string& package_path,
      const tools::bot::SceneAnalysis&)>;
  using ResolveModelFunc = std::function<std::string(const std::string& provider)>;
  using ResolveAPIKeyFunc = std::function<base::Result<std::string>(const base::Context&, const std::string& provider)>;
  using OpenPresenceFunc = std::function<base::Result<std::shared_ptr<tools::bot::stage1::StageOnePresence>>(
      const base::Context&, const std::string& provider)>;
  using OpenClassifierFunc = std::function<base::Result<std::shared_ptr<tools::bot::stage1::StageOneClassifier>>(
      const base::Context&, const std::string& provider)>;
  using OpenTieDeciderFunc = std::function<base::Result<std::shared_ptr<tools::decision::Client>>(
      const base::Context&, const std::string& provider)>;

  OpenProviderFunc OpenProvider;
  OpenStorageFunc OpenStorage;
  OpenRegistryFunc OpenRegistry;
  SaveFunc<tools::bot::SceneAnalysis> SaveScene;
  SaveFunc<tools::bot::CharacterAnalysis> SaveCharacter;
  SaveFunc<tools::bot::LocationAnalysis> SaveLocation;
  PrintFunc<tools::bot::SceneAnalysis> PrintScene;
  PrintFunc<tools::bot::CharacterAnalysis> PrintCharacter;
  PrintFunc<tools::bot::LocationAnalysis> PrintLocation;
  PersistFunc PersistObservedInteractions;
  ResolveModelFunc ResolveModel;
  ResolveAPIKeyFunc ResolveAPIKey;
  // The decision-model deciders; absent slots take the built-in builders
  // of deciders.h.
  OpenPresenceFunc OpenStageOnePresence;
  OpenClassifierFunc OpenStageOneClassifier;
  OpenTieDeciderFunc OpenTieDecider;

  // The slot's results unchanged, or 2999 "dependency not initialized: "
  // and the slot's name without a cause.
  base::Result<std::shared_ptr<providers::Provider>> MustOpenProvider(const base::Context& ctx,
                                                                      const std::string& provider,
                                                                      const std::string& api_key,
                                                                      const std::string& model) const;
  base::Result<OpenedStorage> MustOpenStorage(const base::Context& ctx, const std::string& path) const;
  base::Result<std::shared_ptr<tools::bot::PromptRegistry>> MustOpenRegistry() const;
  base::Error MustSaveScene(const base::Context& ctx, storage::Storage& store,
                            const tools::bot::SceneAnalysis& a) const;
  base::Error MustSaveCharacter(const base::Context& ctx, storage::Storage& store,
                                const tools::bot::CharacterAnalysis& a) const;
  base::Error MustSaveLocation(const base::Context& ctx, storage::Storage& store,
                               const tools::bot::LocationAnalysis& a) const;

  // The slot's answer unchanged; without one, the library's persistence of
  // the analysis's observed interactions, its failure wrapped
  // "MustPersistObservedInteractions: %w".
  base::Result<std::vector<tools::bot::SceneRelationship>> MustPersistObservedInteractions(
      const base::Context& ctx, storage::Storage& store, const std::string& story_id, const std::string& package_path,
      const tools::bot::SceneAnalysis& a) const;

  // The printer when present; nothing otherwise.
  void DoPrintScene(const tools::bot::SceneAnalysis& a) const;
  void DoPrintCharacter(const tools::bot::CharacterAnalysis& a) const;
  void DoPrintLocation(const tools::bot::LocationAnalysis& a) const;

  // The first non-empty of the ResolveModel slot's answer, the catalogue's
  // default model and "mock" for the provider "mock"; else empty.
  std::string ResolveDefaultModel(const std::string& provider) const;
};

// The slot's key when the table and the slot are present, else the
// credential resolver's (empty for providers that need no key).
base::Result<std::string> ResolveProviderAPIKey(const Dependencies* deps, const base::Context& ctx,
                                                const std::string& provider);

// What a command reads of its run: the output writer (standard output when
// absent), the logger (the default logger when absent), the error writer
// (standard error when absent) and the dependency table (an empty one when
// absent). Provider, Registry and Storage hold what the router's checks made, if
// anything; no command reads them.
struct CommandContext {
  std::shared_ptr<providers::Provider> Provider;
  std::shared_ptr<tools::bot::PromptRegistry> Registry;
  std::shared_ptr<storage::Storage> Storage;
  CommandOptions Options;
  std::shared_ptr<logging::Writer> Writer;
  std::shared_ptr<logging::Logger> Logger;
  std::shared_ptr<logging::Writer> ErrWriter;
  std::shared_ptr<const Dependencies> Deps;
};

// The process's standard output as a writer.
std::shared_ptr<logging::Writer> processStdout();

// The context's logger (the default logger without one) with "command" set
// to name, then pairs.
std::shared_ptr<logging::Logger> commandLogger(const CommandContext* cc, const std::string& name,
                                               const std::vector<logging::Field>& pairs = {});

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_COMMAND_H_
