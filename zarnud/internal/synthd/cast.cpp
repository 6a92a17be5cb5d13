/*
 * Turns one scene of a story package into the lines a read will voice, plus a list of what it
 * leaves out. PackageStory loads the raw material, and the Read functions wrap any SceneStory so
 * that its failures become refusals. Their results feed CastSceneLines, which gives every line a
 * voice profile id or refuses the scene. RequireLockedVoices then takes finished lines and checks
 * the voices behind them. No state is kept between calls, so a caller passes each result on to the
 * next step.
 */
#include "zarnud/internal/synthd/cast.h"

#include <algorithm>

#include "base/format.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/codec.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/log.h"
#include "zarnud/internal/tolqdata/documents.h"

namespace zarnud::synthd {

namespace {

// Element and character stay empty when the refusal concerns the whole scene or project and not
// one element.
base::Error refuse(const std::string& step, const std::string& reason, std::string message, std::string element = "",
                   std::string character = "") {
  Rejection r;
  r.step = step;
  r.reason = reason;
  r.message = std::move(message);
  r.element = std::move(element);
  r.character = std::move(character);
  return Reject(std::move(r));
}

// "[{element kind text} ...]".
std::string skippedText(const std::vector<SkippedSceneElement>& skipped) {
  std::string out = "[";
  for (size_t i = 0; i < skipped.size(); ++i) {
    if (i > 0) out += ' ';
    out += "{" + skipped[i].element + " " + skipped[i].kind + " " + skipped[i].text + "}";
  }
  return out + "]";
}

}  // namespace

const jsonx::RecordDesc& TableReadLine::JsonFields() {
  // Built on the first call and never destroyed, so the returned reference stays valid for the
  // life of the process, static destruction included.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("element", &TableReadLine::element),
      jsonx::Field("kind", &TableReadLine::kind),
      jsonx::Field("characterId", &TableReadLine::character_id, jsonx::kOmitZero),
      jsonx::Field("voiceProfileId", &TableReadLine::voice_profile_id),
      jsonx::Field("text", &TableReadLine::text),
  });
  return *d;
}

const jsonx::RecordDesc& SkippedSceneElement::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("element", &SkippedSceneElement::element),
      jsonx::Field("kind", &SkippedSceneElement::kind),
      jsonx::Field("text", &SkippedSceneElement::text),
  });
  return *d;
}

std::string EventKindOf(const std::string& id) {
  for (const char* prefix : {"action_", "dialogue_", "transition_", "lyric_", "synopsis_"}) {
    if (tolq::ValidateEntityID(id, prefix)) {
      std::string kind = prefix;
      // Drops the trailing underscore, so the prefix "action_" gives the kind "action".
      kind.pop_back();
      return kind;
    }
  }
  return "";
}

base::Result<std::map<std::string, std::string>> PackageStory::CastVoices(const base::Context& ctx,
                                                                          const std::string& project) {
  base::Result<std::vector<tolqdata::Casting>> castings = tolqdata::Castings(ctx, project);
  if (!castings.ok()) return castings.error();
  std::map<std::string, std::string> cast;
  // If a character has several castings, the last one wins. An empty voice id is kept here, and
  // DialogueLineFor refuses it only if that character speaks.
  for (const tolqdata::Casting& c : *castings) cast[c.character_id] = c.casting.voice_profile_id;
  return cast;
}

base::Result<std::string> PackageStory::NarratorVoice(const base::Context& ctx, const std::string& project) {
  base::Result<tolq::Info> info = tolqdata::Info(ctx, project);
  if (!info.ok()) return info.error();
  return info->narrator_voice_profile_id;
}

// The position in the scene's event list becomes the order, and the slugline is copied onto each
// element because CastSceneLines receives no scene record. An unknown scene and a scene without
// events both give an empty list, which ReadSceneElements turns into SCENE_NOT_FOUND.
base::Result<std::vector<SceneElement>> PackageStory::SceneElements(const base::Context& ctx,
                                                                    const std::string& project,
                                                                    const std::string& scene_id) {
  base::Result<tolq::Model> model = tolq::ReadModel(ctx, project);
  if (!model.ok()) return model.error();
  std::vector<SceneElement> out;
  for (const tolq::ModelScene& scene : model->scenes) {
    if (scene.id != scene_id) continue;
    for (size_t i = 0; i < scene.events.size(); ++i) {
      const tolq::ModelEvent& e = scene.events[i];
      out.push_back(
          SceneElement{e.id, e.kind, static_cast<int64_t>(i), e.text, e.character_id, e.parenthetical, scene.slugline});
    }
    break;
  }
  return out;
}

// The cause goes to the log only; the refusal names just what could not be read.
base::Error StoryReadFailed(const std::string& what, const base::Error& cause) {
  if (cause) {
    Logf("synth: story read failed (%s): %v", what, cause);
  } else {
    Logf("synth: story read failed (%s)", what);
  }
  return refuse("read_story", "STORY_READ_FAILED", "could not read " + what);
}

base::Result<std::vector<SceneElement>> ReadSceneElements(const base::Context& ctx, SceneStory& story,
                                                          const std::string& project, const std::string& scene_id) {
  base::Result<std::vector<SceneElement>> elements = story.SceneElements(ctx, project, scene_id);
  if (!elements.ok()) return StoryReadFailed("elements of " + scene_id);
  if (elements->empty()) {
    return refuse("read_story", "SCENE_NOT_FOUND", base::Sprintf("scene %s has no elements in %s", scene_id, project));
  }
  // A story source need not return its elements in order, and the lines are later voiced in this
  // sequence. The stable sort leaves elements with equal order as the source gave them.
  std::stable_sort(elements->begin(), elements->end(),
                   [](const SceneElement& a, const SceneElement& b) { return a.order < b.order; });
  return elements;
}

