// The record call: its delegate operations, the compilation of the six
// shipped answer schemas, the flattening of schema findings, the validator
// held against python3-jsonschema on the mock's canned answers and their
// mutations, and the word forms and label lookups the records share.
#include "zarnu-tools/code/src/bot/analyzers/recordcall.h"

#include <gtest/gtest.h>

#include <set>

#include "base/child.h"
#include "base/strings.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/promptdir.h"

namespace tools::bot::analyzers {
namespace {

using tolq::JsonValue;

const std::vector<std::pair<std::string, std::string>>& sixCalls() {
  static const auto* calls = new std::vector<std::pair<std::string, std::string>>{
      {"character", "story"}, {"character", "casting"}, {"character", "ties"},
      {"location", "story"},  {"location", "setting"},  {"location", "mentions"}};
  return *calls;
}

recordCall callOf(const std::string& domain, const std::string& part) {
  return newRecordCall(domain, part, "RECORD");
}

BaseAnalyzer realBase() {
  BaseAnalyzer b;
  base::Result<std::shared_ptr<FileSystemPromptRegistry>> reg = OpenPromptRegistry();
  EXPECT_TRUE(reg.ok()) << reg.error().message();
  if (reg.ok()) b.prompt_registry = *reg;
  return b;
}

TEST(RecordCallTest, DelegateOperations) {
  recordCall c = callOf("location", "setting");
  EXPECT_EQ(c.GetEntityLabel(), "Location setting");
  EXPECT_EQ(c.GetSystemPromptEntity(), "location-setting");
  EXPECT_EQ(c.GetPromptKey(), "location-setting");
  EXPECT_EQ(c.PreprocessTemplate("x {{.A}}"), "x {{.A}}");
  base::Result<prompts::TemplateVars> vars = c.BuildTemplateVars(base::Background(), "ignored");
  ASSERT_TRUE(vars.ok());
  ASSERT_EQ(vars->size(), 1u);
  EXPECT_EQ(vars->at("LOCATION_RECORD").string, "RECORD");
  recordCall unknown = callOf("character", "story");
  unknown.job = "no-such-job";
  EXPECT_EQ(unknown.GetPromptKey(), "");

  recordCall ties = callOf("character", "ties");
  base::Result<std::shared_ptr<AnalysisAnswer>> null = ties.ParseResponse("", "", "null");
  ASSERT_FALSE(null.ok());
  EXPECT_EQ(errors::CodeOf(null.error()), errors::kCodeMalformed);
  EXPECT_EQ(null.error().message(), "character ties answer is null");
  for (const char* bad : {"[1]", "\"x\"", "3", "{", R"({"a":1,"a":2})", "{\"a\":\"\xff\"}"}) {
    base::Result<std::shared_ptr<AnalysisAnswer>> r = ties.ParseResponse("", "", bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(errors::CodeOf(r.error()), errors::kCodeMalformed);
    EXPECT_EQ(r.error().message().rfind("character ties answer is not a JSON object", 0), 0u) << bad;
  }
  base::Result<std::shared_ptr<AnalysisAnswer>> ok = ties.ParseResponse("", "", R"({"pending":[]})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(dynamic_cast<RecordAnswer*>(ok->get())->value.object.count("pending"), 1u);

  std::shared_ptr<const ValidationResult> none = ties.ValidateResponse("{}");
  EXPECT_FALSE(none->IsValid());
  EXPECT_EQ(none->Issues(), (std::vector<ValidationIssue>{{"ties", "response schema is not initialized"}}));
}

TEST(RecordCallTest, ShippedSchemasCompileAndFlattenFindings) {
  BaseAnalyzer b = realBase();
  for (const auto& [domain, part] : sixCalls()) {
    recordCall c = callOf(domain, part);
    EXPECT_FALSE(compileCallSchema(b, base::Background(), &c)) << domain << " " << part;
    EXPECT_NE(c.schema, nullptr);
  }
  recordCall story = callOf("character", "story");
  ASSERT_FALSE(compileCallSchema(b, base::Background(), &story));
  std::shared_ptr<const ValidationResult> notjson = story.ValidateResponse("{");
  EXPECT_EQ(notjson->Issues(), (std::vector<ValidationIssue>{{"story", "the answer is not valid JSON"}}));
  std::shared_ptr<const ValidationResult> r = story.ValidateResponse(
      R"({"arc":{"start":{"state":"a","scenes":[]},"turns":[{"scene":"S1","change":"c","kind":"victory"}],)"
      R"("end":{"state":"b","scenes":[]},"shape":"holds"},"relationships":[],)"
      R"("want":{"goal":"g","obstacle":"o","scenes":[]},"role":{"weight":"main","function":"f"}})");
  ASSERT_FALSE(r->IsValid());
  std::vector<ValidationIssue> issues = r->Issues();
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].field, "required");
  EXPECT_NE(issues[0].message.find("\"summary\""), std::string::npos) << issues[0].message;
  EXPECT_EQ(issues[1].field, "arc.turns.0.kind");
  EXPECT_NE(issues[1].message.find("/arc/turns/0/kind"), std::string::npos) << issues[1].message;
  EXPECT_NE(issues[1].message.find("\"victory\""), std::string::npos);
  EXPECT_NE(r->ErrorString().find("arc.turns.0.kind: "), std::string::npos);

  EXPECT_EQ(schemaIssues(base::Error::New("plain")), (std::vector<ValidationIssue>{{"", "plain"}}));
}

TEST(RecordCallTest, SchemaThatCannotBeLoaded) {
  // Without a registry the schema cannot be loaded: coded 2999, the label.
  recordCall c = callOf("character", "story");
  BaseAnalyzer none;
  base::Error err = compileCallSchema(none, base::Background(), &c);
  ASSERT_TRUE(err);
  EXPECT_EQ(errors::CodeOf(err), errors::kCodeGeneral);
  EXPECT_EQ(err.message().rfind("failed to load Character story response schema", 0), 0u);
}

// The leaf findings of python3-jsonschema for each instance, as
// "location keyword" lines, one list per instance.
const char* kPythonChecker = R"PY(
import json, sys
from jsonschema import Draft202012Validator
data = json.load(sys.stdin)
v = Draft202012Validator(data["schema"])
def leaves(errors, out):
    for e in errors:
        if e.context:
            leaves(e.context, out)
        else:
            out.append("/".join(str(p) for p in e.absolute_path) + " " + e.validator)
result = []
for inst in data["instances"]:
    out = []
    leaves(v.iter_errors(inst), out)
    result.append(sorted(out))
json.dump(result, sys.stdout)
)PY";

std::vector<std::string> ourLeaves(const jsonschema::ValidationError& e) {
  std::vector<std::string> out;
  if (e.causes.empty()) {
    out.push_back(base::Join(e.instance_location, "/") + " " + e.keyword_location.back());
    return out;
  }
  for (const jsonschema::ValidationError& c : e.causes) {
    for (std::string& s : ourLeaves(c)) out.push_back(std::move(s));
  }
  return out;
}

// Every mutation of one value, at every node: the value made null, a text
// made a number and a word outside every enum, an extra member, each member
// dropped.
void mutate(const JsonValue& root, const JsonValue& v, std::vector<std::string>& path, std::vector<JsonValue>* out) {
  auto apply = [&](const std::function<void(JsonValue*)>& change) {
    JsonValue copy = root;
    JsonValue* node = &copy;
    for (const std::string& p : path) {
      node = node->kind == JsonValue::Kind::kObject ? &node->object[p] : &node->array[std::stoul(p)];
    }
    change(node);
    out->push_back(std::move(copy));
  };
  if (!path.empty()) {
    apply([](JsonValue* n) { *n = JsonValue::Null(); });
    if (v.kind == JsonValue::Kind::kString) {
      apply([](JsonValue* n) { *n = JsonValue::Number(7); });
      apply([](JsonValue* n) { *n = JsonValue::String("zz_not_in_any_enum"); });
    }
  }
  if (v.kind == JsonValue::Kind::kObject) {
    apply([](JsonValue* n) { n->object["zz_extra"] = JsonValue::String("x"); });
    for (const auto& [k, child] : v.object) {
      apply([k = k](JsonValue* n) { n->object.erase(k); });
      path.push_back(k);
      mutate(root, child, path, out);
      path.pop_back();
    }
  }
  if (v.kind == JsonValue::Kind::kArray) {
    for (size_t i = 0; i < v.array.size(); ++i) {
      path.push_back(std::to_string(i));
      mutate(root, v.array[i], path, out);
      path.pop_back();
    }
  }
}

TEST(RecordCallTest, VerdictsMatchPythonJsonschema) {
  BaseAnalyzer b = realBase();
  mock::MockProvider mockp;
  for (const auto& [domain, part] : sixCalls()) {
    recordCall c = callOf(domain, part);
    ASSERT_FALSE(compileCallSchema(b, base::Background(), &c));
    base::Result<std::string> schema = b.prompt_registry->LoadSchemaJSON(base::Background(), c.GetPromptKey());
    ASSERT_TRUE(schema.ok());
    base::Result<std::string> canned = mockp.Call(base::Background(), "", "", *schema);
    ASSERT_TRUE(canned.ok());
    JsonValue answer = *jsonschema::Decode(*canned);
    // The ties and mentions answers are empty lists; give them one entry
    // so that their inner members are mutated too.
    if (part == "ties") {
      answer = *jsonschema::Decode(
          R"({"pending":[{"record":"P1","why":"w","people":[{"lines":["L1"],"reading":"character","who":"C1"}]}]})");
    }
    if (part == "mentions") {
      answer = *jsonschema::Decode(
          R"({"wordings":[{"record":"W1","why":"w","readings":[{"lines":["L1"],"reading":"this_place","which":""}]}]})");
    }
    std::vector<JsonValue> instances = {answer};
    std::vector<std::string> path;
    mutate(answer, answer, path, &instances);
    JsonValue request = JsonValue::Object({{"schema", *jsonschema::Decode(*schema)},
                                           {"instances", JsonValue::Array(instances)}});
    std::string input;
    ASSERT_FALSE(request.MarshalJSON(&input));
    base::ChildSpec spec;
    spec.argv = {"python3", "-c", kPythonChecker};
    spec.input = input;
    base::ChildRun run;
    base::Error err = base::RunChild(base::Background(), spec, &run);
    ASSERT_FALSE(err) << err.message() << run.err_tail;
    JsonValue theirs = *jsonschema::Decode(run.out);
    ASSERT_EQ(theirs.array.size(), instances.size());
    EXPECT_TRUE(theirs.array[0].array.empty()) << domain << " " << part << ": the canned answer fails";
    int failing = 0;
    for (size_t i = 0; i < instances.size(); ++i) {
      std::vector<std::string> mine;
      if (base::Error bad = c.schema->Validate(instances[i])) {
        mine = ourLeaves(*base::As<jsonschema::ValidationError>(bad));
      }
      std::sort(mine.begin(), mine.end());
      std::vector<std::string> expected;
      for (const JsonValue& s : theirs.array[i].array) expected.push_back(s.string);
      std::string text;
      (void)instances[i].MarshalJSON(&text);
      EXPECT_EQ(mine, expected) << domain << " " << part << " " << text;
      if (!expected.empty()) ++failing;
    }
    EXPECT_GT(failing, 5) << domain << " " << part;
  }
}

TEST(RecordWordsTest, Forms) {
  EXPECT_EQ(squash("Don't go, Sam!"), "dontgosam");
  EXPECT_EQ(squash("\u00c9T\u00c9 42"), "\u00e9t\u00e942");
  EXPECT_EQ(letterWords("o'brien's"), (std::vector<std::string>{"o", "brien", "s"}));
  EXPECT_EQ(letterWords("ex-wife 2nd", true), (std::vector<std::string>{"EX", "WIFE", "ND"}));
  EXPECT_TRUE(sameName("  Anna ", "ANNA"));
  EXPECT_FALSE(sameName("Anna", "Ann"));
  EXPECT_EQ(evenPositions(4, 3), (std::vector<size_t>{0, 1, 3}));
  EXPECT_EQ(evenPositions(5, 3), (std::vector<size_t>{0, 2, 4}));
  EXPECT_EQ(evenPositions(5, 4), (std::vector<size_t>{0, 1, 2, 4}));
  EXPECT_EQ(evenPositions(2, 3), (std::vector<size_t>{0, 1}));
  JsonValue list = *jsonschema::Decode(R"(["a"," ",3," b ",null,""])");
  EXPECT_EQ(strs(&list), (std::vector<std::string>{"a", " b "}));
  JsonValue notlist = JsonValue::String("a");
  EXPECT_TRUE(strs(&notlist).empty());
  EXPECT_TRUE(strs(nullptr).empty());

  labeller l{"C", {}, {}};
  EXPECT_EQ(l.of("ANNA"), "C1");
  EXPECT_EQ(l.of("BOB"), "C2");
  EXPECT_EQ(l.of("ANNA"), "C1");
  EXPECT_EQ(l.find("CAROL"), "");
  EXPECT_EQ(l.order, (std::vector<std::string>{"ANNA", "BOB"}));
}

TEST(RecordWordsTest, GivenLabelAndRequestName) {
  const std::string request =
      "intro\nS1  scene 1 of 3 \u00b7 INT. ROOM\nC1  ANNA \u00b7 recurring \u00b7 S1, S2\nC2  BOB\n"
      "C3  \u00c9LODIE \u00b7 one scene \u00b7 S2\nP1  ANNA's mother\nL1 no label line\nS2 x\nc3  LOWER";
  struct Case {
    std::string text, label;
    bool found;
  };
  std::vector<Case> cases = {
      {"C1", "C1", true},         {"  anna ", "C1", true},         {"C2 (Bob)", "C2", true},
      {"C2 Someone Else", "C2", true}, {"\u00e9lodie", "C3", true}, {"S1", "S1", true},
      {"P1", "P1", true},         {"c3", "", false},               {"scene 1 of 3", "", false},
      {"C9", "", false},          {"LOWER", "", false},            {"", "", false},
  };
  for (const Case& c : cases) {
    auto [label, found] = givenLabel(request, c.text);
    EXPECT_EQ(label, c.label) << c.text;
    EXPECT_EQ(found, c.found) << c.text;
  }
  EXPECT_EQ(requestName(request, "C1"), "ANNA");
  EXPECT_EQ(requestName(request, "C2"), "BOB");
  EXPECT_EQ(requestName(request, "P1"), "ANNA's mother");
  EXPECT_EQ(requestName(request, "C9"), "");
}

}  // namespace
}  // namespace tools::bot::analyzers
