// The adapter's analysis runs and stored-analysis reads (`zarnu-tools bot`).
#include "base/format.h"
#include "zarnu-tui/internal/cli/adapter.h"
#include "zarnu-tui/internal/cli/analysis_parse.h"
#include "zarnu-tui/internal/cli/runner.h"

namespace tui::cli {

namespace {

// The path is checked before the id, so a call with both empty reports the path. A
// default-constructed error means nothing is missing and tests as false, which lets callers write
// `if (base::Error err = missing(...)) return err`. The kind only words the message: "scene" gives
// "scene id is required".
base::Error missing(const std::string& path, const std::string& id, std::string_view kind) {
  if (path.empty()) return base::Error::New("tolq path is required");
  if (id.empty()) return base::Errorf("%s id is required", kind);
  return base::Error();
}

}  // namespace

// Runs one analysis command and reports just success or failure; the output of a successful run is
// dropped. It checks neither path nor id, so callers must do that first. For a scene the arguments
// come out as `bot analyze-scene --json --save --log-format json`, then the flags from
// analysisFlagArgs(), then the path and the id.
base::Error Adapter::analyzeDirect(const base::Context& ctx, const std::string& path, std::string_view command,
                                   const std::string& id) {
  std::vector<std::string> args = {"bot", std::string(command), "--json", "--save", "--log-format", "json"};
  std::vector<std::string> flags = analysisFlagArgs();
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(path);
  // An empty id means a run over the whole path. Pushing it anyway would hand the tool an extra,
  // empty argument.
  if (!id.empty()) args.push_back(id);
  CombinedRun run = runCombined(ctx, cli_path_, command, args);
  // The command name doubles as the label passed to runCombined and runFailure, so no separate
  // operation name is needed here as it is in queryAnalysis.
  if (run.err) return runFailure(command, run);
  return base::Error();
}

// Fetches a stored analysis as raw text and leaves the parsing to the caller. op merely labels the
// run and its failure, while kind is both an argument to the tool and the word in the message for
// an empty id, so it has to be a word the tool accepts.
base::Result<std::string> Adapter::queryAnalysis(const base::Context& ctx, std::string_view op, const std::string& path,
                                                 std::string_view kind, const std::string& id) {
  if (base::Error err = missing(path, id, kind)) return err;
  CombinedRun run = runCombined(ctx, cli_path_, op, {"bot", "query-analysis", path, std::string(kind), id, "--json"});
  if (run.err) return runFailure(op, run);
  // output is a member of a local, which a plain return would copy; the explicit move avoids
  // copying a whole document.
  return std::move(run.output);
}

// The three whole-path runs test the path themselves because missing() would reject the empty id
// they pass on.
base::Error Adapter::AnalyzeAllCharacters(const base::Context& ctx, const std::string& path) {
  if (path.empty()) return base::Error::New("tolq path is required");
  return analyzeDirect(ctx, path, "analyze-all-characters", "");
}

base::Error Adapter::AnalyzeAllLocations(const base::Context& ctx, const std::string& path) {
  if (path.empty()) return base::Error::New("tolq path is required");
  return analyzeDirect(ctx, path, "analyze-all-locations", "");
}

base::Error Adapter::AnalyzeAllScenes(const base::Context& ctx, const std::string& path) {
  if (path.empty()) return base::Error::New("tolq path is required");
  return analyzeDirect(ctx, path, "analyze-all-scenes", "");
}

// The id has to be checked before analyzeDirect, which takes an empty one as "no id" and would
// start analyze-scene without saying which scene.
base::Error Adapter::AnalyzeScene(const base::Context& ctx, const std::string& path, const std::string& scene_id) {
  if (base::Error err = missing(path, scene_id, "scene")) return err;
  return analyzeDirect(ctx, path, "analyze-scene", scene_id);
}

// Success gives an empty optional, since analyzeDirect keeps no output to build a record from. A
// caller must not read the empty value as a failed run; the record itself is read through
// QueryCharacterAnalysis.
base::Result<std::optional<domain::CharacterAnalysis>> Adapter::AnalyzeCharacter(const base::Context& ctx,
                                                                                 const std::string& path,
                                                                                 const std::string& character_id) {
  if (base::Error err = missing(path, character_id, "character")) return err;
  if (base::Error err = analyzeDirect(ctx, path, "analyze-character", character_id)) return err;
  return std::optional<domain::CharacterAnalysis>();
}

// As with AnalyzeCharacter, an ok result holds no record, and QueryLocationAnalysis is the way to
// read one.
base::Result<std::optional<domain::LocationAnalysis>> Adapter::AnalyzeLocation(const base::Context& ctx,
                                                                               const std::string& path,
                                                                               const std::string& location_id) {
  if (base::Error err = missing(path, location_id, "location")) return err;
  if (base::Error err = analyzeDirect(ctx, path, "analyze-location", location_id)) return err;
  return std::optional<domain::LocationAnalysis>();
}

// Argument and run errors come back unchanged from queryAnalysis. Text that was fetched but could
// not be decoded gets a prefix instead, so the message shows which stage failed.
base::Result<domain::SceneAnalysis> Adapter::QuerySceneAnalysis(const base::Context& ctx, const std::string& path,
                                                                const std::string& scene_id) {
  base::Result<std::string> output = queryAnalysis(ctx, "QuerySceneAnalysis", path, "scene", scene_id);
  if (!output.ok()) return output.error();
  base::Result<domain::SceneAnalysis> a = parseSceneAnalysis(*output);
  if (!a.ok()) return base::Errorf("failed to parse scene analysis response: %w", a.error());
  return a;
}

base::Result<domain::CharacterAnalysis> Adapter::QueryCharacterAnalysis(const base::Context& ctx,
                                                                        const std::string& path,
                                                                        const std::string& character_id) {
  base::Result<std::string> output = queryAnalysis(ctx, "QueryCharacterAnalysis", path, "character", character_id);
  if (!output.ok()) return output.error();
  base::Result<domain::CharacterAnalysis> a = parseCharacterAnalysis(*output);
  if (!a.ok()) return base::Errorf("failed to parse character analysis response: %w", a.error());
  return a;
}

// The kind "location" must stay in step with parseLocationAnalysis: the parser leaves fields it
// cannot find empty, so a document of another kind could pass as a sparse record rather than an
// error.
base::Result<domain::LocationAnalysis> Adapter::QueryLocationAnalysis(const base::Context& ctx, const std::string& path,
                                                                      const std::string& location_id) {
  base::Result<std::string> output = queryAnalysis(ctx, "QueryLocationAnalysis", path, "location", location_id);
  if (!output.ok()) return output.error();
  base::Result<domain::LocationAnalysis> a = parseLocationAnalysis(*output);
  if (!a.ok()) return base::Errorf("failed to parse location analysis response: %w", a.error());
  return a;
}

}  // namespace tui::cli
