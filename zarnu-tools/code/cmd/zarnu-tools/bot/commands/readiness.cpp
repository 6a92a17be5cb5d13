/*
 * Works out whether a package's first pass is complete and turns the gaps into a refusal. Scene
 * states are evaluated first and reduced to counts, then missing character and location analyses
 * are added to the same Readiness value. That value feeds two texts, a one-sentence message and a
 * longer explanation with the command to run, and both travel inside a NotReadyError payload. The
 * payload is later rendered as a JSON event or a ux::Refusal. The gate for single analyses looks
 * at scenes only; checkFirstPass looks at entities too.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/readiness.h"

#include "base/format.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneinputs.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/tolq/analysis.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::botcmd::commands {

namespace {

namespace errors = tools::bot::errors;

// "1 <one>" or "<n> <many>".
std::string counted(int64_t n, const char* one, const char* many) {
  return n == 1 ? std::string("1 ") + one : base::Sprintf("%d %s", n, many);
}

std::string joinWith(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

}  // namespace

bool Readiness::Ready() const {
  return ScenesUnanalyzed == 0 && ScenesStale == 0 && CharactersMissing == 0 && LocationsMissing == 0;
}

// The nouns stay plural even for a count of one ("1 scenes are stale"), and the tests compare
// these exact texts. notReadyMessage has the wording that agrees with the number.
std::vector<std::string> Readiness::Problems() const {
  std::vector<std::string> out;
  if (ScenesUnanalyzed > 0) out.push_back(base::Sprintf("%d scenes have no analysis", ScenesUnanalyzed));
  if (ScenesStale > 0) out.push_back(base::Sprintf("%d scenes are stale", ScenesStale));
  if (CharactersMissing > 0) out.push_back(base::Sprintf("%d characters have no analysis", CharactersMissing));
  if (LocationsMissing > 0) out.push_back(base::Sprintf("%d locations have no analysis", LocationsMissing));
  return out;
}

stalenessSceneRow sceneRowOf(const tools::bot::SceneState& state) {
  stalenessSceneRow row;
  row.scene_id = state.scene_id;
  row.index = state.index;
  row.slugline = state.slugline;
  row.analyzed = state.analyzed;
  row.stale = state.Stale();
  row.reasons = state.reasons;
  row.details = state.details;
  return row;
}

// The descriptor is built on the first call and never freed, so it stays valid during shutdown.
// The order of the fields is the order of the JSON keys.
const jsonx::RecordDesc& RefusalEvent::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("type", &RefusalEvent::Type, jsonx::kOmitEmpty),
      jsonx::Field("code", &RefusalEvent::Code),
      jsonx::Field("message", &RefusalEvent::Message),
      jsonx::Field("scenes", &RefusalEvent::Scenes),
      jsonx::Field("characters_missing", &RefusalEvent::CharactersMissing),
      jsonx::Field("locations_missing", &RefusalEvent::LocationsMissing),
  });
  return *d;
}

// Code keeps its default "not_ready" and Type stays empty, which leaves "type" out of the JSON.
RefusalEvent NotReadyError::Verdict() const {
  RefusalEvent e;
  e.Message = Message;
  for (const tools::bot::SceneState& s : readiness.Scenes) e.Scenes.push_back(sceneRowOf(s));
  e.CharactersMissing = readiness.CharactersMissing;
  e.LocationsMissing = readiness.LocationsMissing;
  return e;
}

RefusalEvent NotReadyError::Event() const {
  RefusalEvent e = Verdict();
  e.Type = "refusal";
  return e;
}

ux::Refusal NotReadyError::Refusal() const {
  RefusalEvent e = Event();
  ux::NotReady nr;
  // Only the scene list is moved out of e; its code and message are still read below.
  nr.scenes = std::move(e.Scenes);
  nr.characters_missing = e.CharactersMissing;
  nr.locations_missing = e.LocationsMissing;
  return ux::Refusal{e.Code, e.Message, std::move(nr)};
}

std::string joinAnd(const std::vector<std::string>& items) {
  if (items.empty()) return "";
  if (items.size() == 1) return items[0];
  std::vector<std::string> head(items.begin(), items.end() - 1);
  return joinWith(head, ", ") + " and " + items.back();
}

// Stale scenes come first, then everything never analysed in one clause. With 1 stale and 4
// unanalysed scenes the result ends "1 scene changed since it was analysed and 4 have not been
// analysed." Needs at least one count above zero, or nothing follows the colon.
std::string notReadyMessage(const std::string& subject, const std::string& verb, const Readiness& r) {
  const int64_t u = r.ScenesUnanalyzed, t = r.ScenesStale, c = r.CharactersMissing, l = r.LocationsMissing;
  std::vector<std::string> clauses;
  if (t > 0) {
    clauses.push_back(t == 1 ? "1 scene changed since it was analysed"
                             : base::Sprintf("%d scenes changed since they were analysed", t));
  }
  std::vector<std::string> missing;
  // The noun is dropped only when the stale clause has just named scenes and no character or place
  // follows. With 2 stale, 1 unanalysed and 1 character missing it stays: "1 scene and 1
  // character".
  if (u > 0) missing.push_back(t > 0 && c == 0 && l == 0 ? base::Sprintf("%d", u) : counted(u, "scene", "scenes"));
  if (c > 0) missing.push_back(counted(c, "character", "characters"));
  if (l > 0) missing.push_back(counted(l, "place", "places"));
  if (!missing.empty()) {
    // "has" needs a single item with a count of one; "1 scene and 1 character" takes "have".
    const char* verb_form = missing.size() == 1 && u + c + l == 1 ? "has" : "have";
    clauses.push_back(joinAnd(missing) + " " + verb_form + " not been analysed");
  }
  return base::Sprintf("%s can't be %s yet: %s.", subject, verb, joinAnd(clauses));
}

base::Error notReadyError(const Readiness& r, const std::string& package_path, const std::string& explanation,
                          const std::string& subject, const std::string& verb) {
  NotReadyError nr;
  nr.readiness = r;
  nr.Message = notReadyMessage(subject, verb, r);
  const std::string text = base::Sprintf(
      "upstream analysis is not ready: %s\n\n  %s\n\n  Run:  zarnu-tools bot analyze-all-scenes --refresh-stale "
      "%s\n  Or:   --allow-incomplete to proceed anyway",
      joinWith(r.Problems(), ", "), explanation, package_path);
  nr.wrapped = errors::NewBotError(errors::kCodeGeneral, text);
  // Copied out before nr is moved: arguments are evaluated in no fixed order, so reading
  // nr.wrapped inside the call could find it already moved from.
  const base::Error cause = nr.wrapped;
  return base::Error::WithPayload(text, std::move(nr), {cause});
}

const NotReadyError* AsNotReadyError(const base::Error& err) { return base::As<NotReadyError>(err); }

Readiness scenesReadiness(const std::vector<tools::bot::SceneState>& states) {
  Readiness r;
  for (const tools::bot::SceneState& s : states) {
    // Tested before staleness, so a scene adds to just one of the two counts and appears once in
    // Scenes.
    if (!s.analyzed) {
      ++r.ScenesUnanalyzed;
    } else if (s.Stale()) {
      ++r.ScenesStale;
    } else {
      continue;
    }
    r.Scenes.push_back(s);
  }
  return r;
}

base::Result<Readiness> checkScenes(const std::string& package_path,
                                    const tools::bot::ScenePromptResolverFunc& resolver) {
  base::Result<std::vector<tools::bot::SceneInput>> inputs = tools::bot::analyzers::SceneInputs(package_path);
  if (!inputs.ok()) return base::Errorf("readiness: %w", inputs.error());
  return scenesReadiness(tools::bot::EvaluateStaleness(package_path, *inputs, resolver).scenes);
}

base::Result<Readiness> checkFirstPass(const base::Context& ctx, const std::string& package_path,
                                       const tools::bot::ScenePromptResolverFunc& resolver,
                                       const tools::bot::AnalysisStore& store) {
  base::Result<Readiness> scenes = checkScenes(package_path, resolver);
  if (!scenes.ok()) return scenes.error();
  return withEntityPresence(ctx, package_path, store, std::move(*scenes));
}

// Adds to the counts already in r instead of resetting them, so the scene results of checkScenes
// survive.
base::Result<Readiness> withEntityPresence(const base::Context& ctx, const std::string& package_path,
                                           const tools::bot::AnalysisStore& store, Readiness r) {
  base::Result<tools::tolqpkg::Model> model = tools::tolqpkg::ReadModel(package_path);
  if (!model.ok()) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to read the TOLQ package", model.error());
  }
  for (const tools::tolqpkg::ModelCharacter& c : model->characters) {
    // Any failed load counts as missing, including a document that exists but can't be parsed.
    if (!tools::tolqpkg::GetAnalysis(ctx, store.root, "character", c.id).ok()) ++r.CharactersMissing;
  }
  for (const tolq::ModelLocation& l : model->locations) {
    if (!tools::tolqpkg::GetAnalysis(ctx, store.root, "location", l.id).ok()) ++r.LocationsMissing;
  }
  return r;
}

tools::bot::ScenePromptResolverFunc scenePromptResolverOver(
    const std::shared_ptr<tools::bot::PromptRegistry>& registry) {
  if (!registry) return {};
  return tools::bot::analyzers::ScenePromptResolver(base::Background(), registry);
}

base::Error requireScenesReady(RunDeps& run, const std::string& kind, const std::string& subject,
                               const std::string& verb) {
  // Decided before the package is read, so the override costs no check and works whatever state
  // the scenes are in.
  if (run.AllowIncomplete) {
    if (run.Logger) {
      run.Logger->Warn(base::Sprintf(
          "Proceeding with %s analysis without complete scene analysis (--allow-incomplete); observed characters "
          "minted by scene analysis will be missing",
          kind));
    }
    return {};
  }
  base::Result<Readiness> r = checkScenes(run.ScreenplayPath, scenePromptResolverOver(run.PromptRegistry));
  // A check that fails lets the command go on, so an unreadable package isn't reported as a
  // refusal here.
  if (!r.ok() || r->Ready()) return {};
  const std::string explanation =
      kind +
      " analysis depends on scene analysis: scene runs mint observed\n  characters into screenplay.json, so analysing "
      "now would miss part of the cast.";
  return notReadyError(*r, run.ScreenplayPath, explanation, subject, verb);
}

}  // namespace tools::botcmd::commands
