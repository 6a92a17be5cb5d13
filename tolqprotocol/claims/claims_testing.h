// A small two-scene story for the tests of claims and drafts: the Fountain
// text, its scene source map, the story index, the screenplay view, two
// scene documents, three events with source lines (an action and a dialogue
// with a parenthetical in the first scene, a wrapped action in the second),
// one composition placing them, and one pending claim of each record kind.
//
//   claimstest::TwoScene s = claimstest::MakeTwoScene();
//   EXPECT_FALSE(tolq::validateGroundedFiles(s.files, s.anna.grounding()));
#ifndef TOLQPROTOCOL_CLAIMS_CLAIMS_TESTING_H_
#define TOLQPROTOCOL_CLAIMS_CLAIMS_TESTING_H_

#include <string>

#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace claimstest {

// Line 1 "INT. KITCHEN - NIGHT" (CRLF), 3 an action, 5-7 BOB's cue, his
// parenthetical and his line, 9 "EXT. GARDEN - DAY", 11-12 an action that
// wraps (line 11 ends in a tab, line 12 starts with one).
extern const char kFountain[];

struct TwoScene {
  tolq::StoryFileMap files;  // the story files, claims included
  std::string story_id, scene1, scene2, action1, dialogue1, action2, composition, bob;
  tolq::EntityAppearance anna;    // "Anna" on line 3, in action1
  tolq::LocationAppearance wall;  // "garden wall" on line 11 going on to "and the gate." on 12
  tolq::Reference she;            // "She" on line 7, in dialogue1, spoken by bob
};

TwoScene MakeTwoScene();

// The document as the store writes it: two-space indented JSON and a newline.
template <class T>
std::string Encode(const T& doc) {
  return *jsonx::MarshalIndent(doc, "  ") + "\n";
}

// Puts each claim of s back into s.files (after a test changed it).
void StoreClaims(TwoScene& s);

}  // namespace claimstest

#endif  // TOLQPROTOCOL_CLAIMS_CLAIMS_TESTING_H_
