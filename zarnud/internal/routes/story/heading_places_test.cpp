/*
 * Drives the three endpoints through one test server over a freshly imported package. The tests
 * set up places or a merge with the edits helpers, write through the API and then read the
 * headings list again to see what the write left behind. Statuses are checked together with codes
 * or messages, since one status can have several causes. The last test covers wrong methods and
 * folders that hold no usable story.
 */
#include "zarnud/internal/routes/story/heading_places.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "custody/url.h"
#include "tolqprotocol/edits/edits_testing.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/projects/projects_testing.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using tolq::JsonValue;

class HeadingPlacesTest : public testing::Test {
 protected:
  void SetUp() override {
    tolqdatatest::BindTypes();
    ASSERT_TRUE(pkg_.import().ok()) << pkg_.import().error().message();
    // The path is escaped because it travels as a query value, where characters such as "&" or a
    // space would otherwise break it.
    q_ = "?projectPath=" + custody::QueryEscape(pkg_.root());
  }
  // Fetches the list anew on each call, so a test must call it again after a write to see the
  // effect. The status is not checked here.
  JsonValue headings() { return ParseJSON(srv_.Do("GET", "/api/locations/headings" + q_).body); }

  editstest::Package pkg_;
  std::string q_;
  TestServer srv_{{{"/api/locations/headings", HeadingLocationsHandler()},
                   {"/api/locations/different-places", DifferentPlacesHandler()},
                   {"/api/locations/split", SplitLocationHandler()}}};
};

TEST_F(HeadingPlacesTest, DeclarationsNeedTwoOccurrencesOfOneSource) {
  const std::string kitchen = editstest::TestID("location_", 2), garden = editstest::TestID("location_", 1);
  ASSERT_FALSE(editstest::PlaceScenes(pkg_, kitchen, garden));
  JsonValue listed = headings();
  const std::vector<JsonValue>& occ = listed.object["occurrences"].array;
  ASSERT_EQ(occ.size(), 2u);
  EXPECT_TRUE(listed.object["decisions"].array.empty());
  // Sends occurrences back in the form the list gave them, which also shows that a client can post
  // listed entries without reshaping them.
  auto declare = [&](const std::vector<JsonValue>& occurrences) {
    return srv_.Do("POST", "/api/locations/different-places" + q_,
                   R"({"occurrences":)" + EncodeJSON(JsonValue::Array(occurrences)) + R"(,"note":"two rooms"})");
  };
  // Differs from the second occurrence only in its source hash, so the refusal can come only from
  // the sources, not from the count.
  JsonValue other = occ[1];
  other.object["sourceHash"] = JsonValue::String("sha256:" + std::string(64, '0'));
  // One occurrence, three occurrences, and two of different sources: each fails the handler's own
  // check, before a stamp is made or the library is called.
  for (const std::vector<JsonValue>& bad :
       {std::vector<JsonValue>{occ[0]}, {occ[0], occ[1], occ[0]}, {occ[0], other}}) {
    server::Reply r = declare(bad);
    EXPECT_EQ(r.status, 422);
    EXPECT_THAT(r.body, HasSubstr(R"("code":"INVALID_DECLARATION","message":"occurrences must name exactly two )"
                                  R"(heading occurrences of one source")"));
  }
  // Two entries of one source satisfy the handler, so this refusal comes from the library and
  // carries the conflict prefix.
  server::Reply same = declare({occ[0], occ[0]});
  EXPECT_EQ(same.status, 409);
  EXPECT_THAT(same.body, HasSubstr("these headings are already one place (split the merge instead), or a decision "
                                   "conflicts: "));
  server::Reply declared = declare({occ[0], occ[1]});
  ASSERT_EQ(declared.status, 201) << declared.body;
  EXPECT_EQ(ParseJSON(declared.body).object["change"].object["actor"].string, personActor());
  JsonValue after = headings();
  // Exactly one decision also shows that the refused attempts before it recorded nothing.
  ASSERT_EQ(after.object["decisions"].array.size(), 1u);
  EXPECT_EQ(after.object["decisions"].array.front().object.at("state").string, "declaredDifferent");
}

