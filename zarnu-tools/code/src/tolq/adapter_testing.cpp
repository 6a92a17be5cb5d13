/*
 * Extends the in-memory story of readmodeltest with awkward names, aliases and events, then writes
 * it as a package into the fixture's temporary folder. The constructor makes its changes to the
 * file map, the composition and the index first, then calls Store and writes the map to disk once.
 * Later changes to story.files alone do not reach the disk; tests change the package through
 * Write.
 */
#include "zarnu-tools/code/src/tolq/adapter_testing.h"

#include <gtest/gtest.h>

#include "base/fileio.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/screenplay_view.h"
#include "zarnu-tools/code/src/common/errors.h"

namespace tools::tolqpkg::tolqtest {

using readmodeltest::Encode;

int64_t CodeOf(const base::Error& err) {
  const common::ZarnuError* z = base::As<common::ZarnuError>(err);
  return z ? z->code : -1;
}

std::string Message(const base::Error& err) {
  const common::ZarnuError* z = base::As<common::ZarnuError>(err);
  return z ? z->message : "";
}

tolq::Ledger ReadLedger(const std::string& root) {
  tolq::Ledger ledger;
  base::Result<std::string> bytes = base::ReadFile(root + "/story/ledger.json");
  // A function that returns a value cannot use the ASSERT macros, so a failure is recorded and the
  // caller still gets a ledger, a default one if the file was unreadable.
  EXPECT_TRUE(bytes.ok()) << root;
  if (bytes.ok()) {
    EXPECT_FALSE(jsonx::Unmarshal(*bytes, &ledger));
  }
  return ledger;
}

Fixture::Fixture() {
  readmodeltest::BindTypes();
  story = readmodeltest::MakeStory();
  // An alias of the public member, so the edits below are visible to tests through story.
  readmodeltest::Story& s = story;
  blank_action = readmodeltest::ID("action_", 9);
  nell = readmodeltest::ID("character_", 3);

  tolq::Event d1;
  d1.id = s.dialogue1;
  d1.text = "It's late.\n\n";
  d1.character_id = s.mara;
  s.files[readmodeltest::EventPath(s.dialogue1)] = Encode(d1);
  tolq::Event blank;
  blank.id = blank_action;
  blank.text = "   \n";
  s.files[readmodeltest::EventPath(blank_action)] = Encode(blank);
  // Index 2 of the third segment, which must already hold at least two events; those from that
  // index on move up by one. The blank action is entered in three places: its own file, this
  // composition and the index.
  s.composition.segments[2].events.insert(s.composition.segments[2].events.begin() + 2,
                                          tolq::PlacedEvent{blank_action, 3400, 100});
  s.index.events.push_back(blank_action);

  tolq::CharacterProfile mara;
  mara.id = s.mara;
  // Full upper-casing turns ß into SS, so this name becomes MARA STRASSE, one letter longer.
  mara.name = "mara straße";
  mara.short_name = "Mara";
  // Awkward on purpose: "  mara  " equals the short name once trimmed and case-folded, "THE
  // Widow" differs from the first alias only in case and spacing, and the last is blank.
  mara.authored_aliases = {"the widow", "  mara  ", "THE  Widow", " "};
  // The second scene is listed twice, with different second values.
  mara.appearances = {tolq::SceneAppearance{s.scene1, "parser"}, tolq::SceneAppearance{s.scene2, "observed"},
                      tolq::SceneAppearance{s.scene2, "described"}};
  s.files[readmodeltest::CharacterProfilePath(s.mara)] = Encode(mara);
  tolq::CharacterProfile doc_only;
  doc_only.id = "character_somebody_else";  // the folder's name wins
  doc_only.name = "Nell";
  doc_only.attention_tier_override = "principal";
  s.files[readmodeltest::CharacterProfilePath(nell)] = Encode(doc_only);
  // The same document again, in a folder whose name is no character id.
  s.files["story/character/not-an-id/character.json"] = Encode(doc_only);

  tolq::Story sp;
  sp.id = s.story;
  sp.title = "";
  // Makes both lists present but empty, instead of absent.
  sp.scenes.emplace();
  sp.locations.emplace();
  tolq::Character m;
  m.name = "MARA";
  // Repeats a profile alias in other casing, repeats its own "Mara Lee" in lower case and ends
  // with an empty entry.
  m.aliases = {"The Widow", "Mara Lee", "mara lee", ""};
  m.dialogue_lines = 2;
  m.words = 5;
  m.percentage = 83.3;
  tolq::Character o;
  o.name = "OWEN";
  o.dialogue_lines = 5;
  o.words = 10;
  o.is_main = false;
  tolq::Character g;
  g.name = "GHOST";
  g.words = 200;
  sp.characters = std::vector<tolq::Character>{m, o, g};
  s.files["story/screenplay.json"] = Encode(sp);
  s.Store();
  readmodeltest::WriteFiles(root(), s.files);
}

std::string Fixture::Path(std::string_view rel) const { return root() + "/" + std::string(rel); }

void Fixture::Write(std::string_view rel, std::string_view bytes) const {
  readmodeltest::WriteFiles(root(), {{std::string(rel), std::string(bytes)}});
}

// An existing empty file also gives "", so the result alone does not tell it from a missing one.
std::string Fixture::Read(std::string_view rel) const {
  base::Result<std::string> r = base::ReadFile(Path(rel));
  return r.ok() ? *r : "";
}

}  // namespace tools::tolqpkg::tolqtest
