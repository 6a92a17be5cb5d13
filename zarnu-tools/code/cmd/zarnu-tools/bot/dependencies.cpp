/*
 * Fills the table of functions through which the bot commands reach providers, storage, prompts
 * and printers, mostly by forwarding to the bot library. Opening a screenplay runs in layers:
 * botOpenScreenplayStorage checks the path, botOpenStorage loads the graph and adds stored
 * analyses, and botGetStoryID supplies the id both of them need. Each layer adds its own error
 * context, and coded errors are wrapped with %w so that their code can still be read from the
 * outside.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/dependencies.h"

#include <sys/stat.h>

#include "base/filepath.h"
#include "base/format.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/graphsave.h"
#include "zarnu-tools/code/src/bot/opening/open.h"
#include "zarnu-tools/code/src/bot/opening/providerconfig.h"
#include "zarnu-tools/code/src/bot/printers.h"
#include "zarnu-tools/code/src/bot/promptdir.h"
#include "zarnu-tools/code/src/graph/open.h"

namespace tools::botcmd {

std::shared_ptr<commands::Dependencies> NewDependencies() {
  auto deps = std::make_shared<commands::Dependencies>();
  deps->OpenProvider = botOpenProvider;
  deps->OpenStorage = botOpenScreenplayStorage;
  deps->OpenRegistry = botOpenPromptRegistry;
  deps->SaveScene = [](const base::Context& ctx, commands::storage::Storage& s, const tools::bot::SceneAnalysis& a) {
    return tools::bot::SaveSceneAnalysis(ctx, s, a);
  };
  deps->SaveCharacter = [](const base::Context& ctx, commands::storage::Storage& s,
                           const tools::bot::CharacterAnalysis& a) {
    return tools::bot::SaveCharacterAnalysis(ctx, s, a);
  };
  deps->SaveLocation = [](const base::Context& ctx, commands::storage::Storage& s,
                          const tools::bot::LocationAnalysis& a) {
    return tools::bot::SaveLocationAnalysis(ctx, s, a);
  };
  deps->PrintScene = tools::bot::PrintSceneAnalysis;
  deps->PrintCharacter = tools::bot::PrintCharacterAnalysis;
  deps->PrintLocation = tools::bot::PrintLocationAnalysis;
  // Adapts the signatures: the table's package path is not needed by the library call, which takes
  // the analysis by pointer. The pointer refers to the caller's object, which outlives the call.
  deps->PersistObservedInteractions = [](const base::Context& ctx, commands::storage::Storage& s,
                                         const std::string& story_id, const std::string& /*package_path*/,
                                         const tools::bot::SceneAnalysis& a) {
    return tools::bot::PersistObservedInteractions(ctx, s, story_id, &a);
  };
  // Asks the store at each call instead of capturing a model when the table is made.
  deps->ResolveModel = [](const std::string& provider) {
    return tools::bot::GetProviderConfigStore()->GetDefaultModel(provider);
  };
  return deps;
}

base::Result<std::shared_ptr<commands::providers::Provider>> botOpenProvider(const base::Context& ctx,
                                                                             const std::string& provider,
                                                                             const std::string& api_key,
                                                                             const std::string& model) {
  base::Result<std::shared_ptr<commands::providers::Provider>> p =
      tools::bot::OpenProvider(ctx, provider, api_key, model);
  if (!p.ok()) return base::Errorf("open provider %q: %w", provider, p.error());
  return p;
}

namespace {

namespace errors = tools::bot::errors;

// Folds ASCII letters only, independent of the locale: "Two.TOLQ" gives ".tolq", and a name
// without a dot gives an empty string.
std::string lowerExtension(const std::string& path) {
  std::string ext = base::filepath::Ext(path);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace

base::Result<commands::OpenedStorage> botOpenScreenplayStorage(const base::Context& ctx, const std::string& path) {
  struct stat st;
  // A failed stat counts as "not a directory", so a missing path goes on to the extension check. A
  // missing "x.tolq" passes that check and is reported by the open below, while a missing "x.txt"
  // is refused as an unsupported type.
  const bool dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!dir) {
    const std::string ext = lowerExtension(path);
    if (ext != ".tolq") {
      return base::Errorf(
          "botOpenScreenplayStorage: %w",
          errors::NewBotError(errors::kCodeGeneral, base::Sprintf("unsupported file type: %s (expected TOLQ package "
                                                                  "directory)",
                                                                  ext)));
    }
  }
  base::Result<std::shared_ptr<commands::storage::Storage>> store = botOpenStorage(ctx, path);
  if (!store.ok()) return base::Errorf("botOpenScreenplayStorage: %w", store.error());
  // Looked up again because botOpenStorage returns only the store and tolerates a missing story;
  // here a story is mandatory, since the result carries its id.
  base::Result<std::string> story = botGetStoryID(ctx, **store);
  if (!story.ok()) {
    (void)(*store)->Close();
    return base::Errorf("botOpenScreenplayStorage: %w", story.error());
  }
  return commands::OpenedStorage{*store, *story};
}

base::Result<std::shared_ptr<commands::storage::Storage>> botOpenStorage(const base::Context& ctx,
                                                                         const std::string& path) {
  base::Result<std::unique_ptr<commands::storage::Storage>> opened = tools::graph::OpenMemoryStorage(ctx, path);
  if (!opened.ok()) {
    return errors::NewBotErrorWithCause(errors::kCodeRecordsNotWritten, "failed to open memory storage",
                                        opened.error());
  }
  // Ownership moves from the unique pointer to a shared one, the form the table's callers hold.
  std::shared_ptr<commands::storage::Storage> store = std::move(*opened);
  base::Result<std::string> story = botGetStoryID(ctx, *store);
  // Stored analyses are an optional addition: neither a missing story nor a failed load stops the
  // package from opening, so callers must not take success as proof that analyses are present.
  if (story.ok() && !story->empty()) (void)tools::graph::LoadAnalysisResults(ctx, *store, path, *story);
  return store;
}

base::Result<std::string> botGetStoryID(const base::Context& ctx, commands::storage::Storage& store) {
  commands::storage::NodeFilter filter;
  filter.type = std::string(commands::storage::kNodeStory);
  base::Result<commands::storage::NodeQuery> q = store.ListNodes(ctx, filter);
  // A failed query and an empty result share one code; the message tells them apart, and only the
  // failed query carries a cause.
  if (!q.ok()) return errors::NewBotErrorWithCause(errors::kCodeNotFound, "failed to query story", q.error());
  if (q->nodes.empty()) return errors::NewBotError(errors::kCodeNotFound, "no story found in database");
  // With several Story nodes, the storage's listing order decides which one is used.
  return q->nodes.front().id;
}

base::Result<std::shared_ptr<tools::bot::PromptRegistry>> botOpenPromptRegistry() {
  base::Result<std::shared_ptr<tools::bot::FileSystemPromptRegistry>> reg = tools::bot::OpenPromptRegistry();
  if (!reg.ok()) return base::Errorf("open prompt registry: %w", reg.error());
  // Converts to the interface pointer explicitly; ownership stays shared with the concrete
  // registry.
  return std::shared_ptr<tools::bot::PromptRegistry>(*reg);
}

}  // namespace tools::botcmd
