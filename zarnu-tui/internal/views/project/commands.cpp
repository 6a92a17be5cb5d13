// The screen's commands. Each runs off the loop under the screen's context
// (no deadline; it ends only when the screen is stopped at the end of the
// run, which leaving the screen does not do) and yields one message. A backend command
// takes the backend when its task starts; an inspector command takes the
// inspector when it is built. Results and errors go into the messages
// unchanged, except that the analysis reads tell "no analysis" apart from a
// failure.
#include <chrono>

#include "base/casefold.h"
#include "base/context.h"
#include "base/utf8.h"
#include "zarnu-tui/internal/views/project/project.h"

namespace tui::project {

namespace {

// Lets a message carry "no value" beside its error. On a failure the optional is empty, so a
// reader can tell a missing record from an empty one.
template <class T>
std::optional<T> valueOf(const base::Result<T>& r) {
  return r.ok() ? std::optional<T>(*r) : std::nullopt;
}

// Used where an empty value is good enough, such as a list of rows. A failed query and an empty
// answer both give T{}, so a reader must look at the message's error to tell them apart. T has to
// be default-constructible.
template <class T>
T valueOr(const base::Result<T>& r) {
  return r.ok() ? *r : T{};
}

// The error is read from the result only when it failed. A success gives a default Error, which
// tests as false like the ones that clear an error elsewhere on this screen.
template <class T>
base::Error errorOf(const base::Result<T>& r) {
  return r.ok() ? base::Error() : r.error();
}

// The message of an analysis read: the analysis, "not found", or the error.
template <class Msg, class T>
Msg analysisRead(Msg msg, const base::Result<T>& r) {
  // Only one of the three fields is set here. "Not found" leaves msg.err alone, so a scene that
  // has no analysis yet does not arrive as a failed read.
  if (r.ok()) {
    msg.analysis = *r;
  } else if (isAnalysisNotFoundErr(r.error())) {
    msg.not_found = true;
  } else {
    msg.err = r.error();
  }
  return msg;
}

}  // namespace

// The check goes by the wording of the message, since no error code is compared. A change of
// wording in the backend would turn "no analysis" into a failure. An empty error is never "not
// found".
bool isAnalysisNotFoundErr(const base::Error& err) {
  if (!err) return false;
  // Folding the case lets "Scene s1: Not Found" match as well. The third phrase below is needed
  // beside the second, because "no completed analysis" does not contain "no analysis".
  const std::string text = base::FoldCase(base::TrimWhiteSpace(err.message()));
  return text.find("not found") != std::string::npos || text.find("no analysis") != std::string::npos ||
         text.find("no completed analysis") != std::string::npos;
}

// The pattern of the backend commands: path and context are copied into the task, so a later
// change of project_ does not reach it. The services are held by pointer only and must outlive
// every task still running.
loop::Cmd Model::loadSummaryCmd() const {
  return [s = &services_, path = project_.path, ctx = ctx_] {
    auto r = s->GetBackend().QueryProjectSummary(ctx, path);
    return loop::Msg(SummaryLoadedMsg{valueOf(r), errorOf(r)});
  };
}

// A failed query sends an empty list with the error, not an absent one.
loop::Cmd Model::loadScenesCmd() const {
  return [s = &services_, path = project_.path, ctx = ctx_] {
    auto r = s->GetBackend().QueryScenes(ctx, path);
    return loop::Msg(ScenesLoadedMsg{valueOr(r), errorOf(r)});
  };
}

loop::Cmd Model::loadCharactersCmd() const {
  return [s = &services_, path = project_.path, ctx = ctx_] {
    auto r = s->GetBackend().QueryCharacters(ctx, path);
    return loop::Msg(CharactersLoadedMsg{valueOr(r), errorOf(r)});
  };
}

loop::Cmd Model::loadLocationsCmd() const {
  return [s = &services_, path = project_.path, ctx = ctx_] {
    auto r = s->GetBackend().QueryLocations(ctx, path);
    return loop::Msg(LocationsLoadedMsg{valueOr(r), errorOf(r)});
  };
}

loop::Cmd Model::loadGraphSummaryCmd() const {
  return [s = &services_, path = project_.path, ctx = ctx_] {
    auto r = s->GetBackend().QueryGraphSummary(ctx, path);
    return loop::Msg(GraphSummaryLoadedMsg{valueOf(r), errorOf(r)});
  };
}

// The id goes back in the message, so an answer can be matched to its scene even if another pane
// was opened in the meantime.
loop::Cmd Model::loadSceneDetailCmd(const std::string& id) const {
  return [s = &services_, path = project_.path, id, ctx = ctx_] {
    auto r = s->GetBackend().QuerySceneByID(ctx, path, id);
    return loop::Msg(SceneDetailLoadedMsg{id, valueOf(r), errorOf(r)});
  };
}

loop::Cmd Model::loadSceneAnalysisCmd(const std::string& id) const {
  return [s = &services_, path = project_.path, id, ctx = ctx_] {
    SceneAnalysisLoadedMsg msg;
    // Set before the read, so that all three outcomes of analysisRead name their scene.
    msg.scene_id = id;
    return loop::Msg(analysisRead(std::move(msg), s->GetBackend().QuerySceneAnalysis(ctx, path, id)));
  };
}

loop::Cmd Model::loadCharacterAnalysisCmd(const std::string& id) const {
  return [s = &services_, path = project_.path, id, ctx = ctx_] {
    CharacterAnalysisLoadedMsg msg;
    msg.character_id = id;
    return loop::Msg(analysisRead(std::move(msg), s->GetBackend().QueryCharacterAnalysis(ctx, path, id)));
  };
}

loop::Cmd Model::loadLocationAnalysisCmd(const std::string& id) const {
  return [s = &services_, path = project_.path, id, ctx = ctx_] {
    LocationAnalysisLoadedMsg msg;
    msg.location_id = id;
    return loop::Msg(analysisRead(std::move(msg), s->GetBackend().QueryLocationAnalysis(ctx, path, id)));
  };
}

// The query goes by id alone. Name and expected are only carried along into the message, where the
// receiver has them at hand to judge the ids it got.
loop::Cmd Model::loadRelatedSceneIDsByCharacterCmd(const std::string& id, const std::string& name,
                                                   int64_t expected) const {
  return [s = &services_, path = project_.path, id, name, expected, ctx = ctx_] {
    auto r = s->GetBackend().QuerySceneIDsByCharacterID(ctx, path, id);
    return loop::Msg(CharacterRelatedSceneIDsLoadedMsg{id, name, expected, valueOr(r), errorOf(r)});
  };
}

loop::Cmd Model::loadRelatedSceneIDsByLocationCmd(const std::string& id, const std::string& name,
                                                  int64_t expected) const {
  return [s = &services_, path = project_.path, id, name, expected, ctx = ctx_] {
    auto r = s->GetBackend().QuerySceneIDsByLocationID(ctx, path, id);
    return loop::Msg(LocationRelatedSceneIDsLoadedMsg{id, name, expected, valueOr(r), errorOf(r)});
  };
}

// Here the search is by name, and the id only labels the answer. Characters and locations share
// RelatedScenesLoadedMsg, so the section constant has to say which kind the id belongs to.
loop::Cmd Model::loadRelatedScenesByCharacterNameCmd(const std::string& id, const std::string& name) const {
  return [s = &services_, path = project_.path, id, name, ctx = ctx_] {
    auto r = s->GetBackend().QueryScenesByCharacter(ctx, path, name);
    return loop::Msg(RelatedScenesLoadedMsg{std::string(kCharacters), id, valueOr(r), errorOf(r)});
  };
}

loop::Cmd Model::loadRelatedScenesByLocationNameCmd(const std::string& id, const std::string& name) const {
  return [s = &services_, path = project_.path, id, name, ctx = ctx_] {
    auto r = s->GetBackend().QueryScenesByLocation(ctx, path, name);
    return loop::Msg(RelatedScenesLoadedMsg{std::string(kLocations), id, valueOr(r), errorOf(r)});
  };
}

// The backend's return goes straight into the message, as there is no value to unwrap, unlike in
// the runs for one character or location.
loop::Cmd Model::analyzeSceneCmd(const std::string& id) const {
  return [s = &services_, path = project_.path, id, ctx = ctx_] {
    return loop::Msg(AnalyzeSceneCompletedMsg{id, s->GetBackend().AnalyzeScene(ctx, path, id)});
  };
}

loop::Cmd Model::analyzeCharacterCmd(const std::string& id) const {
  return [s = &services_, path = project_.path, id, ctx = ctx_] {
    auto r = s->GetBackend().AnalyzeCharacter(ctx, path, id);
    // The result already holds an optional, so valueOf would nest one in another. A run can
    // therefore succeed and still bring no analysis: both the value and the error are then empty.
    return loop::Msg(AnalyzeCharacterCompletedMsg{id, r.ok() ? *r : std::nullopt, errorOf(r)});
  };
}

loop::Cmd Model::analyzeLocationCmd(const std::string& id) const {
  return [s = &services_, path = project_.path, id, ctx = ctx_] {
    auto r = s->GetBackend().AnalyzeLocation(ctx, path, id);
    return loop::Msg(AnalyzeLocationCompletedMsg{id, r.ok() ? *r : std::nullopt, errorOf(r)});
  };
}

loop::Cmd Model::analyzeAllScenesCmd() const {
  return [s = &services_, path = project_.path, ctx = ctx_] {
    return loop::Msg(AnalyzeAllScenesCompletedMsg{s->GetBackend().AnalyzeAllScenes(ctx, path)});
  };
}

loop::Cmd Model::analyzeAllCharactersCmd() const {
  return [s = &services_, path = project_.path, ctx = ctx_] {
    return loop::Msg(AnalyzeAllCharactersCompletedMsg{s->GetBackend().AnalyzeAllCharacters(ctx, path)});
  };
}

loop::Cmd Model::analyzeAllLocationsCmd() const {
  return [s = &services_, path = project_.path, ctx = ctx_] {
    return loop::Msg(AnalyzeAllLocationsCompletedMsg{s->GetBackend().AnalyzeAllLocations(ctx, path)});
  };
}

loop::Cmd Model::ingestGraphCmd() const {
  return [s = &services_, path = project_.path, ctx = ctx_] {
    return loop::Msg(IngestCompletedMsg{s->GetBackend().IngestGraph(ctx, path)});
  };
}

loop::Cmd Model::loadAnalysisIndexCmd() const {
  // Only the pointer is captured, so the inspector taken here has to stay alive until the task has
  // ended.
  return [inspector = &services_.GetPackageInspector(), path = project_.path, ctx = ctx_] {
    auto r = inspector->QueryAnalysisIndex(ctx, path);
    return loop::Msg(AnalysisIndexLoadedMsg{valueOr(r), errorOf(r)});
  };
}

loop::Cmd Model::loadPackageStatusCmd() const {
  return [inspector = &services_.GetPackageInspector(), path = project_.path, ctx = ctx_] {
    auto r = inspector->QueryPackageStatus(ctx, path);
    return loop::Msg(PackageStatusMsg{valueOr(r), errorOf(r)});
  };
}

loop::Cmd Model::loadSceneTextCmd(const std::string& id) const {
  return [inspector = &services_.GetPackageInspector(), path = project_.path, id, ctx = ctx_] {
    auto r = inspector->QuerySceneText(ctx, path, id);
    return loop::Msg(SceneTextLoadedMsg{id, valueOr(r), errorOf(r)});
  };
}

loop::Cmd Model::loadGraphRecordsCmd() const {
  return [inspector = &services_.GetPackageInspector(), path = project_.path, ctx = ctx_] {
    auto r = inspector->QueryGraphRecords(ctx, path);
    return loop::Msg(GraphRecordsLoadedMsg{valueOr(r), errorOf(r)});
  };
}

loop::Cmd Model::loadFountainCmd() const {
  return [inspector = &services_.GetPackageInspector(), path = project_.path, ctx = ctx_] {
    auto r = inspector->QueryFountain(ctx, path);
    return loop::Msg(FountainLoadedMsg{valueOr(r), errorOf(r)});
  };
}

// Unlike the other commands, this one sends the trimmed path. A blank path gives an empty command,
// and no StateDigestMsg follows, so a caller must not wait for one.
loop::Cmd Model::checkStateDigestCmd() const {
  const std::string path(base::TrimWhiteSpace(project_.path));
  if (path.empty()) return loop::Cmd();
  return [inspector = &services_.GetPackageInspector(), path, screen = ctx_] {
    // The deadline is a child of the screen's context: the query ends after 15 seconds, or sooner
    // if the screen is stopped.
    auto [ctx, cancel] = base::WithTimeout(screen, std::chrono::seconds(15));
    auto r = inspector->QueryStateDigest(ctx, path);
    // A digest that took longer than the deadline is reported as its error,
    // whether or not the inspector heeded the context.
    base::Error err = ctx.Done() ? ctx.Err() : errorOf(r);
    // Must come after ctx.Done() was read above. Cancelled any earlier, the context would be done
    // each time and a good digest would be reported as an error.
    cancel();
    // An error drops the digest even if the query succeeded: an answer after 16 seconds is sent as
    // an empty string with the context's error.
    return loop::Msg(StateDigestMsg{err ? std::string() : valueOr(r), err});
  };
}

// Gives one tick after two seconds. Polling goes on only as long as the tick's handler asks for
// the next one.
loop::Cmd Model::sceneStatePollCmd() {
  return loop::Tick(std::chrono::seconds(2), [](auto) { return loop::Msg(SceneStatePollTickMsg{}); });
}

// The flags are set at once, before either load has started, so the next frame can show them. The
// caller has to run the returned command; if it were dropped, both flags would stay set with no
// answer on the way.
loop::Cmd Model::graphLoadCmds() {
  data_.graph_summary.loading = true;
  data_.graph_records.loading = true;
  return loop::Batch({loadGraphSummaryCmd(), loadGraphRecordsCmd()});
}

// Sets the flag and builds the load together, so that one is not done without the other. The
// previous status stays in place until the answer arrives.
loop::Cmd Model::refreshPipelineStatusCmd() {
  pipeline_.status_loading = true;
  return loadPackageStatusCmd();
}

// Drops the old value and error before loading, so that a stale summary is not shown meanwhile.
// graphLoadCmds, by contrast, only raises its flags.
loop::Cmd Model::reloadSummaryCmd() {
  data_.summary.loading = true;
  data_.summary.err = base::Error();
  data_.summary.value.reset();
  return loadSummaryCmd();
}

}  // namespace tui::project
