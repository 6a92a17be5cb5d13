/*
 * Implements the guards of the dependency table and the small helpers that give a command its API
 * key, logger and standard output. A guard passes its arguments to the configured function and
 * hands the answer back as it is. An absent slot ends in one of three ways: openers and savers
 * return an error, printers do nothing, and the remaining lookups fall back to built-in behaviour.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"

#include "base/format.h"
#include "credentials/resolver.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/providercatalog/catalog.h"

namespace tools::botcmd::commands {

namespace {

// Names the slot in the message, so that a wiring mistake can be told from a failure of the
// provider or store itself.
base::Error notInitialized(const char* slot) {
  return tools::bot::errors::NewBotError(tools::bot::errors::kCodeGeneral,
                                         std::string("dependency not initialized: ") + slot);
}

}  // namespace

base::Result<std::shared_ptr<providers::Provider>> Dependencies::MustOpenProvider(const base::Context& ctx,
                                                                                  const std::string& provider,
                                                                                  const std::string& api_key,
                                                                                  const std::string& model) const {
  // Calling an empty std::function throws, so the slot is tested first and its absence becomes an
  // ordinary error result.
  if (!OpenProvider) return notInitialized("OpenProvider");
  return OpenProvider(ctx, provider, api_key, model);
}

base::Result<OpenedStorage> Dependencies::MustOpenStorage(const base::Context& ctx, const std::string& path) const {
  if (!OpenStorage) return notInitialized("OpenStorage");
  return OpenStorage(ctx, path);
}

base::Result<std::shared_ptr<tools::bot::PromptRegistry>> Dependencies::MustOpenRegistry() const {
  if (!OpenRegistry) return notInitialized("OpenRegistry");
  return OpenRegistry();
}

base::Error Dependencies::MustSaveScene(const base::Context& ctx, storage::Storage& store,
                                        const tools::bot::SceneAnalysis& a) const {
  // A missing saver is an error, unlike a missing printer, so that a result is not dropped
  // silently.
  if (!SaveScene) return notInitialized("SaveScene");
  return SaveScene(ctx, store, a);
}

base::Error Dependencies::MustSaveCharacter(const base::Context& ctx, storage::Storage& store,
                                            const tools::bot::CharacterAnalysis& a) const {
  if (!SaveCharacter) return notInitialized("SaveCharacter");
  return SaveCharacter(ctx, store, a);
}

base::Error Dependencies::MustSaveLocation(const base::Context& ctx, storage::Storage& store,
                                           const tools::bot::LocationAnalysis& a) const {
  if (!SaveLocation) return notInitialized("SaveLocation");
  return SaveLocation(ctx, store, a);
}

// The package path reaches only a configured slot; the built-in persistence works from the open
// store and the story id.
base::Result<std::vector<tools::bot::SceneRelationship>> Dependencies::MustPersistObservedInteractions(
    const base::Context& ctx, storage::Storage& store, const std::string& story_id, const std::string& package_path,
    const tools::bot::SceneAnalysis& a) const {
  if (PersistObservedInteractions) return PersistObservedInteractions(ctx, store, story_id, package_path, a);
  base::Result<std::vector<tools::bot::SceneRelationship>> r =
      tools::bot::PersistObservedInteractions(ctx, store, story_id, &a);
  if (!r.ok()) return base::Errorf("MustPersistObservedInteractions: %w", r.error());
  return r;
}

void Dependencies::DoPrintScene(const tools::bot::SceneAnalysis& a) const {
  // Printing is optional, so an empty slot just produces no output.
  if (PrintScene) PrintScene(a);
}

void Dependencies::DoPrintCharacter(const tools::bot::CharacterAnalysis& a) const {
  if (PrintCharacter) PrintCharacter(a);
}

void Dependencies::DoPrintLocation(const tools::bot::LocationAnalysis& a) const {
  if (PrintLocation) PrintLocation(a);
}

// An empty answer counts as no answer at each step. For "mock" without a slot and without a
// catalogue default the result is "mock"; an unknown provider in the same position gets an empty
// string, which the caller must expect.
std::string Dependencies::ResolveDefaultModel(const std::string& provider) const {
  if (ResolveModel) {
    std::string model = ResolveModel(provider);
    if (!model.empty()) return model;
  }
  std::string model = tools::providercatalog::DefaultModel(provider);
  if (!model.empty()) return model;
  if (provider == "mock") return "mock";
  return "";
}

base::Result<std::string> ResolveProviderAPIKey(const Dependencies* deps, const base::Context& ctx,
                                                const std::string& provider) {
  // Once the slot exists its answer is final: an error or an empty key is returned as it stands,
  // without a second try through the resolver. A null table is allowed.
  if (deps && deps->ResolveAPIKey) return deps->ResolveAPIKey(ctx, provider);
  return ::credentials::Resolve(ctx, provider);
}

std::shared_ptr<logging::Writer> processStdout() {
  // Created on first use and deliberately never freed, so the writer stays usable while other
  // static objects are destroyed at exit. Callers share the one writer.
  static const auto* out = new std::shared_ptr<logging::Writer>(std::make_shared<logging::FdWriter>(1, "/dev/stdout"));
  return *out;
}

std::shared_ptr<logging::Logger> commandLogger(const CommandContext* cc, const std::string& name,
                                               const std::vector<logging::Field>& pairs) {
  // Both a null context and a context without a logger lead to the default logger.
  std::shared_ptr<logging::Logger> base_logger = cc && cc->Logger ? cc->Logger : logging::Default();
  // The command name comes first and the caller's pairs follow in their given order.
  std::vector<logging::Field> fields{{"command", name}};
  fields.insert(fields.end(), pairs.begin(), pairs.end());
  return base_logger->With(fields);
}

}  // namespace tools::botcmd::commands
