#include "zarnu-tui/internal/zarnud/composite.h"

#include <functional>

#include "base/format.h"
#include "zarnu-tui/internal/activity/activity.h"
#include "zarnu-tui/internal/cli/adapter.h"

namespace tui::zarnud {

namespace {

// These two overloads let daemonFirst treat a plain base::Error and a Result alike. For an
// operation that returns only an error, the answer is itself the error.
base::Error failureOf(const base::Error& err) { return err; }
template <class T>
base::Error failureOf(const base::Result<T>& r) {
  // A success becomes a default base::Error, which tests as false; error() is read only after ok()
  // has said no.
  return r.ok() ? base::Error() : r.error();
}

// The daemon's answer when it succeeds; after a failure of zarnud
// (DaemonFailed) one warning and the tool's answer; after a call that its
// own context ended, that context's error, as the tool would answer then,
// without starting the tool.
template <class R>
R daemonFirst(const base::Context& ctx, bool has_daemon, std::string_view op, const std::function<R()>& daemon,
              const std::function<R()>& cli) {
  // This must come before the daemon call: the callers' daemon lambdas dereference api_, which is
  // null exactly when has_daemon is false. Having no daemon is a normal way to run, so nothing is
  // logged.
  if (!has_daemon) return cli();
  R answer = daemon();
  base::Error err = failureOf(answer);
  // A success is returned as it came, and the tool is not started.
  if (!err) return answer;
  // Must stand before the warning and the tool call. If the user quits during a request, the
  // client reports a failed request, but the context has ended, so the caller gets the context's
  // error and no new work begins. The client's own time-out leaves the context alive and goes on
  // to the fallback.
  if (!DaemonFailed(ctx, err)) return ctx.Err();
  // The daemon's error survives only in this log line, since the caller sees just the tool's
  // result. "op" tells which operation fell back.
  activity::Warn("zarnud call failed, falling back to CLI", {{"op", op}, {"error", err}});
  return cli();
}

// The CLI backend of a run without the tool: every operation fails with
// ErrNoCLIAdapter().
class NoCLI final : public CLIBackend {
 public:
  // Each override returns a copy of the one shared error, turned into a Result where the signature
  // asks for one. Arguments are ignored and the context is not looked at, so an ended context
  // gives this same error.
  base::Error AnalyzeAllCharacters(const base::Context&, const std::string&) override { return ErrNoCLIAdapter(); }
  base::Error AnalyzeAllLocations(const base::Context&, const std::string&) override { return ErrNoCLIAdapter(); }
  base::Error AnalyzeAllScenes(const base::Context&, const std::string&) override { return ErrNoCLIAdapter(); }
  base::Result<std::optional<domain::CharacterAnalysis>> AnalyzeCharacter(const base::Context&, const std::string&,
                                                                          const std::string&) override {
    return ErrNoCLIAdapter();
  }
  base::Result<std::optional<domain::LocationAnalysis>> AnalyzeLocation(const base::Context&, const std::string&,
                                                                        const std::string&) override {
    return ErrNoCLIAdapter();
  }
  base::Error AnalyzeScene(const base::Context&, const std::string&, const std::string&) override {
    return ErrNoCLIAdapter();
  }
  // There is no error to return here, so the empty string is how a caller learns that no tool
  // exists.
  std::string GetCLIPath() override { return ""; }
  base::Error IngestGraph(const base::Context&, const std::string&) override { return ErrNoCLIAdapter(); }
  // Fails before any output: the line callback is not called.
  base::Error ParseScreenplay(const base::Context&, const std::string&, const std::string&,
                              const domain::LineCallback&) override {
    return ErrNoCLIAdapter();
  }
  base::Result<domain::CharacterAnalysis> QueryCharacterAnalysis(const base::Context&, const std::string&,
                                                                 const std::string&) override {
    return ErrNoCLIAdapter();
  }
  base::Result<std::vector<domain::CharacterSummary>> QueryCharacters(const base::Context&,
                                                                      const std::string&) override {
    return ErrNoCLIAdapter();
  }
  base::Result<domain::GraphSummary> QueryGraphSummary(const base::Context&, const std::string&) override {
    return ErrNoCLIAdapter();
  }
  base::Result<domain::LocationAnalysis> QueryLocationAnalysis(const base::Context&, const std::string&,
                                                               const std::string&) override {
    return ErrNoCLIAdapter();
  }
  base::Result<std::vector<domain::LocationSummary>> QueryLocations(const base::Context&, const std::string&) override {
    return ErrNoCLIAdapter();
  }
  base::Result<domain::ProjectSummary> QueryProjectSummary(const base::Context&, const std::string&) override {
    return ErrNoCLIAdapter();
  }
  base::Result<domain::SceneAnalysis> QuerySceneAnalysis(const base::Context&, const std::string&,
                                                         const std::string&) override {
    return ErrNoCLIAdapter();
  }
  base::Result<domain::SceneSummary> QuerySceneByID(const base::Context&, const std::string&,
                                                    const std::string&) override {
    return ErrNoCLIAdapter();
  }
  base::Result<std::vector<std::string>> QuerySceneIDsByCharacterID(const base::Context&, const std::string&,
                                                                    const std::string&) override {
    return ErrNoCLIAdapter();
  }
  base::Result<std::vector<std::string>> QuerySceneIDsByLocationID(const base::Context&, const std::string&,
                                                                   const std::string&) override {
    return ErrNoCLIAdapter();
  }
  base::Result<std::vector<domain::SceneSummary>> QueryScenes(const base::Context&, const std::string&) override {
    return ErrNoCLIAdapter();
  }
  base::Result<std::vector<domain::SceneSummary>> QueryScenesByCharacter(const base::Context&, const std::string&,
                                                                         const std::string&) override {
    return ErrNoCLIAdapter();
  }
  base::Result<std::vector<domain::SceneSummary>> QueryScenesByLocation(const base::Context&, const std::string&,
                                                                        const std::string&) override {
    return ErrNoCLIAdapter();
  }
  // The signature can report nothing, so the settings are dropped without a word. No run could use
  // them, because the analyses of this class fail anyway.
  void SetAnalysisOptions(const std::string&, const std::string&) override {}
};

CLIBackend& noCLI() {
  // Built on first use, which C++ makes safe from several threads, and not deleted, so that it can
  // still be used while other statics are destroyed at exit. One instance serves every composite
  // because it holds no state.
  static NoCLI* none = new NoCLI();
  return *none;
}

}  // namespace

const base::Error& ErrNoCLIAdapter() {
  // Kept for the life of the process like the object above, so the returned reference stays valid
  // even during exit.
  static const base::Error* e = new base::Error(base::Error::New("CLI adapter not available"));
  return *e;
}

// From here on cli_ is not null, which every forwarding method relies on. It is a bare pointer, so
// the backend passed in must outlive this object. api_ may stay null and is shared, so the client
// lives at least as long as the composite.
CompositeBackend::CompositeBackend(std::shared_ptr<const Client> api, CLIBackend* cli)
    : api_(std::move(api)), cli_(cli != nullptr ? cli : &noCLI()) {}

base::Result<domain::SceneAnalysis> CompositeBackend::QuerySceneAnalysis(const base::Context& ctx,
                                                                         const std::string& path,
                                                                         const std::string& scene_id) {
  using R = base::Result<domain::SceneAnalysis>;
  // R is named because it cannot be deduced from lambdas. They may capture by reference since
  // daemonFirst runs them before it returns. An analysis that the daemon lacks is an error too:
  // when it answers "analysis":null for scene s1, the client fails with "no analysis available for
  // scene s1", a warning is logged and the tool is asked for s1.
  return daemonFirst<R>(
      ctx, api_ != nullptr, "QuerySceneAnalysis", [&]() -> R { return api_->QuerySceneAnalysis(ctx, path, scene_id); },
      [&]() -> R { return cli_->QuerySceneAnalysis(ctx, path, scene_id); });
}

base::Result<domain::CharacterAnalysis> CompositeBackend::QueryCharacterAnalysis(const base::Context& ctx,
                                                                                 const std::string& path,
                                                                                 const std::string& character_id) {
  using R = base::Result<domain::CharacterAnalysis>;
  // The operation name is only a label for the warning; keep it equal to the method's name, or the
  // log will point to the wrong call.
  return daemonFirst<R>(
      ctx, api_ != nullptr, "QueryCharacterAnalysis",
      [&]() -> R { return api_->QueryCharacterAnalysis(ctx, path, character_id); },
      [&]() -> R { return cli_->QueryCharacterAnalysis(ctx, path, character_id); });
}

base::Result<domain::LocationAnalysis> CompositeBackend::QueryLocationAnalysis(const base::Context& ctx,
                                                                               const std::string& path,
                                                                               const std::string& location_id) {
  using R = base::Result<domain::LocationAnalysis>;
  // When both sides fail, the caller gets the tool's error, or "CLI adapter not available" if
  // there is no tool; the daemon's reason is then in the log alone.
  return daemonFirst<R>(
      ctx, api_ != nullptr, "QueryLocationAnalysis",
      [&]() -> R { return api_->QueryLocationAnalysis(ctx, path, location_id); },
      [&]() -> R { return cli_->QueryLocationAnalysis(ctx, path, location_id); });
}

base::Error CompositeBackend::AnalyzeScene(const base::Context& ctx, const std::string& path,
                                           const std::string& scene_id) {
  // Success from the daemon means that the job is queued, not that the analysis exists. Every
  // status of 400 or more counts as a failure, so a 409 also leads to the tool.
  return daemonFirst<base::Error>(
      ctx, api_ != nullptr, "AnalyzeScene", [&] { return api_->AnalyzeScene(ctx, path, scene_id); },
      [&] { return cli_->AnalyzeScene(ctx, path, scene_id); });
}

base::Result<std::optional<domain::CharacterAnalysis>> CompositeBackend::AnalyzeCharacter(
    const base::Context& ctx, const std::string& path, const std::string& character_id) {
  using R = base::Result<std::optional<domain::CharacterAnalysis>>;
  // The two sides answer differently: the daemon only queues a job, while the tool's signature can
  // return the analysis itself. The result type covers both, so a caller must check for success
  // first and then whether the optional holds a value.
  return daemonFirst<R>(
      ctx, api_ != nullptr, "AnalyzeCharacter",
      [&]() -> R {
        // The client returns a plain error, which is wrapped here so that daemonFirst can find it
        // and fall back. The explicit return type is needed because the two return statements have
        // different types.
        if (base::Error err = api_->AnalyzeCharacter(ctx, path, character_id)) return err;
        // A success with an empty optional: the job was accepted and there is no analysis to show
        // yet.
        return std::optional<domain::CharacterAnalysis>();
      },
      [&]() -> R { return cli_->AnalyzeCharacter(ctx, path, character_id); });
}

base::Result<std::optional<domain::LocationAnalysis>> CompositeBackend::AnalyzeLocation(
    const base::Context& ctx, const std::string& path, const std::string& location_id) {
  using R = base::Result<std::optional<domain::LocationAnalysis>>;
  // Follows the same rule as for characters: an empty optional from the daemon's side, whatever
  // the tool returns from the other.
  return daemonFirst<R>(
      ctx, api_ != nullptr, "AnalyzeLocation",
      [&]() -> R {
        if (base::Error err = api_->AnalyzeLocation(ctx, path, location_id)) return err;
        // Returning an error here instead would make daemonFirst start the tool for a job that the
        // daemon has already queued.
        return std::optional<domain::LocationAnalysis>();
      },
      [&]() -> R { return cli_->AnalyzeLocation(ctx, path, location_id); });
}

base::Error CompositeBackend::AnalyzeAllScenes(const base::Context& ctx, const std::string& path) {
  // One fallback covers the whole batch: if the request fails, the tool is given all scenes, not a
  // remainder.
  return daemonFirst<base::Error>(
      ctx, api_ != nullptr, "AnalyzeAllScenes", [&] { return api_->AnalyzeAllScenes(ctx, path); },
      [&] { return cli_->AnalyzeAllScenes(ctx, path); });
}

base::Error CompositeBackend::AnalyzeAllCharacters(const base::Context& ctx, const std::string& path) {
  // The client sends this to the same path as the batches for scenes and locations, with section
  // "characters" in the body to tell them apart.
  return daemonFirst<base::Error>(
      ctx, api_ != nullptr, "AnalyzeAllCharacters", [&] { return api_->AnalyzeAllCharacters(ctx, path); },
      [&] { return cli_->AnalyzeAllCharacters(ctx, path); });
}

base::Error CompositeBackend::AnalyzeAllLocations(const base::Context& ctx, const std::string& path) {
  return daemonFirst<base::Error>(
      ctx, api_ != nullptr, "AnalyzeAllLocations", [&] { return api_->AnalyzeAllLocations(ctx, path); },
      [&] { return cli_->AnalyzeAllLocations(ctx, path); });
}

base::Error CompositeBackend::IngestGraph(const base::Context& ctx, const std::string& path) {
  // As with the analyses, a success from the daemon tells only that the ingest was queued, so the
  // graph may not be up to date when this returns.
  return daemonFirst<base::Error>(
      ctx, api_ != nullptr, "IngestGraph", [&] { return api_->IngestGraph(ctx, path); },
      [&] { return cli_->IngestGraph(ctx, path); });
}

base::Error CompositeBackend::ParseScreenplay(const base::Context& ctx, const std::string& screenplay_path,
                                              const std::string& output_path, const domain::LineCallback& on_line) {
  // The client has no call for parsing, so a running daemon makes no difference here. The callback
  // is handed on untouched, and an error from the tool is final.
  return cli_->ParseScreenplay(ctx, screenplay_path, output_path, on_line);
}

base::Result<domain::GraphSummary> CompositeBackend::QueryGraphSummary(const base::Context& ctx,
                                                                       const std::string& path) {
  // Goes to the tool even when the daemon did the ingest; the client offers no graph read.
  return cli_->QueryGraphSummary(ctx, path);
}

base::Result<std::vector<std::string>> CompositeBackend::QuerySceneIDsByCharacterID(const base::Context& ctx,
                                                                                    const std::string& path,
                                                                                    const std::string& character_id) {
  // Takes an id and still reaches the tool, unlike QueryScenesByCharacter below, which is refused.
  return cli_->QuerySceneIDsByCharacterID(ctx, path, character_id);
}

base::Result<std::vector<std::string>> CompositeBackend::QuerySceneIDsByLocationID(const base::Context& ctx,
                                                                                   const std::string& path,
                                                                                   const std::string& location_id) {
  return cli_->QuerySceneIDsByLocationID(ctx, path, location_id);
}

void CompositeBackend::SetAnalysisOptions(const std::string& provider, const std::string& model) {
  // Reaches the tool only. The client's analysis requests carry no provider or model, so these
  // values have no effect on a job that the daemon runs; they matter once a call falls back.
  cli_->SetAnalysisOptions(provider, model);
}

std::string CompositeBackend::GetCLIPath() { return cli_->GetCLIPath(); }

base::Result<domain::ProjectSummary> CompositeBackend::QueryProjectSummary(const base::Context&, const std::string&) {
  // This and the six reads below are refused without contacting the daemon or the tool, whichever
  // of them exist. The parameters have no names because nothing reads them, and the text passed on
  // names the refused operation.
  return cli::RetiredRead("QueryProjectSummary");
}
base::Result<std::vector<domain::SceneSummary>> CompositeBackend::QueryScenes(const base::Context&,
                                                                              const std::string&) {
  return cli::RetiredRead("QueryScenes");
}
base::Result<domain::SceneSummary> CompositeBackend::QuerySceneByID(const base::Context&, const std::string&,
                                                                    const std::string&) {
  // The refusal does not depend on the id: a known scene and an unknown one get the same answer,
  // so it must not be taken for "not found".
  return cli::RetiredRead("QuerySceneByID");
}
base::Result<std::vector<domain::CharacterSummary>> CompositeBackend::QueryCharacters(const base::Context&,
                                                                                      const std::string&) {
  return cli::RetiredRead("QueryCharacters");
}
base::Result<std::vector<domain::LocationSummary>> CompositeBackend::QueryLocations(const base::Context&,
                                                                                    const std::string&) {
  return cli::RetiredRead("QueryLocations");
}
base::Result<std::vector<domain::SceneSummary>> CompositeBackend::QueryScenesByCharacter(const base::Context&,
                                                                                         const std::string&,
                                                                                         const std::string&) {
  // A refusal is an error and not an empty list, so a caller cannot mistake it for a character
  // without scenes.
  return cli::RetiredRead("QueryScenesByCharacter");
}
base::Result<std::vector<domain::SceneSummary>> CompositeBackend::QueryScenesByLocation(const base::Context&,
                                                                                        const std::string&,
                                                                                        const std::string&) {
  return cli::RetiredRead("QueryScenesByLocation");
}

}  // namespace tui::zarnud
