// A JSON Schema validator over tolq::JsonValue for the answer schemas the
// analyses ship. It understands the keywords that draft-07 and draft
// 2020-12 share and that the schemas use: the assertions "type" (one name or
// a list), "enum", "const", "properties", "required",
// "additionalProperties", "items" (one schema), "minItems", "maxItems",
// "minLength" and "maxLength" (in code points), "anyOf", and a local "$ref"
// into "$defs" or "definitions" with no sibling keywords; the annotations
// "$schema" (of either draft), "$id" (at the root only), "$comment",
// "title", "description" and "version" are skipped. Any other keyword, or
// another "$schema", fails the compilation, so no assertion is ever dropped
// silently. A failed validation is an error whose payload is the tree of
// findings (ValidationError), each naming its instance location and what
// failed. A compiled Schema is immutable and safe from several threads; a
// Compiler belongs to one thread.
//
//   jsonschema::Compiler c;
//   if (base::Error err = c.AddResource("character-story", doc)) return err;
//   base::Result<std::shared_ptr<const jsonschema::Schema>> s = c.Compile("character-story");
//   base::Error bad = (*s)->Validate(answer);
//   if (const auto* tree = base::As<jsonschema::ValidationError>(bad)) { ... }
#ifndef ZARNU_TOOLS_CODE_SRC_JSONSCHEMA_JSONSCHEMA_H_
#define ZARNU_TOOLS_CODE_SRC_JSONSCHEMA_JSONSCHEMA_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/story/json_value.h"

namespace tools::jsonschema {

// One finding of a validation. A finding with causes stands for the causes
// (the root, an "anyOf" with its failed branches); one without is a failed
// keyword.
struct ValidationError {
  std::vector<std::string> instance_location;  // path segments of the value
  std::vector<std::string> keyword_location;   // path segments of the keyword in the schema
  std::string message;                         // names the instance location and what failed
  std::vector<ValidationError> causes;
};

// "/a/0/b" of the segments, "/" for none.
std::string Pointer(const std::vector<std::string>& segments);

// The validator's reader: one strict JSON value (repeated member names and
// invalid UTF-8 refused).
base::Result<tolq::JsonValue> Decode(std::string_view text);

struct Tree;

// A compiled schema.
class Schema {
 public:
  explicit Schema(std::shared_ptr<const Tree> tree) : tree_(std::move(tree)) {}
  // No error when the value conforms; otherwise an error "jsonschema:
  // validation failed" (with one line per finding) whose payload is the
  // ValidationError tree rooted at the whole value.
  base::Error Validate(const tolq::JsonValue& value) const;

 private:
  std::shared_ptr<const Tree> tree_;
};

// Compiles registered documents. One compiler per schema is the usual use;
// nothing is cached between compilers.
class Compiler {
 public:
  // Registers a decoded document under a resource name; fails for a name
  // already taken.
  base::Error AddResource(const std::string& name, tolq::JsonValue document);
  // Compiles the document registered under name: "jsonschema: no resource
  // %q", or "jsonschema: %s: ..." naming the schema location of the first
  // keyword or value it cannot honour.
  base::Result<std::shared_ptr<const Schema>> Compile(const std::string& name) const;

 private:
  std::map<std::string, tolq::JsonValue> resources_;
};

}  // namespace tools::jsonschema

#endif  // ZARNU_TOOLS_CODE_SRC_JSONSCHEMA_JSONSCHEMA_H_
