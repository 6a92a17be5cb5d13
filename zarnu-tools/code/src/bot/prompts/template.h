// The prompt template dialect: text copied byte for byte, with double-brace
// actions of four forms only, blanks allowed inside the braces:
//   {{.NAME}}      inserts the variable's value, never escaped or rendered again
//   {{if .NAME}}   opens a section kept only when the value is not empty
//   {{else}}       starts the section's other branch
//   {{end}}        closes the section; sections nest
// Anything else in an action (a bare word such as {{TITLE}}, pipelines, trim
// marks, comments) is a parse error, as are an unclosed action and a section
// without its end. Empty means null, false, zero, an empty text, list or
// object. Texts print as they are, flags as true/false, numbers as the
// formatter's %v. A variable the map lacks fails the render in error mode
// (naming the key); in zero mode an insertion prints "<no value>" and a
// section is left out. Parsed templates are immutable and safe to share.
//
//   auto t = ParseTemplate("artifact", "Hello {{.NAME}}");
//   auto out = t->Execute({{"NAME", Value::String("Ann")}}, MissingKey::kError);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROMPTS_TEMPLATE_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROMPTS_TEMPLATE_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "zarnu-tools/code/src/bot/prompts/json.h"

namespace tools::bot::prompts {

// What a variable missing from the map does.
enum class MissingKey { kError, kZero };

// The variables of one render, by name.
using TemplateVars = std::map<std::string, Value, std::less<>>;

class Template {
 public:
  struct Node;
  // Renders the template with vars; failures name the template and the key.
  base::Result<std::string> Execute(const TemplateVars& vars, MissingKey mode) const;
  const std::string& name() const { return name_; }

 private:
  friend base::Result<Template> ParseTemplate(std::string_view name, std::string_view text);
  std::string name_;
  std::shared_ptr<const std::vector<Node>> nodes_;
};

// Parses text as the template called name ("template: name:LINE: ..." on
// failure).
base::Result<Template> ParseTemplate(std::string_view name, std::string_view text);

// Parses and renders in one step; a parse failure is prefixed "parse: ",
// an execution failure "execute: ".
base::Result<std::string> RenderTemplate(std::string_view name, std::string_view text, const TemplateVars& vars,
                                         MissingKey mode);

// The text form of a value as an insertion prints it.
std::string PrintValue(const Value& v);

// Whether a section on this value is kept.
bool IsTruthy(const Value& v);

}  // namespace tools::bot::prompts

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROMPTS_TEMPLATE_H_
