/*
 * Builds the part of a scene prompt that recalls earlier scenes, from the stage-one snapshot and
 * the analyses stored in the package. buildPriorScenes drives the rest: it gets a selection in
 * story order, then reads, renders and fingerprints one document per selected scene, and for the
 * closing scene finally derives the threads from those same documents. Selection works with
 * indexes from 0; adding 1 gives the scene number used in records and messages. The first analysis
 * that is absent or cannot be read ends the build with an error, so a caller never gets a partial
 * block.
 */
#include "zarnu-tools/code/src/bot/analyzers/earlierscenes.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "base/strings.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/tolq/analysis.h"

namespace tools::bot::analyzers {
namespace {

using errors::kCodeGeneral;
using errors::NewBotError;
using errors::NewBotErrorWithCause;

// The recorded fingerprint of a stored document's "_provenance".
struct envelopeFingerprint {
  struct provenance {
    std::string fingerprint;
    static const jsonx::RecordDesc& JsonFields() {
      // Built on the first call and never freed, so the returned reference stays valid until the
      // program ends.
      static const auto* d = new jsonx::RecordDesc({jsonx::Field("fingerprint", &provenance::fingerprint)});
      return *d;
    }
  };
  provenance prov;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("_provenance", &envelopeFingerprint::prov)});
    return *d;
  }
};

// A document that does not parse yields an empty fingerprint rather than an error, so the caller
// can add one entry per document without a failure path.
std::string recordedFingerprint(std::string_view document) {
  envelopeFingerprint e;
  if (jsonx::Unmarshal(document, &e)) return "";
  return e.prov.fingerprint;
}

}  // namespace

// Collects scenes in a map keyed by index, which merges several reasons for the same scene into
// one entry and gives the ascending order for free.
std::vector<SelectedScene> SelectEarlierScenes(const stage1::SceneStage1Snapshot& snapshot, int64_t index) {
  // Without this return, index 0 would select scene -1 as its predecessor.
  if (index <= 0) return {};
  std::map<int64_t, SelectedScene> selected;
  // Creates the entry on first use and returns the same one afterwards. The id stays empty if the
  // snapshot has no model or the index lies past its scenes.
  auto select = [&](int64_t at) -> SelectedScene& {
    SelectedScene& s = selected[at];
    s.index = at;
    if (snapshot.model && at < static_cast<int64_t>(snapshot.model->scenes.size())) {
      s.id = snapshot.model->scenes[static_cast<size_t>(at)].id;
    }
    return s;
  };
  // The predecessor is chosen even when it shares no character or place with this scene.
  select(index - 1).previous = true;
  for (const stage1::Stage1Identity& identity : snapshot.Identities(index)) {
    std::vector<int64_t> candidates;
    // A character counts whether present or named, both in this scene and in the earlier ones. A
    // place counts only where it is present, so a place merely talked about pulls in no scene.
    if (identity.kind == "character" && identity.In(index)) {
      candidates = identity.present;
      candidates.insert(candidates.end(), identity.named.begin(), identity.named.end());
    } else if (identity.kind == "place" && identity.PresentIn(index)) {
      candidates = identity.present;
    } else {
      continue;
    }
    // Takes the largest candidate below index, so the lists need no order. With index 3 and
    // candidates 0, 3 and 4, only 0 qualifies; -1 means the identity has no earlier scene and
    // selects nothing.
    int64_t best = -1;
    for (int64_t c : candidates) {
      if (c < index && c > best) best = c;
    }
    if (best < 0) continue;
    select(best).last_seen.push_back(identity.name);
  }
  std::vector<SelectedScene> out;
  for (auto& [at, s] : selected) out.push_back(std::move(s));
  return out;
}

