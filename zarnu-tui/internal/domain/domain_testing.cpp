/*
 * Implements the recording backend that tests put in place of a real one. Every operation goes
 * through call(), which notes the operation's name under the mutex and looks up the error a test
 * has set for it. Operations with a result pass that error to answer(), which turns it into a
 * failed result or hands back the prepared value. Arguments such as paths and ids are neither
 * checked nor recorded, so a test can assert which operations ran and in what order, but not on
 * what.
 */
#include "zarnu-tui/internal/domain/domain_testing.h"

namespace tui::domain {

namespace {

// err as a failed result, or value.
template <class T>
base::Result<T> answer(const base::Error& err, T value) {
  // The error wins over the value, so a failing query never hands out the prepared record. Both
  // arguments are evaluated before this test, which is why the call is recorded either way.
  if (err) return err;
  return value;
}

}  // namespace

// op must be spelled exactly as the method passes it to call(), for example "QueryScenes"; another
// spelling is stored but never matches. A second Fail for the same op replaces the first error,
// and an empty error makes the operation succeed again.
void RecordingBackend::Fail(const std::string& op, base::Error err) {
  std::lock_guard<std::mutex> hold(mu_);
  failures_[op] = std::move(err);
}

// Returns a copy taken under the lock, so a test can go through it while other threads still add
// calls.
std::vector<std::string> RecordingBackend::Calls() const {
  std::lock_guard<std::mutex> hold(mu_);
  return calls_;
}

// The one place where operations meet the shared state. It takes the mutex itself and the mutex is
// not recursive, so a caller must not hold mu_.
base::Error RecordingBackend::call(const std::string& op) {
  std::lock_guard<std::mutex> hold(mu_);
  // Recorded before the lookup, so a failing operation appears in Calls() as well.
  calls_.push_back(op);
  auto it = failures_.find(op);
  // The entry stays in the map, so the error repeats on every later call and is not used up by the
  // first.
  return it == failures_.end() ? base::Error() : it->second;
}

base::Error RecordingBackend::AnalyzeAllCharacters(const base::Context&, const std::string&) {
  return call("AnalyzeAllCharacters");
}
base::Error RecordingBackend::AnalyzeAllLocations(const base::Context&, const std::string&) {
  return call("AnalyzeAllLocations");
}
base::Error RecordingBackend::AnalyzeAllScenes(const base::Context&, const std::string&) {
  return call("AnalyzeAllScenes");
}
base::Result<std::optional<CharacterAnalysis>> RecordingBackend::AnalyzeCharacter(const base::Context&,
                                                                                  const std::string&,
                                                                                  const std::string&) {
  // The empty optional is spelled with its full type because answer() deduces its result type from
  // it; std::nullopt would deduce a different one. Success without a record matches what the
  // interface promises.
  return answer(call("AnalyzeCharacter"), std::optional<CharacterAnalysis>());
}
base::Result<std::optional<LocationAnalysis>> RecordingBackend::AnalyzeLocation(const base::Context&,
                                                                                const std::string&,
                                                                                const std::string&) {
  return answer(call("AnalyzeLocation"), std::optional<LocationAnalysis>());
}
base::Error RecordingBackend::AnalyzeScene(const base::Context&, const std::string&, const std::string&) {
  return call("AnalyzeScene");
}
// The signature has no room for an error, so one set for this operation is dropped and the path
// comes back regardless.
std::string RecordingBackend::GetCLIPath() {
  (void)call("GetCLIPath");
  return "/fake/zarnu-tools";
}
base::Error RecordingBackend::IngestGraph(const base::Context&, const std::string&) { return call("IngestGraph"); }
// The line callback is never invoked: an import through this backend ends at once and streams no
// output.
base::Error RecordingBackend::ParseScreenplay(const base::Context&, const std::string&, const std::string&,
                                              const LineCallback&) {
  return call("ParseScreenplay");
}
base::Result<CharacterAnalysis> RecordingBackend::QueryCharacterAnalysis(const base::Context&, const std::string&,
                                                                         const std::string&) {
  // Passes a copy of the public field as it stands at the call, so a test fills the field before
  // the code under test asks. The location and scene queries below work the same way.
  return answer(call("QueryCharacterAnalysis"), character_analysis);
}
base::Result<std::vector<CharacterSummary>> RecordingBackend::QueryCharacters(const base::Context&,
                                                                              const std::string&) {
  return answer(call("QueryCharacters"), std::vector<CharacterSummary>());
}
base::Result<GraphSummary> RecordingBackend::QueryGraphSummary(const base::Context&, const std::string&) {
  return answer(call("QueryGraphSummary"), GraphSummary());
}
base::Result<LocationAnalysis> RecordingBackend::QueryLocationAnalysis(const base::Context&, const std::string&,
                                                                       const std::string&) {
  return answer(call("QueryLocationAnalysis"), location_analysis);
}
base::Result<std::vector<LocationSummary>> RecordingBackend::QueryLocations(const base::Context&, const std::string&) {
  return answer(call("QueryLocations"), std::vector<LocationSummary>());
}
base::Result<ProjectSummary> RecordingBackend::QueryProjectSummary(const base::Context&, const std::string&) {
  return answer(call("QueryProjectSummary"), ProjectSummary());
}
base::Result<SceneAnalysis> RecordingBackend::QuerySceneAnalysis(const base::Context&, const std::string&,
                                                                 const std::string&) {
  return answer(call("QuerySceneAnalysis"), scene_analysis);
}
base::Result<SceneSummary> RecordingBackend::QuerySceneByID(const base::Context&, const std::string&,
                                                            const std::string&) {
  // Every id, even an unknown one, gets a default row with an empty id and zero counts; a failed
  // lookup has to be set up with Fail.
  return answer(call("QuerySceneByID"), SceneSummary());
}
base::Result<std::vector<std::string>> RecordingBackend::QuerySceneIDsByCharacterID(const base::Context&,
                                                                                    const std::string&,
                                                                                    const std::string&) {
  return answer(call("QuerySceneIDsByCharacterID"), std::vector<std::string>());
}
base::Result<std::vector<std::string>> RecordingBackend::QuerySceneIDsByLocationID(const base::Context&,
                                                                                   const std::string&,
                                                                                   const std::string&) {
  return answer(call("QuerySceneIDsByLocationID"), std::vector<std::string>());
}
base::Result<std::vector<SceneSummary>> RecordingBackend::QueryScenes(const base::Context&, const std::string&) {
  return answer(call("QueryScenes"), std::vector<SceneSummary>());
}
base::Result<std::vector<SceneSummary>> RecordingBackend::QueryScenesByCharacter(const base::Context&,
                                                                                 const std::string&,
                                                                                 const std::string&) {
  return answer(call("QueryScenesByCharacter"), std::vector<SceneSummary>());
}
base::Result<std::vector<SceneSummary>> RecordingBackend::QueryScenesByLocation(const base::Context&,
                                                                                const std::string&,
                                                                                const std::string&) {
  return answer(call("QueryScenesByLocation"), std::vector<SceneSummary>());
}
// Nothing can be returned here, so an error set for this operation has no effect and the two
// values are stored all the same.
void RecordingBackend::SetAnalysisOptions(const std::string& p, const std::string& m) {
  (void)call("SetAnalysisOptions");
  // Taken only after call() has released the mutex; locking it before that call would deadlock.
  std::lock_guard<std::mutex> hold(mu_);
  provider = p;
  model = m;
}

}  // namespace tui::domain
