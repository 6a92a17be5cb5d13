/*
 * Renders small templates through RenderTemplate and compares the exact output, then checks that
 * failures carry useful messages. The first table covers both missing-key modes, and the second
 * test covers error mode alone. The third test calls ParseTemplate directly, because its inputs
 * must fail before any variable is looked up.
 */
#include "zarnu-tools/code/src/bot/prompts/template.h"

#include <gtest/gtest.h>

namespace tools::bot::prompts {
namespace {

TemplateVars vars(std::initializer_list<std::pair<const std::string, Value>> v) { return TemplateVars(v); }

TEST(TemplateTest, RendersInsertionsAndSectionsInBothModes) {
  struct Case {
    const char* name;
    const char* text;
    TemplateVars vars;
    MissingKey mode;
    const char* want;
  };
  // In the nested case A is true and prints a, then B is 0, which counts as empty, so the inner
  // else prints c: ac.
  const Case cases[] = {
      {"no actions keeps text", "plain\ntext\n", {}, MissingKey::kError, "plain\ntext\n"},
      {"insertion", "a {{.X}} b", vars({{"X", Value::String("<&>")}}), MissingKey::kError, "a <&> b"},
      {"blanks inside braces", "{{ .X }}|{{  if  .X }}y{{ end }}", vars({{"X", Value::String("v")}}),
       MissingKey::kError, "v|y"},
      {"value with braces is not rendered again", "{{.X}}", vars({{"X", Value::String("{{.Y}}")}}), MissingKey::kError,
       "{{.Y}}"},
      {"empty text drops section", "[{{if .O}}outline {{.O}}{{end}}]", vars({{"O", Value::String("")}}),
       MissingKey::kError, "[]"},
      {"else branch", "{{if .F}}yes{{else}}no{{end}}", vars({{"F", Value::Bool(false)}}), MissingKey::kError, "no"},
      {"nested sections", "{{if .A}}a{{if .B}}b{{else}}c{{end}}{{end}}",
       vars({{"A", Value::Bool(true)}, {"B", Value::Number(0)}}), MissingKey::kError, "ac"},
      {"flags and numbers", "{{.T}} {{.N}} {{.F}}",
       vars({{"T", Value::Bool(true)}, {"N", Value::Number(42)}, {"F", Value::Number(2.5)}}), MissingKey::kError,
       "true 42 2.5"},
      {"empty list drops section", "{{if .L}}x{{end}}", vars({{"L", Value::Array({})}}), MissingKey::kError, ""},
      {"zero mode prints no value", "a {{.MISSING}} b", {}, MissingKey::kZero, "a <no value> b"},
      {"zero mode drops section of missing variable", "[{{if .MISSING}}x{{end}}]", {}, MissingKey::kZero, "[]"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> out = RenderTemplate("t", c.text, c.vars, c.mode);
    // Stops here on failure, since the next line reads the text out of the result.
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().message();
    EXPECT_EQ(*out, c.want) << c.name;
  }
}

TEST(TemplateTest, ErrorModeNamesTheMissingKey) {
  // One text per lookup: the insertion and the condition each check for a missing key on their own
  // in the renderer.
  for (const char* text : {"{{.SCENE_TEXT}}", "{{if .SCENE_TEXT}}x{{end}}"}) {
    base::Result<std::string> out = RenderTemplate("t", text, {}, MissingKey::kError);
    ASSERT_FALSE(out.ok()) << text;
    EXPECT_NE(out.error().message().find("SCENE_TEXT"), std::string::npos) << out.error().message();
  }
}

TEST(TemplateTest, RefusesEverythingOutsideTheDialect) {
  // {{if X}} lacks the dot, {{.}} has no name, {{.X.Y}} has a second dot, and a second {{else}}
  // finds its section already in the else branch.
  const char* bad[] = {
      "{{TITLE}}",
      "{{.X | upper}}",
      "{{- .X}}",
      "{{.X -}}",
      "{{/* note */}}",
      "{{if .X}}unclosed",
      "{{end}}",
      "{{else}}",
      "{{.X",
      "{{if .X}}{{else}}{{else}}{{end}}",
      "{{if X}}a{{end}}",
      "{{}}",
      "{{.}}",
      "{{printf \"%s\" .X}}",
      "{{.X.Y}}",
  };
  for (const char* text : bad) {
    base::Result<Template> t = ParseTemplate("artifact", text);
    EXPECT_FALSE(t.ok()) << text;
    if (!t.ok()) {
      // rfind with start 0 can match only at the front, so this is a prefix test; the line number
      // after it is left open.
      EXPECT_EQ(t.error().message().rfind("template: artifact:", 0), 0u) << t.error().message();
    }
  }
  base::Result<Template> bare = ParseTemplate("artifact", "Title: {{TITLE}}");
  ASSERT_FALSE(bare.ok());
  EXPECT_NE(bare.error().message().find("function \"TITLE\" not defined"), std::string::npos);
}

}  // namespace
}  // namespace tools::bot::prompts
