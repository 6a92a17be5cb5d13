/*
 * Tests layouts at three levels: the reference check alone, JSON text decoded and then validated
 * or encoded again, and a layout written into a test package through Replace. The first two use
 * plain values and need no setup. The store test relies on its fixture, which binds the story
 * document types before the test body runs.
 */
#include "tolqprotocol/story/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/story_types.h"

namespace tolq {
namespace {

TEST(LayoutTest, References) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The literal with the no-break space is split in two because a hex escape takes in every hex
  // digit that follows: unsplit, \xA0 would swallow the "ba" of "base".
  const std::vector<Case> cases = {
      {"layouts/base.json", true},
      {"layouts/x/y.json", true},
      {"layouts/a.json", true},
      {"base", false},
      {"layouts/.json", false},
      {"layouts/my base.json", false},
      {"layouts/my\tbase.json", false},
      {"layouts/my\xC2\xA0"
       "base.json",
       false},
      {"layout/base.json", false},
      {"layouts/base.JSON", false},
      {"", false},
  };
  // Streams the text so that a failing row can be told from the others.
  for (const Case& c : cases) EXPECT_EQ(isLayoutReference(c.text), c.ok) << c.text;
}

TEST(LayoutTest, ValidationSentences) {
  struct Case {
    std::string json;
    std::string sentence;  // empty: valid
  };
  // Several rows break more than one rule on purpose of order: paper "A4" with a left margin of -1
  // must yield the paper sentence, a top margin of -0.5 with lineHeightPt -1 the margin sentence,
  // and sizePt 0.5 with weight "Bold" the size sentence. Reordering the checks in the validators
  // fails these rows.
  const std::vector<Case> cases = {
      {R"({"name":"a","elements":{}})", ""},
      {R"({"name":"","elements":{}})", "layout declares no name"},
      {R"({"name":"a"})", "layout \"a\" declares no elements object; the schema requires it, empty or not"},
      {R"({"name":"a","elements":null})",
       "layout \"a\" declares no elements object; the schema requires it, empty or not"},
      {R"({"name":"a","elements":{},"inherits":"layouts/base.json"})", ""},
      {R"({"name":"a","elements":{},"inherits":"layouts/.json","page":{"paper":"A4"}})",
       "layout \"a\" inherits \"layouts/.json\", which is not a layouts/<name>.json reference"},
      {R"({"name":"a","elements":{},"page":{"paper":"a4","marginsIn":{"left":0,"right":0,"top":0,"bottom":0}}})", ""},
      {R"({"name":"a","elements":{},"page":{"paper":"A4","marginsIn":{"left":-1}}})",
       "layout \"a\" sets paper \"A4\"; the schema enumerates letter and a4"},
      {R"({"name":"a","elements":{},"page":{"paper":"Letter"}})",
       "layout \"a\" sets paper \"Letter\"; the schema enumerates letter and a4"},
      {R"({"name":"a","elements":{},"page":{"paper":"letter","marginsIn":{"top":-0.5},"lineHeightPt":-1}})",
       "layout \"a\" sets the top margin to -0.5; a margin is not negative"},
      {R"({"name":"a","elements":{},"page":{"paper":"letter","lineHeightPt":-1,"font":{"sizePt":0.5}}})",
       "layout \"a\" sets lineHeightPt to -1"},
      {R"({"name":"a","elements":{},"page":{"paper":"letter","font":{"sizePt":0.5,"weight":"Bold"}}})",
       "layout \"a\" sets the page font size to 0.5; the schema's minimum is 1pt"},
      {R"({"name":"a","elements":{},"page":{"paper":"letter","font":{"sizePt":-2}}})",
       "layout \"a\" sets the page font size to -2; the schema's minimum is 1pt"},
      {R"({"name":"a","elements":{},"page":{"paper":"letter","font":{"sizePt":1,"weight":"bold"}}})", ""},
      {R"({"name":"a","elements":{},"page":{"paper":"letter","font":{"sizePt":0,"weight":"Bold"}}})",
       "layout \"a\" sets the page font weight to \"Bold\"; the schema enumerates regular and bold"},
      {R"({"name":"a","elements":{"action":{}, "dialogue":{"indentLeftIn":-3}}})", ""},
      {R"({"name":"a","elements":{"scene heading":{"align":"Left"}}})",
       "layout \"a\" styles scene heading with align \"Left\"; the schema enumerates left, right, center and justify"},
      {R"({"name":"a","elements":{"dialogue":{"align":"justify","font":{"sizePt":0.25}}}})",
       "layout \"a\" sets the dialogue font size to 0.25; the schema's minimum is 1pt"},
      {R"({"name":"a","elements":{},"features":{"sceneNumbers":true},"defaults":{"x":1},"version":"?"})", ""},
  };
  for (const Case& c : cases) {
    Layout layout;
    // Unmarshal returns an error that tests true on failure, so ASSERT_FALSE means it decoded.
    // Even the rows with bad values must decode, since it is Validate that has to refuse them. A
    // row that does not decode ends the whole test, and later rows are not tried.
    ASSERT_FALSE(jsonx::Unmarshal(c.json, &layout)) << c.json;
    coretest::ExpectNonconformSentence(layout.Validate(), c.sentence, c.json);
  }
}

// The input sets members to their unset values and expects them gone: features with only a false
// flag, the page font with size 0, and the action font with italic false. The action element
// itself stays as {}, because its key carries meaning, and marginsIn appears with four zeros
// although the input has none.
TEST(LayoutTest, UnsetMembersAreLeftOut) {
  Layout layout;
  ASSERT_FALSE(jsonx::Unmarshal(
      R"({"name":"a","features":{"lockedPages":false},"page":{"paper":"a4","font":{"sizePt":0}},)"
      R"("elements":{"action":{"font":{"italic":false}},"dialogue":{"uppercase":true,"font":{"name":"Courier"}}}})",
      &layout));
  auto bytes = jsonx::Marshal(layout);
  // Must be an ASSERT: the next statement dereferences the result, which holds no text after a
  // failure.
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  EXPECT_EQ(*bytes, R"({"name":"a","page":{"paper":"a4","marginsIn":{"left":0,"right":0,"top":0,"bottom":0}},)"
                    R"("elements":{"action":{},"dialogue":{"uppercase":true,"font":{"name":"Courier"}}}})");
}

// GoogleTest builds a new fixture object for each test, so tests do not share a context or package
// object.
class LayoutStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { storetest::BindTestDocumentTypes(BindStoryDocumentTypes); }
  base::Context ctx_ = base::Background();
  storetest::TestPackage pkg_;
};

// The steps build on one another. The layout first lacks its elements object and is refused; once
// that is added the layout is valid, so the second refusal can only come from the key ".hidden";
// the last call differs from it in the key alone and succeeds.
TEST_F(LayoutStoreTest, ReplaceChecksTheNameAndTheLayout) {
  Layout layout;
  layout.name = "final cut";
  EXPECT_TRUE(base::Is(Replace(ctx_, pkg_.root(), "final cut", &layout), ErrNotConform()));
  layout.elements.emplace();
  base::Error err = Replace(ctx_, pkg_.root(), ".hidden", &layout);
  EXPECT_TRUE(base::Is(err, ErrInvalidEntityID())) << err.message();
  ASSERT_FALSE(Replace(ctx_, pkg_.root(), "final cut", &layout));
  // The stored form is indented by two spaces and ends in a newline, unlike the compact text
  // Marshal gives. The key, space included, becomes the file name.
  EXPECT_EQ(pkg_.Read("layouts/final cut.json"), "{\n  \"name\": \"final cut\",\n  \"elements\": {}\n}\n");
}

}  // namespace
}  // namespace tolq
