// Creating and deleting locations and setting their aliases: what lands,
// the name and identifier collisions, and the deletion refusals.
#include "tolqprotocol/edits/locations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decision/location_verdict.h"
#include "tolqprotocol/edits/edits_testing.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {
namespace {

using editstest::TestID;
using ::testing::ElementsAre;

// Builds on a fixture that supplies the package and two placed locations, kitchen_ and garden_.
// The helpers return the result unchecked, so the same calls serve both successes and refusals.
class LocationsTest : public editstest::PlacedScenesTest {
 protected:
  base::Result<LedgerChange> Create(const std::string& id, const std::string& name) {
    return CreateLocation(base::Background(), pkg_.root(), {id, name, pkg_.NextChange("")});
  }
  base::Result<LedgerChange> Delete(const std::string& id) {
    return DeleteLocation(base::Background(), pkg_.root(), {id, pkg_.NextChange("")});
  }
};

TEST_F(LocationsTest, CreateThenDelete) {
  const std::string cellar = TestID("location_", 7);
  // The spaces around the name are deliberate: the profile must hold the trimmed form, and the
  // registry the lower-case key "the cellar".
  base::Result<LedgerChange> c = Create(cellar, " The Cellar ");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_THAT(pkg_.Read<StoryIndex>("").locations, ElementsAre(kitchen_, garden_, cellar));
  EXPECT_EQ(pkg_.Read<LocationProfile>(cellar).name, "The Cellar");
  const LocationNameEntry entry = pkg_.Read<LocationRegistry>("").names.at("the cellar");
  EXPECT_EQ(entry.location_id, cellar);
  EXPECT_EQ(entry.origin, "observed");

  // An authored name of it goes with the deletion, and its profile last.
  ASSERT_FALSE(pkg_.Edit([&](StoryDataDraft* d) {
    base::Result<LocationRegistry> registry = loadLocationRegistry(d);
    if (!registry.ok()) return registry.error();
    // Added to the registry only, not to the profile's alias list, so the deletion must find it by
    // the location's identifier.
    registry->names["basement"] = LocationNameEntry{cellar, "Basement", "authored"};
    return editstest::Stage(d, "", *registry);
  }));
  base::Result<LedgerChange> d = Delete(cellar);
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_THAT(pkg_.Read<StoryIndex>("").locations, ElementsAre(kitchen_, garden_));
  EXPECT_FALSE(pkg_.Has("story/location/" + cellar + "/location.json"));
  const LocationRegistry registry = pkg_.Read<LocationRegistry>("");
  EXPECT_EQ(registry.names.count("the cellar") + registry.names.count("basement"), 0u);
  // The names of the kitchen and the garden remain, which shows that the deletion took no entry of
  // another location.
  EXPECT_EQ(registry.names.size(), 2u);
}

TEST_F(LocationsTest, CreateRefusals) {
  const std::string changed = "tolq: document changed since it was loaded: ";
  const std::string fresh = TestID("location_", 8);
  // A profile name the registry does not hold, and a registry entry that
  // names an identifier no location has yet.
  ASSERT_FALSE(pkg_.Edit([&](StoryDataDraft* d) {
    base::Result<LocationRegistry> registry = loadLocationRegistry(d);
    if (!registry.ok()) return registry.error();
    // Identifier 9 is in the registry but not in the index. Creating a location with it would
    // silently give that location the name "Orchard", hence the "already claimed" refusal below.
    registry->names["orchard"] = LocationNameEntry{TestID("location_", 9), "Orchard", "authored"};
    if (base::Error err = editstest::Stage(d, "", *registry)) return err;
    // The registry still knows this location as "garden", so "The Yard" can be found only by
    // looking at the profiles. The case "the yard (night)" collides with it, so the comparison
    // ignores letter case and the bracketed ending.
    return editstest::Stage(d, garden_, LocationProfile{garden_, "The Yard", {}});
  }));
  struct Case {
    std::string id, name, want;
  };
  const std::vector<Case> cases = {
      {fresh, "KITCHEN", changed + "location display name already resolves to " + kitchen_},
      {fresh, "the yard (night)", changed + "location display name is already used by " + garden_},
      {TestID("location_", 9), "Shed", changed + "proposed location ID is already claimed"},
      {kitchen_, "Shed", changed + "proposed location ID already exists"},
      {"place_01", "Shed", changed + "\"place_01\" is not a location ID"},
      {fresh, "\t",
       "tolq: tolq: document does not conform: \"\\t\" normalises to nothing and could never be looked up"},
  };
  // None of the cases commits, so the identifier in fresh stays unused and can serve several of
  // them.
  for (const Case& c : cases) {
    base::Result<LedgerChange> r = Create(c.id, c.name);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST_F(LocationsTest, DeleteRefusals) {
  const std::string stray = TestID("location_", 5);
  const std::string named = TestID("location_", 6);
  // Create registers the name as "observed", so this location passes the parsed-name check and its
  // deletion gets as far as the scan for references.
  ASSERT_TRUE(Create(named, "Shed").ok());
  ASSERT_FALSE(pkg_.Edit([&](StoryDataDraft* d) {
    return editstest::Stage(d, stray, LocationProfile{stray, "Stray", {}});  // a profile, not indexed
  }));
  ASSERT_FALSE(pkg_.Edit([&](StoryDataDraft* d) {
    // Written straight into the draft's files as plain JSON, which shows that the scan also finds
    // the identifier in a document that has nothing to do with scenes or profiles.
    d->files["graph/notes/shed.json"] = "{\"at\":\"" + named + "\"}\n";
    return base::Error();
  }));
  struct Case {
    std::string id, want;
    // A pointer to the sentinel, so the table can hold a different expected error for each case
    // without copying it.
    const base::Error* sentinel;
  };
  const std::vector<Case> cases = {
      {kitchen_,
       "tolq: document does not conform: " + kitchen_ + " holds the parsed name \"Kitchen\"; the script names it",
       &ErrNotConform()},
      {stray, stray + ": tolq: document not found", &ErrNotFound()},
      {named, "tolq: still referred to: 1 story documents refer to location " + named + ": graph/notes/shed.json",
       &ErrStillReferred()},
  };
  for (const Case& c : cases) {
    base::Result<LedgerChange> r = Delete(c.id);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_TRUE(base::Is(r.error(), *c.sentinel)) << c.want;
  }
}

// The scene documents name the garden: without its parsed name the
// deletion is still refused, listing them.
TEST_F(LocationsTest, DeleteListsReferringSceneDocuments) {
  ASSERT_FALSE(pkg_.Edit([&](StoryDataDraft* d) {
    base::Result<LocationRegistry> registry = loadLocationRegistry(d);
    if (!registry.ok()) return registry.error();
    // With its parsed origin the garden would be refused before the scan starts. Changing the
    // origin lets the test reach the list of referring documents.
    registry->names["garden"].origin = "observed";
    return editstest::Stage(d, "", *registry);
  }));
  base::Result<LedgerChange> r = Delete(garden_);
  ASSERT_FALSE(r.ok());
  // The documents are listed in path order, the appearance before the scene. The index also holds
  // the identifier, yet it is not counted among the two.
  EXPECT_EQ(r.error().message(), "tolq: still referred to: 2 story documents refer to location " + garden_ +
                                     ": story/location/appearance/" + pkg_.story().wall.id + ".json, story/scene/" +
                                     pkg_.story().scene2 + "/scene.json");
}

TEST_F(LocationsTest, AliasesAreSetInOneChangeAndComeWithACreation) {
  auto set = [&](const std::string& id, std::vector<std::string> aliases) {
    return SetLocationAliases(base::Background(), pkg_.root(), {id, std::move(aliases), pkg_.NextChange("")});
  };
  // Counts the committed changes, so the test can show that several alias edits land as one.
  auto changes = [&] { return pkg_.ReadLedger().changes.size(); };
  size_t before = changes();
  // The three names cover three paths: "Cookhouse" is new, "KITCHEN" has the key of the display
  // name and is dropped, and " Scullery " is trimmed before it is stored.
  base::Result<LedgerChange> c = set(kitchen_, {"Cookhouse", "KITCHEN", " Scullery "});
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(changes(), before + 1);
  EXPECT_THAT(pkg_.Read<LocationProfile>(kitchen_).authored_aliases, ElementsAre("Cookhouse", "Scullery"));
  EXPECT_EQ(pkg_.Read<LocationRegistry>("").names.at("scullery").origin, "authored");
  EXPECT_EQ(pkg_.Read<LocationRegistry>("").names.at("kitchen").origin, "parsed");

  // The key "garden" belongs to another location, so the whole call is refused, even though
  // dropping the two current aliases would have been possible on its own.
  base::Result<LedgerChange> taken = set(kitchen_, {"Garden"});
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().message(), "tolq: document changed since it was loaded: \"Garden\" already names " + garden_);

  before = changes();
  // "scullery" matches the listed "Scullery", which keeps its spelling, and "Cookhouse" is no
  // longer wanted, so it leaves both the profile and the registry. That is one change.
  ASSERT_TRUE(set(kitchen_, {"scullery"}).ok());
  EXPECT_EQ(changes(), before + 1);
  EXPECT_THAT(pkg_.Read<LocationProfile>(kitchen_).authored_aliases, ElementsAre("Scullery"));
  EXPECT_EQ(pkg_.Read<LocationRegistry>("").names.count("cookhouse"), 0u);
  base::Result<LedgerChange> same = set(kitchen_, {"Scullery"});
  ASSERT_TRUE(same.ok());
  // The wanted list equals the present one, so the step returns false and the call succeeds with
  // an empty change, whose sequence number is 0.
  EXPECT_EQ(same->seq, 0);
  // A location that is not in the index is refused even when the wanted list is empty and there
  // would be nothing to change.
  EXPECT_FALSE(set(TestID("location_", 5), {}).ok());

  const std::string cellar = TestID("location_", 7);
  before = changes();
  // The alias is registered by the same step as the location itself, so the count rises by one and
  // not by two.
  ASSERT_TRUE(CreateLocation(base::Background(), pkg_.root(), {cellar, "Cellar", pkg_.NextChange(""), {"Vault"}}).ok());
  EXPECT_EQ(changes(), before + 1);
  EXPECT_THAT(pkg_.Read<LocationProfile>(cellar).authored_aliases, ElementsAre("Vault"));
  EXPECT_EQ(pkg_.Read<LocationRegistry>("").names.at("vault").location_id, cellar);
}

}  // namespace
}  // namespace tolq
