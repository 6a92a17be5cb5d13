/*
 * Checks redirect maps first in isolation and then against a story index, using table cases that
 * pair an input with the error sentence it should give. The first test builds the maps directly
 * and also covers the JSON forms of a null and an empty map. The second encodes small story file
 * sets and runs the whole load. An empty wanted sentence means the input must be accepted.
 */
#include "tolqprotocol/entity/location_redirects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {
namespace {

using storetest::TestID;

const std::string kA = TestID("location_", 1);
const std::string kB = TestID("location_", 2);
const std::string kC = TestID("location_", 3);

TEST(LocationRedirectsTest, ValidateAndResolve) {
  struct Case {
    const char* name;
    std::optional<std::map<std::string, std::string>> targets;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty", std::map<std::string, std::string>{}, ""},
      {"chain", std::map<std::string, std::string>{{kA, kB}, {kB, kC}}, ""},
      {"absent", std::nullopt, "location redirects need a targets map"},
      {"self", std::map<std::string, std::string>{{kA, kA}}, "invalid location redirect " + kA + " -> " + kA},
      {"bad target", std::map<std::string, std::string>{{kA, "location_x"}},
       "invalid location redirect " + kA + " -> location_x"},
      {"cycle", std::map<std::string, std::string>{{kA, kB}, {kB, kA}}, "location redirect cycle at " + kA},
  };
  // The braces replace the default empty map, so the absent case really holds no map. In the cycle
  // case the walk from kA goes to kB and back, and the error names kA.
  for (const Case& c : cases)
    coretest::ExpectNonconformSentence(LocationRedirects{c.targets}.Validate(), c.want, c.name);

  LocationRedirects r{std::map<std::string, std::string>{{kA, kB}, {kB, kC}}};
  EXPECT_EQ(*r.Resolve(kA), kC);
  // kC is a target but has no entry of its own, so it resolves to itself.
  EXPECT_EQ(*r.Resolve(kC), kC);
  coretest::ExpectNonconformSentence(r.Resolve("scene_1").error(), "invalid location ID \"scene_1\"", "bad id");

  LocationRedirects null_form;
  // Decoding null succeeds and clears the default map; it is Validate that refuses the result. An
  // error converts to true, hence EXPECT_TRUE on the next line.
  ASSERT_FALSE(jsonx::Unmarshal(R"({"targets":null})", &null_form));
  EXPECT_TRUE(null_form.Validate());
  EXPECT_EQ(*jsonx::Marshal(LocationRedirects{}), R"({"targets":{}})");
}

TEST(LocationRedirectsTest, FromFilesAgainstTheIndex) {
  auto files = [](const std::vector<std::string>& listed, const std::string& redirects) {
    StoryIndex index;
    index.story_id = TestID("story_", 1);
    index.locations = listed;
    StoryFileMap f;
    f["story/story.json"] = *jsonx::Marshal(index);
    // An empty string leaves the file out altogether, which is different from a file with no
    // content.
    if (!redirects.empty()) f["story/location/redirects.json"] = redirects;
    return f;
  };
  const std::string a_to_b = R"({"targets":{")" + kA + R"(":")" + kB + R"("}})";
  struct Case {
    const char* name;
    StoryFileMap files;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no redirects", files({kA}, ""), ""},
      {"valid", files({kB}, a_to_b), ""},
      {"retired still indexed", files({kA, kB}, a_to_b), "retired location " + kA + " remains indexed"},
      {"no indexed target", files({kC}, a_to_b), "location redirect " + kA + " has no indexed target"},
      {"undecodable", files({kB}, "{"), "decode location redirects: "},
  };
  for (const Case& c : cases) {
    base::Result<LocationRedirects> r = locationRedirectsFromFiles(c.files);
    if (c.want.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    // Only the start is compared, because the undecodable case ends in the JSON decoder's own
    // text.
    EXPECT_EQ(coretest::Sentence(r.error()).substr(0, c.want.size()), c.want) << c.name;
  }
  // With no files at all the missing redirects are tolerated, so the error comes from the missing
  // index.
  base::Result<LocationRedirects> missing = locationRedirectsFromFiles({});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(coretest::Sentence(missing.error()),
            "decode story index for location redirects: tolq: story/story.json: tolq: document not found");
}

}  // namespace
}  // namespace tolq
