// Checks of the shipped prompt tree against its consumers: the answer rules
// of the mock provider, and Debian's python3-jsonschema as the reference
// validator for the schemas and for canned and hand-made answers.
#include <gtest/gtest.h>

#include <set>

#include "base/child.h"
#include "base/context.h"
#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/store/atomic.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/prompts/embedded.h"
#include "zarnu-tools/code/src/bot/prompts/json.h"

namespace tools::bot::prompts {
namespace {

// The mock provider's answer rule for a parsed schema.
int mockRule(const Value& schema) {
  std::string text;
  EXPECT_FALSE(schema.MarshalJSON(&text));
  return mock::AnswerRule(text);
}

Value schemaOf(const std::string& name) {
  const std::string_view* bytes = FindFile(EmbeddedTree(), "schemas/" + name + "-schema.json");
  EXPECT_NE(bytes, nullptr) << name;
  if (!bytes) return Value{};
  base::Result<Value> v = ParseJSON(*bytes);
  EXPECT_TRUE(v.ok()) << name;
  return v.ok() ? *v : Value{};
}

TEST(ShippedSchemasTest, EachTakesTheMockRuleItIsMeantFor) {
  struct Case {
    const char* schema;
    int rule;
  } cases[] = {
      {"scene-stage1-claims-v5", 1},
      {"scene-entities", 2},
      {"scene-story-data", 2},
      {"scene-relations", 3},
      {"relationship", 5},
      {"scene", 10},
      {"location-story", 11},
      {"location-setting", 12},
      {"location-mentions", 13},
      {"character-story", 14},
      {"character-casting", 15},
      {"character-ties", 16},
      {"premise", 17},
      {"coverage", 17},
      {"journey-chunk-summary", 17},
      {"character-journey", 17},
  };
  std::set<std::string> seen;
  for (const Case& c : cases) {
    EXPECT_EQ(mockRule(schemaOf(c.schema)), c.rule) << c.schema;
    seen.insert(std::string("schemas/") + c.schema + "-schema.json");
  }
  size_t schemas = 0;
  for (const RawFile& f : EmbeddedTree().entries) schemas += f.path.substr(0, 8) == "schemas/";
  EXPECT_EQ(seen.size(), schemas);
  // The closing scene's schema requires "closure" and gets the closing answer.
  Value closing = schemaOf("scene");
  for (auto& [k, v] : closing.object) {
    if (k == "required") v.array.push_back(Value::String("closure"));
  }
  EXPECT_EQ(mockRule(closing), 101);
}

// Runs the reference validator over a table of (schema, answer, valid?)
// cases kept in reference_answers.json beside the tree.
TEST(ShippedSchemasTest, ReferenceValidatorAgrees) {
  base::ScopedTempDir tmp;
  ASSERT_FALSE(WriteTo(tmp.path()));
  std::string script = tmp.path() + "/check.py";
  ASSERT_FALSE(tolq::atomicWrite(script, R"PY(import json, sys, os
import jsonschema
root = sys.argv[1]
bad = 0
schemas = sorted(os.listdir(os.path.join(root, 'schemas')))
for name in schemas:
    doc = json.load(open(os.path.join(root, 'schemas', name)))
    cls = jsonschema.validators.validator_for(doc)
    want = {'https://json-schema.org/draft/2020-12/schema': jsonschema.Draft202012Validator,
            'http://json-schema.org/draft-07/schema#': jsonschema.Draft7Validator}[doc['$schema']]
    if cls is not want:
        print('%s: validator %s' % (name, cls.__name__)); bad += 1
    try:
        cls.check_schema(doc)
    except jsonschema.SchemaError as e:
        print('%s: meta-schema: %s' % (name, e.message)); bad += 1
    # Every listed member is required and every object is closed, except the
    # relationship schema's three objects.
    def walk(node, path):
        global bad
        if isinstance(node, dict):
            if 'properties' in node:
                if sorted(node.get('required', [])) != sorted(node['properties']) and not (name == 'scene-schema.json' and path == ''):
                    print('%s%s: required differs from properties' % (name, path)); bad += 1
                if node.get('additionalProperties') is not False and name != 'relationship-schema.json':
                    print('%s%s: object not closed' % (name, path)); bad += 1
            for k, v in node.items():
                walk(v, path + '/' + k)
        elif isinstance(node, list):
            for i, v in enumerate(node):
                walk(v, path + '/' + str(i))
    walk(doc, '')
cases = json.load(open(sys.argv[2]))
for c in cases:
    doc = json.load(open(os.path.join(root, 'schemas', c['schema'] + '-schema.json')))
    if c.get('closing'):
        doc['required'] = doc['required'] + ['closure']
    errors = list(jsonschema.validators.validator_for(doc)(doc).iter_errors(c['answer']))
    if bool(errors) == c['valid']:
        print('%s: want valid=%s, errors=%s' % (c['name'], c['valid'], [e.message for e in errors][:2])); bad += 1
sys.exit(1 if bad else 0)
)PY"));
  // Run without a shell, so that the paths (of the checkout, of the
  // temporary folder) reach the script whole whatever they hold.
  base::ChildSpec spec;
  spec.argv = {"/usr/bin/python3", script, tmp.path(),
               std::string(ZARNU_PROMPT_TREE_DIR) + "/../testdata/reference_answers.json"};
  spec.merge_stderr = true;
  base::ChildRun run;
  base::Error err = base::RunChild(base::Background(), spec, &run);
  EXPECT_FALSE(err) << err.message() << "\n" << run.out;
}

}  // namespace
}  // namespace tools::bot::prompts
