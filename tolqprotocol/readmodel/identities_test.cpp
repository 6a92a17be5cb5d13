/*
 * Checks how registry claims and profile data become the names and scene figures of characters,
 * locations and objects. The first tests call foldRegistryEntries and unionNames directly with
 * small literal inputs. The rest run ReadModel on a package on disk: a case alters a fresh fixture
 * Story, its files are written to a temporary directory, and the case's check inspects the
 * resulting Model. Only s.files reaches the disk, so a case that edits s.index or s.composition
 * has to call s.Store() before it returns.
 */
#include "tolqprotocol/readmodel/identities.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/context.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/entity/object_names.h"
#include "tolqprotocol/entity/object_registry.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/readmodel/readmodel_testing.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/names.h"

namespace tolq {
namespace {

using readmodeltest::Encode;
using readmodeltest::ID;
using readmodeltest::Story;

const std::string kA = "character_A";
const std::string kB = "character_B";

struct FoldCase {
  std::string name;
  std::vector<registryEntry> entries;
  std::string primary;  // of kA; "-" for none
  std::string script;   // of kA; "-" for none
  std::vector<std::string> aliases;
};

// Looks the id up without inserting it. The "-" keeps a missing entry apart from one that holds an
// empty name, which operator[] would blur.
std::string Or(const std::map<std::string, std::string, std::less<>>& m, const std::string& id) {
  auto it = m.find(id);
  return it == m.end() ? "-" : it->second;
}

// Several cases list the larger key first, so a fold that simply took entries in input order would
// fail. In "two parsed", "zed" comes before "ann", yet ANN is both name and script, and the
// aliases follow key order too. The script name comes from parsed entries alone: an authored "Zed"
// takes the primary name but leaves ANN as the script.
TEST(FoldRegistryEntriesTest, PrecedenceIsAuthoredThenParsedThenObservedOrIntroduced) {
  const std::vector<FoldCase> cases = {
      {"authored after parsed",
       {{"ann", kA, "ANN", "parsed"}, {"zed", kA, "Zed", "authored"}},
       "Zed",
       "ANN",
       {"ANN", "Zed"}},
      {"authored before parsed",
       {{"zed", kA, "ZED", "parsed"}, {"ann", kA, "Ann", "authored"}},
       "Ann",
       "ZED",
       {"Ann", "ZED"}},
      {"two parsed: the smaller key is name and script",
       {{"zed", kA, "ZED", "parsed"}, {"ann", kA, "ANN", "parsed"}},
       "ANN",
       "ANN",
       {"ANN", "ZED"}},
      {"two authored: the smaller key",
       {{"zed", kA, "Zed", "authored"}, {"bo", kA, "Bo", "authored"}},
       "Bo",
       "-",
       {"Bo", "Zed"}},
      {"observed only", {{"ann", kA, "Ann", "observed"}}, "Ann", "-", {"Ann"}},
      {"observed and introduced: the smaller key",
       {{"zed", kA, "Zed", "observed"}, {"kit", kA, "Kit", "introduced"}},
       "Kit",
       "-",
       {"Kit", "Zed"}},
      {"parsed over introduced",
       {{"ann", kA, "Ann", "introduced"}, {"bo", kA, "BO", "parsed"}},
       "BO",
       "BO",
       {"Ann", "BO"}},
      {"described only joins the aliases", {{"ann", kA, "Ann", "described"}}, "-", "-", {"Ann"}},
      {"described never wins",
       {{"ann", kA, "Ann", "described"}, {"zed", kA, "Zed", "observed"}},
       "Zed",
       "-",
       {"Ann", "Zed"}},
      {"aliases fold by normalised form, first met stays",
       {{"ann", kA, "ANN", "parsed"}, {"ann (v.o.)", kA, "Ann (V.O.)", "observed"}, {"b", kB, "B", "parsed"}},
       "ANN",
       "ANN",
       {"ANN"}},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    foldedNames f = foldRegistryEntries(c.entries, characterNameRules());
    EXPECT_EQ(Or(f.primary, kA), c.primary);
    EXPECT_EQ(Or(f.script, kA), c.script);
    // In the last case "Ann (V.O.)" normalises to the same form as "ANN", met first under the
    // smaller key, so one alias remains. The entry of kB must not show up here.
    EXPECT_EQ(f.aliases[kA], c.aliases);
  }
}

TEST(FoldRegistryEntriesTest, ObjectClaimsUnderOneKeyFoldByObjectID) {
  // Claims as decoded, out of id order: equal registries fold alike.
  foldedNames f = foldRegistryEntries({{"lamp", "object_B", "Lamp", "observed"},
                                       {"lamp", "object_A", "LAMP", "authored"},
                                       {"lamp", "object_A", "The Lamp", "observed"}},
                                      objectNameRules());
  // The authored claim wins over the observed one of the same object, although "lamp" is the key
  // of both.
  EXPECT_EQ(f.primary["object_A"], "LAMP");
  // Under the object rules "The Lamp" folds to the same form as "LAMP", so it adds no second
  // alias.
  EXPECT_EQ(f.aliases["object_A"], (std::vector<std::string>{"LAMP"}));
  EXPECT_EQ(f.primary["object_B"], "Lamp");
  // No claim here is parsed, so no object gets a script name.
  EXPECT_TRUE(f.script.empty());
}

TEST(UnionNamesTest, AddsTrimmedNewFormsOnly) {
  // "  john " folds to the existing JOHN, and the empty string and the lone no-break space trim to
  // nothing. "Jack (V.O.)" is new and is kept as spelled; "jack" then folds to it and is dropped.
  // "Johnny B" differs from "Johnny" and is added.
  EXPECT_EQ(
      unionNames({"JOHN", "Johnny"}, {"  john ", "", " \u00a0", "Jack (V.O.)", "jack", "Johnny B"}, NormalizeName),
      (std::vector<std::string>{"JOHN", "Johnny", "Jack (V.O.)", "Johnny B"}));
  // Existing names stay as they are, even when two of them fold alike.
  EXPECT_EQ(unionNames({"Ann", "ANN"}, {"ann"}, NormalizeName), (std::vector<std::string>{"Ann", "ANN"}));
  // Additions are compared with earlier additions as well as with the existing names. The article,
  // the case and the punctuation do not count under the object rules, so the first spelling stands
  // for all three.
  EXPECT_EQ(unionNames({}, {"The Knife", "knife!", "KNIFE"}, NormalizeObjectName),
            (std::vector<std::string>{"The Knife"}));
}

// One identity case: a change to the fixture and what the model shows.
struct IdentityCase {
  std::string name;
  // Runs on the fixture before its files are written.
  std::function<void(Story&)> change;
  std::function<void(const Story&, const Model&)> check;
};

std::vector<IdentityCase> IdentityCases() {
  return {
      {"missing profile keeps the registry names",
       [](Story& s) { s.files.erase(readmodeltest::CharacterProfilePath(s.owen)); },
       [](const Story& s, const Model& m) {
         const ModelCharacter& owen = m.characters[1];
         EXPECT_EQ(owen.name, "The Ferryman");
         EXPECT_EQ(owen.script_name, "OWEN");
         EXPECT_TRUE(owen.authored_aliases.empty() && owen.appearances.empty());
         EXPECT_FALSE(owen.profile.has_value());
         // Speaking scenes survive the loss of the profile because they come from the
         // composition's events.
         EXPECT_EQ(owen.scene_ids, (std::vector<std::string>{s.scene1}));
         // ASSERT rather than EXPECT, since the next lines index the list.
         ASSERT_EQ(m.incomplete.size(), 1u);
         EXPECT_EQ(m.incomplete[0].id, s.owen);
         EXPECT_EQ(m.incomplete[0].reason, "document not found");
       }},
      {"absent registries record nothing",
       [](Story& s) {
         s.files.erase("story/character/registry.json");
         s.files.erase("story/object/registry.json");
         s.files.erase(readmodeltest::ObjectProfilePath(s.lantern));
       },
       [](const Story& s, const Model& m) {
         EXPECT_EQ(m.characters[0].name, "");  // no profile name, no registry
         EXPECT_EQ(m.characters[0].script_name, "");
         // These aliases do not depend on the registry, so they remain when it is gone.
         EXPECT_EQ(m.characters[0].aliases, (std::vector<std::string>{"the widow", "mara"}));
         EXPECT_EQ(m.characters[1].name, "Owen Hale");
         EXPECT_EQ(m.objects[0].name, "");
         EXPECT_TRUE(m.objects[0].aliases.empty());
         // The one entry is for the erased profile of the lantern. The two missing registries add
         // none.
         ASSERT_EQ(m.incomplete.size(), 1u);
         EXPECT_EQ(m.incomplete[0].id, s.lantern);
       }},
      {"unreadable registry records nothing",
       [](Story& s) { s.files["story/location/registry.json"] = "{\"names\": 7}\n"; },
       [](const Story&, const Model& m) {
         EXPECT_EQ(m.locations[0].name, "");
         EXPECT_EQ(m.locations[0].aliases, (std::vector<std::string>{"the pier"}));
         EXPECT_EQ(m.locations[1].name, "Cabin 3");
         // An empty list therefore does not prove that the registries were readable.
         EXPECT_TRUE(m.incomplete.empty());
       }},
      {"object claimed twice under one key",
       [](Story& s) {
         ObjectRegistry reg;
         reg.names["lantern"] = {ObjectNameEntry{s.lantern, "Lantern", "observed"},
                                 ObjectNameEntry{s.lantern, "LANTERN", "authored"}};
         s.files["story/object/registry.json"] = Encode(reg);
       },
       [](const Story&, const Model& m) {
         EXPECT_EQ(m.objects[0].name, "LANTERN");
         // Name and alias are chosen by different rules: the authored LANTERN is the name, while
         // the alias keeps "Lantern", the spelling met first. "The Lamp" is not in the replaced
         // registry and is joined from elsewhere.
         EXPECT_EQ(m.objects[0].aliases, (std::vector<std::string>{"Lantern", "The Lamp"}));
       }},
      {"appearances without speaking scenes",
       [](Story& s) {
         const std::string kit = ID("character_", 3);
         s.index.characters.push_back(kit);
         CharacterProfile p;
         p.id = kit;
         p.name = "Kit";
         // Four appearances but three distinct scenes, because scene 2 occurs twice. Scene 9 is
         // not in the model, and scene 1 is listed after scene 2 so that list order and model
         // order disagree.
         p.appearances = {
             {s.scene2, "observed"}, {ID("scene_", 9), "observed"}, {s.scene1, "described"}, {s.scene2, "authored"}};
         s.files[readmodeltest::CharacterProfilePath(kit)] = Encode(p);
         s.Store();
       },
       [](const Story& s, const Model& m) {
         ASSERT_EQ(m.characters.size(), 3u);
         const ModelCharacter& kit = m.characters[2];
         EXPECT_EQ(kit.name, "Kit");
         EXPECT_TRUE(kit.scene_ids.empty());
         EXPECT_EQ(kit.scene_count, 3);              // distinct appearance scenes, in the model or not
         EXPECT_EQ(kit.first_scene, s.scene1);       // the earliest in model order
         EXPECT_EQ(m.characters[0].scene_count, 2);  // speaking scene 1, appearing in scene 2
         EXPECT_EQ(m.characters[0].first_scene, s.scene1);
       }},
      {"first speaking scene stays first",
       [](Story& s) {
         // Owen speaks only in the second scene but appears in the first.
         Segment& seg1 = s.composition.segments[2];
         // The event is copied to the second scene before pop_back removes it from the first; the
         // other order would copy a different event.
         s.composition.segments[3].events.push_back(seg1.events.back());
         seg1.events.pop_back();
         // This profile has no name, so the name checked below has to come from the registry.
         CharacterProfile p;
         p.id = s.owen;
         p.appearances = {{s.scene1, "observed"}};
         s.files[readmodeltest::CharacterProfilePath(s.owen)] = Encode(p);
         s.Store();
       },
       [](const Story& s, const Model& m) {
         const ModelCharacter& owen = m.characters[1];
         EXPECT_EQ(owen.name, "The Ferryman");
         // A speaking scene takes precedence over an earlier scene of mere appearance.
         EXPECT_EQ(owen.first_scene, s.scene2);
         EXPECT_EQ(owen.scene_ids, (std::vector<std::string>{s.scene2}));
         // One speaking scene plus one other scene of appearance.
         EXPECT_EQ(owen.scene_count, 2);
         EXPECT_EQ(owen.dialogue_lines, 1);
         EXPECT_EQ(owen.words, 1);
       }},
      {"location that no scene names",
       [](Story& s) {
         const std::string attic = ID("location_", 3);
         // Listed in the index only; no scene in the composition is set there.
         s.index.locations.push_back(attic);
         LocationProfile p;
         p.id = attic;
         p.name = "Attic";
         s.files[readmodeltest::LocationProfilePath(attic)] = Encode(p);
         s.Store();
       },
       [](const Story&, const Model& m) {
         ASSERT_EQ(m.locations.size(), 3u);
         const ModelLocation& attic = m.locations[2];
         EXPECT_EQ(attic.name, "Attic");
         // The kind is taken from the first scene, so without a scene it stays empty.
         EXPECT_EQ(attic.kind, "");
         EXPECT_EQ(attic.first_scene, "");
         EXPECT_TRUE(attic.scene_ids.empty());
         EXPECT_EQ(attic.scene_count, 0);
       }},
      {"failed committed read keeps every identity",
       [](Story& s) {
         // The ledger has to exist for this case: with no ledger the committed read is skipped and
         // adds no entry.
         s.files["story/ledger.json"] = "{}\n";
         s.files.erase(readmodeltest::LocationProfilePath(s.cabin));
       },
       [](const Story& s, const Model& m) {
         EXPECT_EQ(m.characters.size(), 2u);
         EXPECT_EQ(m.locations.size(), 2u);
         EXPECT_EQ(m.objects.size(), 1u);
         for (const ModelCharacter& c : m.characters) EXPECT_TRUE(c.mentioned_scene_ids.empty());
         ASSERT_EQ(m.incomplete.size(), 2u);
         // The reference failure comes before the missing profile, so this order is part of what
         // is checked.
         EXPECT_EQ(m.incomplete[0].id, "story/reference");
         EXPECT_EQ(m.incomplete[1].id, s.cabin);
       }},
  };
}

TEST(ReadModelIdentitiesTest, EdgeCases) {
  readmodeltest::BindTypes();
  for (const IdentityCase& c : IdentityCases()) {
    SCOPED_TRACE(c.name);
    // A directory per case, so that files one case erases are not left over from the case before.
    base::ScopedTempDir dir;
    Story s = readmodeltest::MakeStory();
    c.change(s);
    readmodeltest::WriteFiles(dir.path(), s.files);
    base::Result<Model> m = ReadModel(base::Background(), dir.path());
    // A failure here ends the whole test, while an ASSERT inside check returns only from that
    // lambda and the remaining cases still run.
    ASSERT_TRUE(m.ok()) << m.error().message();
    c.check(s, *m);
  }
}

}  // namespace
}  // namespace tolq
