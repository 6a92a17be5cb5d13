/*
 * Builds a command from its name, gives it a dependency table whose functions return prepared
 * values or open local storage, and hands back what it wrote together with its error. runInProcess
 * gets the table from testTable, and the command reaches the given provider through that table.
 * Passing a scriptedProvider there lets a test act in the middle of such a run.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analyzeall_testing.h"

#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/allentities.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/allscenes.h"
#include "zarnu-tools/code/src/bot/promptdir.h"
#include "zarnu-tools/code/src/graph/open.h"

namespace tools::botcmd::commands {

const char* threeSceneScript() {
  return "Title: Three\n\n"
         "INT. KITCHEN - DAY\n\nAnna pours tea.\n\nANNA\nMorning.\n\n"
         "EXT. GARDEN - DAY\n\nBen digs a deep hole.\n\nBEN\nHello.\n\n"
         "INT. KITCHEN - NIGHT\n\nAnna and Ben eat.\n\nANNA\nGood night.\n\nBEN\nNight.\n\n";
}

base::Result<std::string> scriptedProvider::Call(const base::Context& ctx, std::string_view system_prompt,
                                                 std::string_view user_prompt, std::string_view schema) {
  // find with an empty marker returns position 0 rather than npos, so the first prompt matches
  // whatever it holds.
  if (!done_ && user_prompt.find(marker_) != std::string_view::npos) {
    // Set before the step runs, so a step that calls this provider again does not start itself a
    // second time.
    done_ = true;
    step_();
  }
  return tools::bot::mock::MockProvider::Call(ctx, system_prompt, user_prompt, schema);
}

std::shared_ptr<Dependencies> testTable(std::shared_ptr<providers::Provider> provider) {
  auto deps = std::make_shared<Dependencies>();
  deps->ResolveAPIKey = [](const base::Context&, const std::string&) -> base::Result<std::string> {
    return std::string();
  };
  // The lambda keeps its own shared_ptr, so repeated opens return the same object and state such
  // as done_ carries over.
  deps->OpenProvider = [provider](const base::Context&, const std::string&, const std::string&,
                                  const std::string&) -> base::Result<std::shared_ptr<providers::Provider>> {
    return provider;
  };
  deps->OpenStorage = [](const base::Context& ctx, const std::string& path) -> base::Result<OpenedStorage> {
    base::Result<std::unique_ptr<storage::Storage>> opened = tools::graph::OpenMemoryStorage(ctx, path);
    if (!opened.ok()) return opened.error();
    std::shared_ptr<storage::Storage> store = std::move(*opened);
    storage::NodeFilter filter;
    filter.type = std::string(storage::kNodeStory);
    base::Result<storage::NodeQuery> q = store->ListNodes(ctx, filter);
    // A failed query and a graph with no story node end in the same error; the check also keeps
    // front() off an empty list.
    if (!q.ok() || q->nodes.empty()) return base::Error::New("no story");
    (void)tools::graph::LoadAnalysisResults(ctx, *store, path, q->nodes.front().id);
    return OpenedStorage{store, q->nodes.front().id};
  };
  deps->OpenRegistry = []() -> base::Result<std::shared_ptr<tools::bot::PromptRegistry>> {
    base::Result<std::shared_ptr<tools::bot::FileSystemPromptRegistry>> reg = tools::bot::OpenPromptRegistry();
    if (!reg.ok()) return reg.error();
    return std::shared_ptr<tools::bot::PromptRegistry>(*reg);
  };
  return deps;
}

inProcessRun runInProcess(const std::string& name, const std::string& package,
                          std::shared_ptr<providers::Provider> provider, std::vector<std::string> flags,
                          const std::string& log_format) {
  inProcessRun r;
  CommandContext cc;
  cc.Deps = testTable(std::move(provider));
  // The writers are shared with r, so the captured text stays readable after the command is gone.
  cc.Writer = r.out;
  cc.ErrWriter = r.err;
  // A format other than "json", the empty default included, gives a text logger, while options
  // carries the string unchanged.
  cc.Logger = logging::New(nullptr, "info", log_format == "json" ? "json" : "text", "", false, false);
  flags.push_back(package);
  CommandOptions options;
  options.LogFormat = log_format;
  std::unique_ptr<Command> cmd;
  // One of the three names has to match, because cmd is empty until then and Execute is called
  // through it.
  if (name == "analyze-all-scenes") cmd = std::make_unique<AnalyzeAllScenesCommand>(cc, flags);
  if (name == "analyze-all-characters") cmd = std::make_unique<AnalyzeAllCharactersCommand>(cc, flags);
  if (name == "analyze-all-locations") cmd = std::make_unique<AnalyzeAllLocationsCommand>(cc, flags);
  r.error = cmd->Execute(base::Background(), options);
  return r;
}

}  // namespace tools::botcmd::commands
