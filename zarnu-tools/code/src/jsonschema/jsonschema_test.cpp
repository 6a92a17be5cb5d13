// The validator: the compilation of the keywords it honours and the refusal
// of the rest, and the findings of each assertion with their locations.
#include "zarnu-tools/code/src/jsonschema/jsonschema.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace tools::jsonschema {
namespace {

using tolq::JsonValue;

// The leaf findings of a validation, each as its instance location joined
// by "." (the keyword location for the whole value).
std::vector<std::string> leaves(const ValidationError& e) {
  // A finding on the whole value has an empty instance location, so the keyword path stands in for
  // it: [] against an object schema gives "type", where a bad member n gives "n".
  if (e.causes.empty()) {
    return {base::Join(e.instance_location.empty() ? e.keyword_location : e.instance_location, ".")};
  }
  std::vector<std::string> out;
  for (const ValidationError& c : e.causes) {
    for (std::string& s : leaves(c)) out.push_back(std::move(s));
  }
  return out;
}

// Each schema decodes and registers without trouble, so the refusal has to come from Compile. The
// fragments tie each case to its own rule, so a schema that failed for another reason would not
// pass.
TEST(JsonSchemaTest, CompilationRefusesWhatItCannotHonour) {
  struct Case {
    std::string schema, fragment;
  };
  std::vector<Case> cases = {
      {R"({"type":"object","pattern":"^a"})", "unknown keyword \"pattern\""},
      {R"({"$schema":"http://json-schema.org/draft-04/schema#","type":"object"})", "unsupported $schema"},
      {R"({"properties":{"a":{"$id":"x","type":"string"}}})", "$id is honoured at the root only"},
      {R"({"$ref":"#/$defs/a","type":"object","$defs":{"a":true}})", "$ref must stand alone"},
      {R"({"properties":{"a":{"$ref":"other.json#/x"}}})", "only local definitions"},
      {R"({"properties":{"a":{"$ref":"#/$defs/missing"}}})", "names no local definition"},
      {R"({"type":"thing"})", "unknown type"},
      {R"({"items":[{"type":"string"}]})", "a list of item schemas"},
      {R"({"minItems":-1})", "non-negative integer"},
  };
  for (const Case& c : cases) {
    // A fresh compiler for each case, because the name "k" can be registered once per compiler.
    Compiler compiler;
    ASSERT_FALSE(compiler.AddResource("k", *Decode(c.schema)));
    base::Result<std::shared_ptr<const Schema>> s = compiler.Compile("k");
    ASSERT_FALSE(s.ok()) << c.schema;
    EXPECT_NE(s.error().message().find(c.fragment), std::string::npos) << s.error().message();
  }
  Compiler dup;
  // An error converts to true when it is set: the first registration must succeed and the second
  // must fail, even with an equal document.
  ASSERT_FALSE(dup.AddResource("k", JsonValue::Bool(true)));
  EXPECT_TRUE(dup.AddResource("k", JsonValue::Bool(true)));
  EXPECT_FALSE(dup.Compile("other").ok());
}

// One schema exercises the accepted keywords together. It has no "required", so each instance can
// leave out the members it is not testing.
TEST(JsonSchemaTest, ValidatorKeywords) {
  const char* schema =
      R"({"$schema":"http://json-schema.org/draft-07/schema#","$id":"x","title":"t","description":"d",)"
      R"("$comment":"c","version":"1","definitions":{"name":{"type":"string","minLength":2,"maxLength":3}},)"
      R"("type":"object","properties":{"n":{"$ref":"#/definitions/name"},"k":{"const":5},)"
      R"("l":{"type":"array","minItems":1,"maxItems":2,"items":{"anyOf":[{"type":"integer"},{"enum":["x",null]}]}},)"
      R"("o":{"type":["object","null"],"additionalProperties":{"type":"boolean"}}},"additionalProperties":false})";
  Compiler compiler;
  ASSERT_FALSE(compiler.AddResource("k", *Decode(schema)));
  base::Result<std::shared_ptr<const Schema>> s = compiler.Compile("k");
  ASSERT_TRUE(s.ok()) << s.error().message();
  struct Case {
    std::string instance;
    std::vector<std::string> fields;  // empty: valid
  };
  std::vector<Case> cases = {
      {R"({"n":"ab","k":5,"l":[1,"x"],"o":null})", {}},
      {R"({"n":"\u00e9\u00e9\u00e9","o":{"a":true}})", {}},
      {R"({"n":"a"})", {"n"}},
      {R"({"n":"abcd"})", {"n"}},
      {R"({"k":5.5})", {"k"}},
      {R"({"l":[]})", {"l"}},
      {R"({"l":[1,2,3]})", {"l"}},
      {R"({"l":[1.5]})", {"l.0", "l.0"}},
      {R"({"o":{"a":1}})", {"o.a"}},
      {R"({"o":[]})", {"o"}},
      {R"({"z":1,"y":2})", {"additionalProperties"}},
      {R"([])", {"type"}},
  };
  for (const Case& c : cases) {
    base::Error err = (*s)->Validate(*Decode(c.instance));
    std::vector<std::string> fields;
    // For a valid instance there is no payload to read, and fields stays empty to match the
    // expectation.
    if (err) fields = leaves(*base::As<ValidationError>(err));
    EXPECT_EQ(fields, c.fields) << c.instance << "\n" << err.message();
  }
}

TEST(JsonSchemaTest, PointersAndMessages) {
  EXPECT_EQ(Pointer({}), "/");
  // The "~" and "/" inside names are escaped, while the separators between segments are not.
  EXPECT_EQ(Pointer({"a/b", "~", "0"}), "/a~1b/~0/0");
  Compiler c;
  ASSERT_FALSE(c.AddResource("k", *Decode(R"({"properties":{"a":{"enum":["x","y"]}}})")));
  base::Error err = (*c.Compile("k"))->Validate(*Decode(R"({"a":"z"})"));
  ASSERT_TRUE(err);
  // Compares the full text, which fixes the heading, the line break, and the quoting of both the
  // value and the allowed list.
  EXPECT_EQ(err.message(), "jsonschema: validation failed:\nat \"/a\": \"z\" is not one of \"x\", \"y\"");
  // A permissive reader would keep one of the two members and hide the clash; the next line feeds
  // a byte that cannot occur in UTF-8.
  EXPECT_FALSE(Decode(R"({"a":1,"a":2})").ok());
  EXPECT_FALSE(Decode("\"\xff\"").ok());
}

}  // namespace
}  // namespace tools::jsonschema