// Runs the normal selection first for its notes, then walks every index below this one and fills
// the gaps with scenes that carry no note.
std::vector<SelectedScene> EveryEarlierScene(const stage1::SceneStage1Snapshot& snapshot, int64_t index) {
  std::vector<SelectedScene> out;
  if (index < 0) return out;
  std::map<int64_t, SelectedScene> chosen;
  for (SelectedScene& s : SelectEarlierScenes(snapshot, index)) chosen[s.index] = std::move(s);
  for (int64_t at = 0; at < index; ++at) {
    if (auto it = chosen.find(at); it != chosen.end()) {
      out.push_back(it->second);
      continue;
    }
    SelectedScene s;
    s.index = at;
    if (snapshot.model && at < static_cast<int64_t>(snapshot.model->scenes.size())) {
      s.id = snapshot.model->scenes[static_cast<size_t>(at)].id;
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Gives an empty string when neither reason applies, which RenderSceneRecord takes as a sign to
// leave out the brackets after the title.
std::string Note(const SelectedScene& scene) {
  std::vector<std::string> parts;
  if (scene.previous) parts.push_back("the scene before this one");
  if (!scene.last_seen.empty()) parts.push_back("last seen: " + base::Join(scene.last_seen, ", "));
  return base::Join(parts, "; ");
}

// Parses the document before writing anything, so a failure returns no text. Parts without content
// are left out, except the heading and the role and tone line, which appear even with empty
// values.
base::Result<std::string> RenderSceneRecord(int64_t number, std::string_view artifact, const std::string& note,
                                            const std::vector<std::string>& places,
                                            const std::vector<std::string>& present,
                                            const std::vector<std::string>& named) {
  base::Result<sceneRecordFields> f = readSceneRecord(number, artifact);
  if (!f.ok()) return f.error();
  std::string out = base::Sprintf("Scene %d: %s", number, f->title);
  if (!note.empty()) out += base::Sprintf(" (%s)", note);
  out += "\n";
  std::vector<std::string> cast;
  if (!places.empty()) cast.push_back("At " + base::Join(places, ", ") + ".");
  if (!present.empty()) cast.push_back("Present: " + base::Join(present, ", ") + ".");
  if (!named.empty()) cast.push_back("Named: " + base::Join(named, ", ") + ".");
  if (!cast.empty()) out += base::Join(cast, " ") + "\n";
  out += base::Sprintf("Role: %s. Tone: %s.\n", f->narrative.story_role, f->narrative.emotional_tone);
  if (!f->summary.empty()) out += f->summary + "\n";
  if (!f->narrative.plot_beats.empty()) {
    out += "What happened:\n";
    for (size_t i = 0; i < f->narrative.plot_beats.size(); ++i) {
      out += base::Sprintf("%d. %s\n", i + 1, f->narrative.plot_beats[i]);
    }
  }
  for (const recordSpeaker& s : f->speaking_characters) {
    // goalText lowers a leading "To ", so the goal "To leave town" reads "wanted to leave town".
    out += base::Sprintf("Who spoke: %s wanted %s; %s.\n", s.name, goalText(s.goal), s.emotional_state);
  }
  for (const recordInteraction& i : f->character_interactions) {
    out += base::Sprintf("Between characters: %s to %s, %s: %s\n", i.from, i.to, i.interaction_type, i.description);
  }
  for (const recordArcMoment& m : f->arc_moments) {
    out += base::Sprintf("Changes: %s, %s: %s (%s)\n", m.character, m.arc_type, m.description, m.emotional_shift);
  }
  if (!f->narrative.themes.empty()) out += "Themes: " + base::Join(f->narrative.themes, ", ") + "\n";
  return out;
}

// The selection follows stage1->scene_index; scene_number serves only the message about an
// analysis that is not there yet.
base::Result<priorScenes> buildPriorScenes(const base::Context& ctx, const std::string& root,
                                           const SceneStage1Context* stage1, int64_t scene_number, bool is_last) {
  if (stage1 == nullptr || !stage1->snapshot) {
    return NewBotError(kCodeGeneral,
                       "a later scene reads its earlier scenes from the package's Stage 1 story data, and there is "
                       "none");
  }
  const stage1::SceneStage1Snapshot& snapshot = *stage1->snapshot;
  priorScenes out;
  out.selected = is_last ? EveryEarlierScene(snapshot, stage1->scene_index)
                         : SelectEarlierScenes(snapshot, stage1->scene_index);
  std::vector<std::string> records;
  std::vector<earlierRecord> earlier;
  for (const SelectedScene& s : out.selected) {
    const int64_t number = s.index + 1;
    // Two outcomes are kept apart: a failed read is reported with its cause, while an empty
    // optional means the earlier scene has not been analysed and must be before this one.
    base::Result<std::optional<std::string>> doc = tolqpkg::ReadAnalysis(ctx, root, "scene", s.id);
    if (!doc.ok()) {
      return NewBotErrorWithCause(kCodeGeneral, base::Sprintf("failed to read scene %d's analysis", number),
                                  doc.error());
    }
    if (!doc->has_value()) {
      return NewBotError(kCodeGeneral, base::Sprintf("scene %d cannot be analysed yet: scene %d, which it reads, "
                                                     "has no analysis",
                                                     scene_number, number));
    }
    const std::string& artifact = **doc;
    stage1::SceneCastLists cast = snapshot.SceneCast(s.index);
    base::Result<std::string> record = RenderSceneRecord(number, artifact, Note(s), cast.places,
                                                         cast.present_characters, cast.named_characters);
    if (!record.ok()) {
      return NewBotErrorWithCause(kCodeGeneral, "failed to render an earlier scene's record", record.error());
    }
    records.push_back(std::move(*record));
    // Pushed once per selected scene in the same loop, so fingerprints[i] belongs to selected[i].
    out.fingerprints.push_back(recordedFingerprint(artifact));
    // Stores its own copy of the text, since doc ends with this pass and closureThreads reads the
    // documents after the loop.
    earlier.push_back({number, artifact});
  }
  out.block = base::Join(records, "\n");
  if (is_last) {
    // The closing selection holds every earlier scene, so the threads are drawn from the whole
    // story before it. For other scenes the list stays empty.
    base::Result<std::vector<std::shared_ptr<const PromptThread>>> threads = closureThreads(earlier);
    if (!threads.ok()) {
      return NewBotErrorWithCause(kCodeGeneral, "failed to build the threads to close", threads.error());
    }
    out.threads = std::move(*threads);
  }
  return out;
}

}  // namespace tools::bot::analyzers
