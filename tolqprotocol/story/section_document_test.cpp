/*
 * Checks the exact message Validate gives for each broken rule, and that encoding is independent
 * of validation.
 */
#include "tolqprotocol/story/section_document.h"

#include <gtest/gtest.h>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::TestID;

// Turns success into an empty string, so one table column can hold both outcomes.
std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

TEST(SectionDocumentTest, ValidateReportsTheFirstBrokenRule) {
  const std::string nc = "tolq: document does not conform: ";
  const std::string id = TestID("section_", 1);
  struct Case {
    SectionDocument doc;
    std::string want;
  };
  // Some cases break two rules to pin the order: level -1 with an empty title must report the
  // level, and a scene_ id with level 0 must report the id.
  const std::vector<Case> cases = {
      {{id, 1, "Act One"}, ""},
      {{id, 9, "Deep"}, ""},  // no upper bound
      {{id, 0, "Act One"}, nc + "section document " + id + " reports level 0; a section is at least one \"#\" deep"},
      {{id, -1, ""}, nc + "section document " + id + " reports level -1; a section is at least one \"#\" deep"},
      {{id, 2, ""}, nc + "section document " + id + " has no title; a section is a heading and a heading has words"},
      {{TestID("scene_", 1), 0, ""}, nc + "section document id \"" + TestID("scene_", 1) + "\" is not a section_ ULID"},
  };
  for (const Case& c : cases) {
    base::Error err = c.doc.Validate();
    EXPECT_EQ(Msg(err), c.want) << c.doc.level << " " << c.doc.title;
    EXPECT_TRUE(!err || base::Is(err, ErrNotConform()));
  }
}

TEST(SectionDocumentTest, JsonForm) {
  // This value would fail Validate, yet it encodes, with its zero level and empty title written
  // out rather than omitted.
  SectionDocument doc{TestID("section_", 1), 0, ""};
  base::Result<std::string> bytes = jsonx::Marshal(doc);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, "{\"id\":\"" + doc.id + "\",\"level\":0,\"title\":\"\"}");
}

}  // namespace
}  // namespace tolq