TEST_F(HeadingPlacesTest, SplitUndoesALandedMergeOnce) {
  editstest::MergedHeadings merged = editstest::MergeHeadings(pkg_);
  auto split = [&](const std::string& body) { return srv_.Do("POST", "/api/locations/split" + q_, body); };
  // Zero and a missing number are the same value once decoded, so both must get the same answer.
  for (const char* bad : {R"({"mergeSeq":0})", R"({"note":"x"})"}) {
    server::Reply r = split(bad);
    EXPECT_EQ(r.status, 422) << bad;
    EXPECT_THAT(r.body, HasSubstr("INVALID_SPLIT")) << bad;
  }
  const std::string body = R"({"mergeSeq":)" + std::to_string(merged.merge_seq) + R"(,"note":"two places"})";
  server::Reply done = split(body);
  ASSERT_EQ(done.status, 201) << done.body;
  std::vector<std::string> states;
  bool merge_undone = false;
  JsonValue after = headings();
  // A split does not remove the merge from the list. Both decisions stay, and the merge is marked
  // as no longer in effect, so the loop looks for the split state and for that flag.
  for (const JsonValue& d : after.object["decisions"].array) {
    states.push_back(d.object.at("state").string);
    if (d.object.at("state").string == "merged") merge_undone = !d.object.at("inEffect").boolean;
  }
  EXPECT_THAT(states, testing::Contains("split"));
  EXPECT_TRUE(merge_undone);
  // The same body a second time is a conflict, not a repeated success, because the merge it names
  // is already undone.
  server::Reply again = split(body);
  EXPECT_EQ(again.status, 409);
  EXPECT_THAT(again.body, HasSubstr("the pair is already split, or its redirect has moved: "));
}

// The cases also fix the order of checks. The 405 requests carry no project path, so the method is
// tested first; the POST that gets a 400 has no body, so the path is tested before decoding.
TEST_F(HeadingPlacesTest, MethodsAndProjectPaths) {
  struct Case {
    const char* method;
    const char* path;
    long status;
    const char* message;
  } cases[] = {
      {"POST", "/api/locations/headings", 405, "use GET"},
      {"GET", "/api/locations/split", 405, "use POST"},
      {"GET", "/api/locations/headings", 400, "projectPath (or project_path) is required"},
      {"POST", "/api/locations/different-places", 400, "projectPath (or project_path) is required"},
  };
  for (const Case& c : cases) {
    server::Reply r = srv_.Do(c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_THAT(r.body, HasSubstr(c.message)) << c.path;
  }
  // A folder that looks like a package but holds no committed story data.
  base::ScopedTempDir bare;
  projects::testing::MakeFolder(bare.path() + "/p", "{}");
  server::Reply empty =
      srv_.Do("GET", "/api/locations/headings?projectPath=" + custody::QueryEscape(bare.path() + "/p"));
  // The folder gets past the package check, so this answer comes from the library's read and not
  // from RequirePackage.
  EXPECT_EQ(empty.status, 422) << empty.body;
  EXPECT_THAT(empty.body, HasSubstr(R"("code":"NOT_V3")"));
  // A folder that is no package, and none at all, are refused before
  // anything is read (or made) there.
  for (const std::string& path : {bare.path(), bare.path() + "/nowhere"}) {
    server::Reply none = srv_.Do("GET", "/api/locations/headings?projectPath=" + custody::QueryEscape(path));
    EXPECT_EQ(none.status, 404) << none.body;
    // The path is pasted into the expected JSON unescaped, which works as long as the temporary
    // folder's name needs no escaping.
    EXPECT_EQ(none.body,
              R"({"error":{"code":"NOT_FOUND","message":"missing info.json or manifest.json in )" + path + "\"}}\n");
  }
  // A refused read must leave the folder as it was, with no history directory created in it.
  EXPECT_FALSE(std::filesystem::exists(bare.path() + "/history"));
}

}  // namespace
}  // namespace zarnud::api