base::Result<std::map<std::string, std::string>> ReadCastVoices(const base::Context& ctx, SceneStory& story,
                                                                const std::string& project) {
  base::Result<std::map<std::string, std::string>> cast = story.CastVoices(ctx, project);
  if (!cast.ok()) return StoryReadFailed("castings");
  return cast;
}

base::Result<std::string> ReadNarratorVoice(const base::Context& ctx, SceneStory& story, const std::string& project) {
  base::Result<std::string> narrator = story.NarratorVoice(ctx, project);
  if (!narrator.ok()) return StoryReadFailed("project info");
  return narrator;
}

base::Result<TableReadLine> DialogueLineFor(const std::map<std::string, std::string>& cast, const SceneElement& e) {
  if (e.character_id.empty()) {
    return refuse("assemble", "UNATTRIBUTED_DIALOGUE",
                  base::Sprintf("element %s: dialogue has no speaking character", e.id), e.id);
  }
  auto it = cast.find(e.character_id);
  // A character missing from the cast and one cast with an empty voice id are refused alike, so a
  // returned line always has a voice.
  if (it == cast.end() || it->second.empty()) {
    return refuse("assemble", "UNCAST_CHARACTER",
                  base::Sprintf("element %s: character %s has no cast voice", e.id, e.character_id), e.id,
                  e.character_id);
  }
  return TableReadLine{e.id, e.kind, e.character_id, it->second, e.text};
}

// Walks the elements in the order given and stops at the first one that cannot be voiced, so a
// refusal names the earliest problem and no partial result is returned.
base::Result<CastScene> CastSceneLines(const std::string& scene_id, const std::vector<SceneElement>& elements,
                                       const std::map<std::string, std::string>& cast, const std::string& narrator) {
  CastScene out;
  if (!elements.empty() && !elements[0].scene_slugline.empty()) {
    out.skipped.push_back({scene_id, "slugline", elements[0].scene_slugline});
  }
  for (const SceneElement& e : elements) {
    if (e.kind == "action") {
      // Checked only when an action element turns up, so a scene of pure dialogue passes without a
      // narrator voice.
      if (narrator.empty()) {
        return refuse("assemble", "NO_NARRATOR_VOICE",
                      base::Sprintf("element %s: the scene has action and the project has no narrator voice", e.id),
                      e.id);
      }
      out.lines.push_back(TableReadLine{e.id, "action", "", narrator, e.text});
    } else if (e.kind == "dialogue") {
      base::Result<TableReadLine> line = DialogueLineFor(cast, e);
      if (!line.ok()) return line.error();
      out.lines.push_back(std::move(*line));
      // The parenthetical is recorded right after its line and is not part of the voiced text.
      if (!e.parenthetical.empty()) out.skipped.push_back({e.id, "parenthetical", e.parenthetical});
    } else {
      out.skipped.push_back({e.id, e.kind, e.text});
    }
  }
  // Tests the lines and not the elements, because a scene may hold only skipped kinds. A scene s1
  // with slugline "INT. BAR" and one transition t1 "CUT TO:" is refused with "skipped [{s1
  // slugline INT. BAR} {t1 transition CUT TO:}]".
  if (out.lines.empty()) {
    return refuse(
        "assemble", "INVALID_INPUT",
        base::Sprintf("scene %s has no dialogue or action to read; skipped %s", scene_id, skippedText(out.skipped)));
  }
  return out;
}

base::Error RequireLockedVoices(const base::Context& ctx, VoiceResolver& resolver,
                                const std::vector<TableReadLine>& lines) {
  constexpr int64_t kNoLock = -1;
  // Maps each voice profile id to its index in unlocked, or to kNoLock. Indexes are used because
  // unlocked grows during the loop, which could invalidate pointers into it. If A needs no lock
  // and B and C do, lines voiced A, B, A, C give A -1, B 0 and C 1.
  std::map<std::string, int64_t> seen;
  std::vector<api::UnlockedVoice> unlocked;
  for (const TableReadLine& line : lines) {
    auto it = seen.find(line.voice_profile_id);
    if (it == seen.end()) {
      int64_t place = kNoLock;
      base::Result<voice::Profile> profile = ReadVoiceProfile(ctx, resolver, line.voice_profile_id);
      // A profile that cannot be read or yields no selection keeps kNoLock, so this check passes
      // over it without refusing.
      if (profile.ok()) {
        base::Result<VoiceSelection> selection = VoiceFromProfile(line.voice_profile_id, *profile);
        if (selection.ok() && NeedsLock(selection->kind)) {
          place = static_cast<int64_t>(unlocked.size());
          unlocked.push_back(api::UnlockedVoice{line.voice_profile_id, profile->name, {}, false});
        }
      }
      it = seen.emplace(line.voice_profile_id, place).first;
    }
    if (it->second == kNoLock) continue;
    api::UnlockedVoice& v = unlocked[it->second];
    // One voice can serve both narrator and characters, and its single entry then collects both
    // uses. Characters are listed once each, in order of first appearance.
    if (line.kind == "action") {
      v.Narrator = true;
    } else if (std::find(v.CharacterIDs.begin(), v.CharacterIDs.end(), line.character_id) == v.CharacterIDs.end()) {
      v.CharacterIDs.push_back(line.character_id);
    }
  }
  if (unlocked.empty()) return {};
  Rejection r;
  r.step = "assemble";
  r.reason = "VOICE_NOT_LOCKED";
  // The message is built before unlocked is moved into the rejection, since the moved-from list
  // could no longer supply it.
  r.message = api::VoiceNotLockedMessage(unlocked);
  r.voices = std::move(unlocked);
  return Reject(std::move(r));
}

}  // namespace zarnud::synthd
