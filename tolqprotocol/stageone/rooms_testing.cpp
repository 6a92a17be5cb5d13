/*
 * Builds a committed package of uniform one-action scenes for tests, with a fixed number of
 * appearance claims spread over them. The text is generated first, because its digest and line
 * numbers go into the source map, events, claims and attempts. The documents gather in one map of
 * files, which a single initial import commits at the end.
 */
#include "tolqprotocol/stageone/rooms_testing.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/format.h"
#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/info.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/screenplay_view.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/first_import.h"

namespace stageonetest {
namespace {

using tolq::storetest::TestID;
using namespace tolq;

// Must begin with "Anna", because the claims below are copies of an appearance located at the
// start of the action line.
constexpr char kAction[] = "Anna opens the old cellar door.";

// Ends the process, since the constructor has no way to return the error and a half-built package
// would mislead the tests.
[[noreturn]] void Fail(const base::Error& err) {
  std::fprintf(stderr, "rooms package: %s\n", err.message().c_str());
  std::abort();
}

}  // namespace

// The first `unattempted` scenes get claims but no result document; the rest get one attempt each.
// n must not be 0, since claims are dealt out by i % n.
RoomsPackage::RoomsPackage(int n, int unattempted) {
  entitytest::BindTypes();
  std::map<std::string, std::string> files;
  std::string text;
  // Each room takes four lines: heading, blank, action, blank. The line arithmetic below depends
  // on this shape.
  for (int k = 0; k < n; ++k) text += base::Sprintf("INT. ROOM %d - DAY\n\n%s\n\n", k, kAction);
  const std::string hash = SourceDigest(text);
  files["text.fountain"] = text;
  const std::string story = TestID("story_", 1), composition = TestID("composition_", 1);
  SceneSourceMap map;
  map.schema_version = std::string(kSceneSourceSchema);
  map.source_hash = hash;
  // Sets an empty list so that push_back through the optional has a value to work on.
  map.scenes = std::vector<SceneSourceEntry>{};
  StoryIndex index;
  index.story_id = story;
  index.compositions = {composition};
  Story view;
  view.id = story;
  view.title = "Rooms";
  view.scenes = std::vector<Scene>{};
  view.characters = std::vector<Character>{};
  view.locations = std::vector<Location>{};
  Composition comp;
  comp.id = composition;
  comp.story_id = story;
  comp.name = "Reading order";
  std::vector<std::string> actions;
  for (int k = 0; k < n; ++k) {
    const int64_t line = 4 * k + 1;
    const std::string scene = TestID("scene_", static_cast<uint64_t>(k + 1));
    const std::string action = TestID("action_", static_cast<uint64_t>(k + 1));
    const std::string heading = base::Sprintf("INT. ROOM %d - DAY", k);
    scenes.push_back(scene);
    actions.push_back(action);
    // The scene's range covers three lines, but its two spans leave out the blank one between
    // heading and action.
    map.scenes->push_back({scene, line, line + 2, heading, {{line, line}, {line + 2, line + 2}}});
    index.scenes.push_back(scene);
    index.events.push_back(action);
    Scene s;
    s.index = k;
    s.slugline = heading;
    s.text = heading + "\n\n" + kAction;
    view.scenes->push_back(s);
    SceneDocument doc;
    doc.id = scene;
    doc.slugline = heading;
    files["story/scene/" + scene + "/scene.json"] = claimstest::Encode(doc);
    Event e;
    e.id = action;
    e.text = kAction;
    e.source_lines = EventSourceLines{hash, line + 2, line + 2, 0, {}};
    files["story/event/" + action + "/event.json"] = claimstest::Encode(e);
    comp.segments.push_back(Segment{scene, "", {{action, 0, 0}}});
  }
  files["story/scene-source.json"] = claimstest::Encode(map);
  files["story/story.json"] = claimstest::Encode(index);
  files["story/screenplay.json"] = claimstest::Encode(view);
  files["story/composition/" + composition + ".json"] = claimstest::Encode(comp);
  Info info;
  info.id = story;
  info.title = "Rooms";
  info.created_at = info.updated_at = "2026-01-01T00:00:00Z";
  files["info.json"] = claimstest::Encode(info);
  files["story/character/registry.json"] = claimstest::Encode(CharacterRegistry{});

  const EntityAppearance anna = claimstest::MakeTwoScene().anna;
  std::vector<std::vector<std::string>> per_scene(static_cast<size_t>(n));
  // Deals claims out in turn: with n = 3, claims 0, 3 and 6 go to the first scene. Scenes
  // therefore differ by at most one claim.
  for (int i = 0; i < kRoomClaims; ++i) {
    const int k = i % n;
    EntityAppearance a = anna;  // "Anna" at the start of the scene's action line
    a.id = TestID("appear_", static_cast<uint64_t>(1000 + i));
    a.scene_id = scenes[static_cast<size_t>(k)];
    a.event_id = actions[static_cast<size_t>(k)];
    a.source_hash = hash;
    // The same action line as line + 2 above: 4 * 2 + 3 = 11 for k = 2.
    a.line_number = 4 * k + 3;
    files["story/entity/appearance/" + a.id + ".json"] = claimstest::Encode(a);
    per_scene[static_cast<size_t>(k)].push_back(a.id);
  }
  for (int k = unattempted; k < n; ++k) {
    StageOneSceneResult result;
    result.schema_version = std::string(kStageOneSceneResultVersion);
    result.scene_id = scenes[static_cast<size_t>(k)];
    StageOneSceneAttempt attempt =
        entitytest::EmptyAttempt(TestID("attempt_", static_cast<uint64_t>(k + 1)), hash, "2026-01-04T00:00:00Z");
    // Lists the scene's claims in full, as a commit would demand of an attempt.
    attempt.entity_appearance_ids = per_scene[static_cast<size_t>(k)];
    result.attempts.push_back(attempt);
    files["story/stage1/scene/" + result.scene_id + ".json"] = claimstest::Encode(result);
  }
  // The files go in as one change, so the package starts with a single import in its ledger.
  base::Result<LedgerChange> first =
      commitInitialStoryData(base::Background(), dir.path(), files, {}, drafttest::Change(1, "import"));
  if (!first.ok()) Fail(first.error());
}

}  // namespace stageonetest
