/*
 * Checks numbered errors through the base::Error that carries them: the tests build errors with
 * the public constructors, get the payload back with base::As, and compare its name, exit status,
 * text, cause or JSON with literal expectations. Most cases are table rows walked by a loop, so a
 * new case is one more row.
 */
#include "zarnu-tools/code/src/common/errors.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::common {
namespace {

TEST(ErrorsTest, NamesAndExitCodes) {
  const struct {
    int code;
    const char* name;
    int exit;
  } cases[] = {
      {0, "SUCCESS", 0},
      {1, "GENERAL_ERROR", 1},
      {2, "INVALID_ARGS", 2},
      {3, "FILE_NOT_FOUND", 3},
      {4, "PERMISSION_DENIED", 3},
      {5, "PARSE_ERROR", 1},
      {6, "VALIDATION_ERROR", 1},
      {9, "RESOURCE_ERROR", 4},
      {10, "TIMEOUT", 3},
      {11, "UNKNOWN_ERROR", 1},
      {1004, "INVALID_TOLQ_STRUCTURE", 1},
      {1008, "LOCATION_NAME_CONFLICT", 1},
      {2009, "MISSING_STORY_NODE", 1},
      {3010, "BATCH_ANALYSIS_ERROR", 1},
      {3011, "UNKNOWN_ERROR", 1},
      {4007, "DATABASE_CORRUPTED", 1},
      {-1, "UNKNOWN_ERROR", 1},
  };
  // The rows 11, 3011 and -1 lie just outside the blocks of codes: they must still give a usable
  // error, named UNKNOWN_ERROR and with exit status 1.
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorName(c.code), c.name) << c.code;
    base::Error err = NewError(c.code, "m");
    const ZarnuError* z = base::As<ZarnuError>(err);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->name, c.name);
    EXPECT_EQ(GetExitCode(*z), c.exit) << c.code;
  }
  // 49 codes have names of their own.
  int named = 0;
  // Each true comparison adds one. The range spans the whole table, whose blocks hold 11 + 9 + 10
  // + 11 + 8 = 49 codes, so adding a code means raising the total below.
  for (int code = -1; code < 5000; ++code) named += ErrorName(code) != "UNKNOWN_ERROR";
  EXPECT_EQ(named, 49);
}

TEST(ErrorsTest, TextContextAndCause) {
  ErrorContext with_file;
  with_file.file = "script.fountain";
  with_file.line = 12;
  ErrorContext no_file;
  no_file.field = "title";
  const struct {
    base::Error err;
    const char* text;
  } cases[] = {
      {NewError(kParseError, "bad cue"), "[PARSE_ERROR] bad cue"},
      {NewErrorWithContext(kParseError, "bad cue", no_file), "[PARSE_ERROR] bad cue"},
      {NewErrorWithContext(kParseError, "bad cue", with_file), "[PARSE_ERROR] bad cue (file: script.fountain)"},
      {WrapError(kFileNotFound, "cannot open", base::Error::New("no such file")), "[FILE_NOT_FOUND] cannot open"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.message(), c.text);
    EXPECT_EQ(base::As<ZarnuError>(c.err)->Error(), c.text);
  }

  base::Error cause = base::Error::New("no such file");
  // Two layers lie over the cause here, so base::As has to look through the Errorf layer to find
  // the payload.
  base::Error wrapped = base::Errorf("import: %w", WrapError(kFileNotFound, "cannot open", cause));
  const ZarnuError* z = base::As<ZarnuError>(wrapped);
  ASSERT_NE(z, nullptr);
  EXPECT_TRUE(z->Unwrap().SameAs(cause));
  EXPECT_TRUE(base::Is(wrapped, cause));
  // The text ends at "cannot open" because the payload's text leaves its cause out.
  EXPECT_EQ(wrapped.message(), "import: [FILE_NOT_FOUND] cannot open");
  base::Error plain = NewError(1, "x");
  EXPECT_FALSE(base::As<ZarnuError>(plain)->Unwrap());
}

TEST(ErrorsTest, JSONLeavesOutEmptyContextMembers) {
  ErrorContext ctx;
  ctx.file = "a.fdx";
  ctx.line = 3;
  ctx.suggestion = "fix it";
  const struct {
    base::Error err;
    const char* json;
  } cases[] = {
      {NewError(kTimeout, "slow"), R"({"code":10,"name":"TIMEOUT","message":"slow"})"},
      {NewErrorWithContext(kParseFDXError, "bad", ctx),
       R"({"code":1001,"name":"PARSE_FDX_ERROR","message":"bad","context":{"file":"a.fdx","line":3,"suggestion":"fix it"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(*jsonx::Marshal(*base::As<ZarnuError>(c.err)), c.json);
}

TEST(ErrorsTest, ValidateNotEmpty) {
  EXPECT_FALSE(ValidateNotEmpty("x", "title"));
  EXPECT_FALSE(ValidateNotEmpty("  \u00e9 ", "title"));
  // The last blank is a no-break space and an ideographic space, both several bytes long in UTF-8,
  // so a check for ASCII blanks alone would fail here.
  for (const char* blank : {"", "   ", "\t\n", "\u00a0\u3000"}) {
    base::Error err = ValidateNotEmpty(blank, "scene_id");
    const ZarnuError* z = base::As<ZarnuError>(err);
    ASSERT_NE(z, nullptr) << blank;
    EXPECT_EQ(z->code, kValidationError);
    EXPECT_EQ(z->message, "field 'scene_id' must not be empty");
    ASSERT_TRUE(z->context.has_value());
    EXPECT_EQ(z->context->field, "scene_id");
    EXPECT_EQ(z->context->suggestion, "Provide a non-empty value for scene_id");
    EXPECT_EQ(err.message(), "[VALIDATION_ERROR] field 'scene_id' must not be empty");
  }
}

}  // namespace
}  // namespace tools::common
