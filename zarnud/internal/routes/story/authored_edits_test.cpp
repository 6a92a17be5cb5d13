/*
 * Drives the three authored endpoints through a TestServer over one imported package. A loop
 * creates and then deletes an entity of each kind, and single requests after it cover the
 * refusals. The package lives through the whole test, so later steps build on earlier ones: the
 * character must be bound before its deletion can be refused.
 */
#include "zarnud/internal/routes/story/authored_edits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tolqprotocol/edits/edits_testing.h"
#include "tolqprotocol/entity/object_registry.h"
#include "tolqprotocol/story/json_value.h"
#include "tolqprotocol/story/name_registry.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using tolq::JsonValue;

TEST(AuthoredEditsTest, CreateAndDeleteEachKind) {
  tolqdatatest::BindTypes();
  editstest::Package pkg;
  ASSERT_TRUE(pkg.import().ok()) << pkg.import().error().message();
  TestServer srv({{"/api/dashboard/characters/authored", CharacterAuthoredHandler()},
                  {"/api/dashboard/objects/authored", ObjectAuthoredHandler()},
                  {"/api/dashboard/locations/authored", LocationAuthoredHandler()}});
  // Marshalled, so the path already has its quotes and escapes; the bodies below splice it in
  // without adding quotes.
  const std::string root = jsonx::Marshal(pkg.root()).value();
  struct Kind {
    // extra goes in just before the closing brace, so a value that isn't empty has to begin with a
    // comma.
    std::string route, key, extra;
  };
  for (const Kind& k : std::vector<Kind>{{"characters", "characterId", ""},
                                         {"objects", "objectId", R"(,"identityKind":"individual")"},
                                         {"locations", "locationId", ""}}) {
    const std::string path = "/api/dashboard/" + k.route + "/authored";
    server::Reply created =
        srv.Do("POST", path, R"({"projectPath":)" + root + R"(,"name":"Lighthouse Keeper")" + k.extra + "}");
    ASSERT_EQ(created.status, 200) << k.route << ": " << created.body;
    JsonValue c = ParseJSON(created.body);
    const std::string id = c.object[k.key].string;
    // Dropping the route's last letter gives the prefix: "characters" becomes "character", so the
    // id must start with "character_".
    EXPECT_THAT(id, StartsWith(k.route.substr(0, k.route.size() - 1) + "_")) << k.route;
    EXPECT_EQ(c.object["change"].object["actor"].string, personActor());
    if (k.route == "characters") {
      // The registry is keyed by the normalized name, hence the lower-case lookup of a name sent
      // in mixed case.
      EXPECT_EQ(pkg.Read<tolq::CharacterRegistry>("").names.at("lighthouse keeper").origin, "observed");
    }
    if (k.route != "objects") {  // several objects may share a name
      server::Reply again =
          srv.Do("POST", path, R"({"projectPath":)" + root + R"(,"name":"Lighthouse Keeper")" + k.extra + "}");
      EXPECT_EQ(again.status, 409) << k.route << ": the name is taken";
    }

    server::Reply deleted =
        srv.Do("DELETE", path, R"({"projectPath":)" + root + R"(,")" + k.key + R"(":")" + id + "\"}");
    ASSERT_EQ(deleted.status, 200) << k.route << ": " << deleted.body;
    JsonValue d = ParseJSON(deleted.body);
    EXPECT_EQ(d.object.size(), 1u) << "a deletion answers only its change";
    EXPECT_THAT(srv.Do("GET", path).body, HasSubstr("use POST or DELETE"));
  }
  server::Reply crowd = srv.Do("POST", "/api/dashboard/objects/authored",
                               R"({"projectPath":)" + root + R"(,"name":"Gulls","identityKind":"crowd"})");
  // The library refuses this identity kind, and its refusal arrives as 422.
  EXPECT_EQ(crowd.status, 422) << crowd.body;

  // An authored character bound in a scene appears there, and the script
  // names BOB: neither may go.
  auto remove = [&](const std::string& id) {
    return srv.Do("DELETE", "/api/dashboard/characters/authored",
                  R"({"projectPath":)" + root + R"(,"characterId":")" + id + "\"}");
  };
  server::Reply ann =
      srv.Do("POST", "/api/dashboard/characters/authored", R"({"projectPath":)" + root + R"(,"name":"Ann"})");
  const std::string ann_id = ParseJSON(ann.body).object["characterId"].string;
  const std::string mention = editstest::AddPendingAppearance(pkg, 8, 15, 30, "ANN");
  // The bind has to be accepted, shown by a sequence above 0, or the 409 below would have no
  // appearance to rest on.
  ASSERT_GT(editstest::EntityBind(pkg, mention, ann_id, "person").accept_seq, 0);
  EXPECT_EQ(remove(ann_id).status, 409);
  ASSERT_GT(editstest::BindAnnaToBob(pkg).accept_seq, 0);
  // The status tells the two refusals apart: 409 for Ann, who is merely bound in a scene, and 422
  // for BOB, whom the script names.
  EXPECT_EQ(remove(pkg.story().bob).status, 422);
  EXPECT_EQ(remove("").status, 404) << "the library answers for an empty id";
  EXPECT_EQ(srv.Do("POST", "/api/dashboard/characters/authored", R"({"projectPath":"","name":"x"})").status, 400);
}

}  // namespace
}  // namespace zarnud::api
