// Fuzz target: any reply goes through the reply decoding and the record
// building of one fixed scene without a crash; a contract failure always
// names at least one breach, and no record ever leaves the build that
// fails its own grounding check.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/sha256.h"
#include "zarnu-tools/code/src/bot/stage1/claimrecords.h"
#include "zarnu-tools/code/src/bot/stage1/failure.h"
#include "zarnu-tools/code/src/bot/stage1/storydata.h"

namespace {

using namespace tools::bot::stage1;

constexpr char kScene[] = "scene_01ARZ3NDEKTSV4RRFFQ69G5FAV";
// Eight lines, and the fixture's line numbers count into them, so a line added or removed here
// must be followed there. The asterisks, the multi-byte quotes and the possessive next to the
// plain name give grounding something to get past.
constexpr char kText[] =
    "INT. PIER - NIGHT\n"
    "\n"
    "Ann holds her *red* phone. The \xE2\x80\x9Cold\xE2\x80\x9D lamp\n"
    "flickers by the pier.\n"
    "\n"
    "ANN\n"
    "(quietly)\n"
    "Bob's phone is dead, Bob.\n";

struct fixture {
  tolq::SceneSourceMap map;
  tolq::Story story;
  std::vector<claimEvent> events;
  claimIdentities identities;
};

// Builds the fixture on the first call and hands the same object to every later input. It is const
// and not deleted, so inputs cannot affect each other through it.
const fixture& scene() {
  static const fixture* f = [] {
    auto* out = new fixture;
    out->map.schema_version = "tolq.scene-source.v1";
    out->map.source_hash = base::DigestText(kText);
    tolq::SceneSourceEntry e;
    e.scene_id = kScene;
    e.heading_line = 1;
    e.end_line = 8;
    e.heading_text = "INT. PIER - NIGHT";
    e.content_ranges = {{1, 8}};
    out->map.scenes = std::vector<tolq::SceneSourceEntry>{e};
    out->story.id = "story_01ARZ3NDEKTSV4RRFFQ69G5FAV";
    out->story.title = "Pier";
    tolq::Scene s;
    s.slugline = "INT. PIER - NIGHT";
    s.text = kText;
    out->story.scenes = std::vector<tolq::Scene>{s};
    out->story.characters = std::vector<tolq::Character>{};
    out->story.locations = std::vector<tolq::Location>{};
    claimEvent action;
    action.id = "action_01ARZ3NDEKTSV4RRFFQ69G5FAV";
    action.kind = "action_";
    action.lines.first_line = 3;
    action.lines.last_line = 4;
    claimEvent talk;
    talk.id = "dialogue_01ARZ3NDEKTSV4RRFFQ69G5FAV";
    talk.kind = "dialogue_";
    talk.speaker = "character_01ARZ3NDEKTSV4RRFFQ69G5FAV";
    talk.lines.cue_line = 6;
    talk.lines.first_line = 7;
    talk.lines.last_line = 8;
    talk.lines.parenthetical_lines = {7};
    out->events = {action, talk};
    // Stops at once if the fixed scene is itself invalid, so that a broken fixture is not taken
    // for a finding about the input.
    if (base::Error err = out->map.ValidateAgainst(kText, &out->story)) {
      std::fprintf(stderr, "fixed scene does not validate: %s\n", err.message().c_str());
      std::abort();
    }
    return out;
  }();
  return *f;
}

}  // namespace

// A broken rule is reported by abort, which the fuzzer records as a crash together with the input.
// An ordinary rejection of the reply returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  const fixture& f = scene();
  base::Result<SceneStoryData> decoded = DecodeSceneStoryData(reply);
  if (!decoded.ok()) {
    const StageOneFailure* failure = AsStageOneFailure(decoded.error());
    // Each decoding error must be a StageOneFailure; a plain error counts as a finding.
    if (failure == nullptr) std::abort();
    if (failure->code == "contract_violation") {
      if (!failure->contract) std::abort();
      const auto& c = *failure->contract;
      if (c.missing_fields.empty() && c.unexpected_fields.empty() && c.wrong_types.empty() &&
          c.invalid_values.empty()) {
        std::abort();
      }
    } else if (failure->contract) {
      // Contract details belong to contract violations alone, so any other code that carries them
      // is a finding.
      std::abort();
    }
    return 0;
  }
  base::Result<PendingSceneClaims> claims =
      buildPendingSceneClaims(kScene, kText, f.map, f.story, f.events, f.identities, *decoded);
  // Other build errors are accepted outcomes. The match is on message text, so a new wording of
  // that message must be carried over here or the check goes silent.
  if (!claims.ok() && claims.error().message().find("validate scene claim source evidence") != std::string::npos) {
    std::fprintf(stderr, "%s\n", claims.error().message().c_str());
    std::abort();
  }
  return 0;
}
