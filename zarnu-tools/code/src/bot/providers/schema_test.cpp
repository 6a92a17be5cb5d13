/*
 * Checks the schema rewriting and the extraction of JSON from model answers by comparing whole
 * strings. Exact comparison works for schemas because their keys come out sorted, so a change in
 * key order or envelope layout fails here. One fixture goes through cleaning and then the strict
 * pass, which shows what each stage removes and what it leaves for the next.
 */
#include "zarnu-tools/code/src/bot/providers/schema.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/src/bot/providers/extract.h"

namespace tools::bot::providers {
namespace {

// Each property covers one rule: "note" has a type array with null first, "tags" nests an object
// under "items", "free" is a map with a value schema, and "pick" hides a type array inside
// "anyOf".
constexpr const char* kSchema = R"({
  "$schema": "https://json-schema.org/draft-07/schema#", "title": "T", "description": "top",
  "entity_type": "Project", "version": "1.0", "type": "object",
  "properties": {
    "note": {"type": ["null", "string"], "description": "kept", "maxLength": 40},
    "tags": {"type": "array", "minItems": 1, "items": {"type": "object", "properties": {"b": {"type": "string"}, "a": {"type": "integer", "minimum": 0}}}},
    "free": {"type": "object", "additionalProperties": {"type": "string"}},
    "pick": {"anyOf": [{"type": "object", "properties": {"x": {"type": ["string", "null"]}}}, {"type": "string"}]}
  },
  "required": ["note"]
})";

TEST(SchemaTest, CleanAndStrict) {
  base::Result<std::string> cleaned = CleanSchemaForStructuredOutput(kSchema);
  ASSERT_TRUE(cleaned.ok()) << cleaned.error().message();
  // Cleaning leaves the size keywords and the old "required" list in place. The type of "x" is
  // still an array because type narrowing does not enter "anyOf", while the type of "note" has
  // become "string".
  EXPECT_EQ(
      *cleaned,
      R"({"properties":{"free":{"additionalProperties":{"type":"string"},"type":"object"},)"
      R"("note":{"description":"kept","maxLength":40,"type":"string"},)"
      R"("pick":{"anyOf":[{"properties":{"x":{"type":["string","null"]}},"type":"object"},{"type":"string"}]},)"
      R"("tags":{"items":{"properties":{"a":{"minimum":0,"type":"integer"},"b":{"type":"string"}},"type":"object"},"minItems":1,"type":"array"}},)"
      R"("required":["note"],"type":"object"})");
  base::Result<std::string> strict = ApplyStrictObjectConstraints(*cleaned);
  ASSERT_TRUE(strict.ok());
  // Now "maxLength" and "minItems" are gone but "minimum" remains, "free" has lost its value
  // schema, and the object inside "anyOf" is closed as well.
  EXPECT_EQ(
      *strict,
      R"({"additionalProperties":false,"properties":{"free":{"additionalProperties":false,"type":"object"},)"
      R"("note":{"description":"kept","type":"string"},)"
      R"("pick":{"anyOf":[{"additionalProperties":false,"properties":{"x":{"type":["string","null"]}},"required":["x"],"type":"object"},{"type":"string"}]},)"
      R"("tags":{"items":{"additionalProperties":false,"properties":{"a":{"minimum":0,"type":"integer"},"b":{"type":"string"}},"required":["a","b"],"type":"object"},"type":"array"}},)"
      R"("required":["free","note","pick","tags"],"type":"object"})");
}

TEST(SchemaTest, EnvelopesAndNames) {
  base::Result<std::optional<std::string>> format =
      BuildResponseFormat(R"({"type":"object","properties":{"a":{"type":"string"}}})");
  ASSERT_TRUE(format.ok());
  // Without an "entity_type" the name falls back to "analysis". The envelope is in declared order,
  // with "type" ahead of "json_schema", and only the schema within it is sorted.
  EXPECT_EQ(
      **format,
      R"({"type":"json_schema","json_schema":{"name":"analysis","strict":true,"schema":)"
      R"({"additionalProperties":false,"properties":{"a":{"type":"string"}},"required":["a"],"type":"object"}}})");
  base::Result<std::optional<std::string>> tool = BuildStructuredTool(R"({"entity_type":"Project","type":"object"})");
  ASSERT_TRUE(tool.ok());
  // The entity type names the function but no longer appears in the parameters. With no properties
  // declared, the object is closed and has no "required" list.
  EXPECT_EQ(
      **tool,
      R"([{"type":"function","function":{"name":"Project","description":"Return the structured Project result )"
      R"(as the function arguments.","parameters":{"additionalProperties":false,"type":"object"},"strict":true}}])");
  // No schema is a success without a value, not an error.
  EXPECT_FALSE(BuildResponseFormat("")->has_value());
  EXPECT_FALSE(BuildStructuredTool("")->has_value());
  EXPECT_EQ(SchemaName(R"({"entity_type":""})"), "analysis");
}

TEST(SchemaTest, Errors) {
  base::Result<std::optional<std::string>> bad = BuildResponseFormat("{nope");
  ASSERT_FALSE(bad.ok());
  // rfind from position 0 tests for a prefix, so the parser's own wording after it is left open.
  // The prefixes run from the outermost stage inwards.
  EXPECT_EQ(
      bad.error().message().rfind("buildResponseFormat: cleanSchemaForStructuredOutput: invalid schema JSON: ", 0), 0u);
  // [1] parses as JSON, so it is the object check that rejects it.
  base::Result<std::string> strict = ApplyStrictObjectConstraints("[1]");
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().message().rfind("applyStrictObjectConstraints: failed to unmarshal cleaned schema: ", 0),
            0u);
  EXPECT_EQ(*CleanSchemaForStructuredOutput(""), "");
}

TEST(ExtractTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Text around a fenced block or a balanced object is dropped, and an unclosed fence still yields
  // its content. A brace inside a string does not end the object. Input without a usable object
  // comes back unchanged, and outer spaces are trimmed after think blocks but kept around bare
  // JSON.
  const Case cases[] = {
      {"", ""},
      {"<think>a</think>\n{\"x\":1}", "{\"x\":1}"},
      {"<think>a</think> <think>b\nc</think>\n  {\"x\":1}  ", "{\"x\":1}"},
      {"  {\"x\":1}  ", "  {\"x\":1}  "},
      {"Here:\n```json\n{\"x\":1}\n```\nthanks", "{\"x\":1}"},
      {"```json {\"x\":1} ```", "{\"x\":1}"},
      {"```\n[1,2]\n```", "[1,2]"},
      {"x ```{\"a\":2}```", "{\"a\":2}"},
      {"opened ```json\n{\"a\":3} and never closed", "{\"a\":3}"},
      {"Sure! {\"a\":\"}\",\"b\":\"q\\\"}\"} done", "{\"a\":\"}\",\"b\":\"q\\\"}\"}"},
      {"[{\"a\":1}] tail", "[{\"a\":1}] tail"},
      {"no json here", "no json here"},
      {"unbalanced {\"a\":1", "unbalanced {\"a\":1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ExtractJSONResponse(c.in), c.out);
  }
}

}  // namespace
}  // namespace tools::bot::providers
