/*
 * Tests the analysis mapping first on short handwritten documents, then on documents produced by
 * running the built tool. The suite fixture imports a sample screenplay and analyses it once, and
 * the fixture's tests then read the package this leaves in a temporary directory. Each stored
 * document goes through both the mapping and the cli parser, and the two records are compared by
 * way of the cli's field tables. The last test compares the printed output of the tool's query
 * with the stored bytes in the same way. The fixture needs the tool binary and the source tree at
 * the paths its two ZARNU macros give.
 */
#include "zarnu-tui/internal/zarnud/mapping.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/child.h"
#include "base/fileio.h"
#include "base/mkdirall.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnu-tui/internal/cli/analysis_parse.h"
#include "zarnu-tui/internal/cli/analysis_paths.h"
#include "zarnu-tui/internal/cli/payload.h"

namespace tui::zarnud {
namespace {

using Strings = std::vector<std::string>;

TEST(MappingTest, SceneDocuments) {
  // The _provenance member has no field to land in and must not make the document fail.
  base::Result<domain::SceneAnalysis> a = mapSceneAnalysis(R"({
    "title": "Dock", "summary": "s", "_provenance": {"model": "m"},
    "narrative": {"story_role": "inciting", "themes": ["loss", "loss"]},
    "structure": {"estimated_runtime_minutes": 3, "length_pages": 1.5},
    "characters": {"speaking": [{"name": "Mara"}], "non_speaking": [{"name": "Guard", "reason": "asleep"}, {"name": "Cat"}]}
  })");
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->title, "Dock");
  EXPECT_EQ(a->narrative_role, "inciting");
  // Repeated entries in a list are kept as they are; only a repeated key is an error.
  EXPECT_EQ(a->themes, (Strings{"loss", "loss"}));
  EXPECT_EQ(a->estimated_runtime, "3");
  EXPECT_EQ(a->length_pages, "1.5");
  EXPECT_EQ(a->speaking_chars, Strings{"Mara"});
  EXPECT_EQ(a->non_speaking_chars, (Strings{"Guard", "Cat"}));
  // Cat has no reason, and the empty string holds its place so that the reasons stay aligned with
  // the names.
  EXPECT_EQ(a->non_speaking_details, (Strings{"asleep", ""}));

  // Pairs of raw JSON and the text expected for it. The JSON is spliced into the document
  // unquoted, so the string row has to carry its own quotes.
  const std::pair<std::string, std::string> values[] = {
      {"\"about two\"", "about two"}, {"true", "true"}, {"null", ""}, {"0.75", "0.75"}, {"[1, 2]", "[1,2]"},
      {"{\"a\": 1}", "{\"a\":1}"},
  };
  for (const auto& [json, want] : values) {
    base::Result<domain::SceneAnalysis> v = mapSceneAnalysis("{\"structure\": {\"length_pages\": " + json + "}}");
    ASSERT_TRUE(v.ok()) << json;
    EXPECT_EQ(v->length_pages, want) << json;
  }
}

TEST(MappingTest, FlatDocumentsAndFailures) {
  base::Result<domain::CharacterAnalysis> c =
      mapCharacterAnalysis(R"({"summary": "lead", "traits": ["brave"], "genre_fit": "noir", "extra": 1})");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->summary, "lead");
  EXPECT_EQ(c->traits, Strings{"brave"});
  EXPECT_EQ(c->genre_fit, "noir");
  base::Result<domain::LocationAnalysis> l = mapLocationAnalysis(R"({"atmosphere": "cold", "symbols": ["bell"]})");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->atmosphere, "cold");
  EXPECT_EQ(l->symbols, Strings{"bell"});

  // rfind with position 0 can match only at the start, so a result of 0 means that the message
  // begins with the prefix. This document fails because its top level is a list, not an object.
  EXPECT_EQ(mapCharacterAnalysis("[1]").error().message().rfind("parse character analysis: ", 0), 0u);
  // Here a string stands where a list of traits is expected.
  EXPECT_EQ(mapLocationAnalysis(R"({"traits": "brave"})").error().message().rfind("parse location analysis: ", 0), 0u);
  EXPECT_EQ(mapSceneAnalysis(R"({"title": "a", "title": "b"})").error().message().rfind("parse scene analysis: ", 0),
            0u);
  // A number is refused for an ordinary text field, although the same number is accepted for
  // length_pages, which is held as raw JSON.
  EXPECT_FALSE(mapSceneAnalysis(R"({"summary": 3})").ok());
}

TEST(MappingTest, TheFlatKeyComesFirstThenTheDocumentsPaths) {
  // A document in the tool's shape, with a flat key beside it.
  base::Result<domain::LocationAnalysis> l = mapLocationAnalysis(
      R"({"summary": "flat", "story": {"summary": "nested", "role": {"function": "anchor"}},
          "setting": {"atmosphere": "salt and rust"}, "_provenance": {"made_by": {"model": "mock"}}})");
  ASSERT_TRUE(l.ok()) << l.error().message();
  // The summary is given both ways and the flat one wins; the next two fields have no flat key and
  // come from the nested members.
  EXPECT_EQ(l->summary, "flat");
  EXPECT_EQ(l->atmosphere, "salt and rust");
  EXPECT_EQ(l->narrative_role, "anchor");
  base::Result<domain::CharacterAnalysis> c = mapCharacterAnalysis(
      R"({"story": {"summary": "A guarded figure.", "role": {"function": "Carries the story.", "weight": "main"}}})");
  ASSERT_TRUE(c.ok()) << c.error().message();
  // This document has no flat keys for these fields, so all three values come from the second pass
  // of the mapping.
  EXPECT_EQ(c->summary, "A guarded figure.");
  EXPECT_EQ(c->narrative_role, "Carries the story.");
  EXPECT_EQ(c->narrative_importance, "main");
  // The flat keys keep their strict types.
  EXPECT_FALSE(mapLocationAnalysis(R"({"summary": 3, "story": {"summary": "nested"}})").ok());
}

// The records of one document agree field by field.
template <class Record>
void expectSameRecord(const std::vector<cli::AnalysisField<Record>>& fields, const Record& a, const Record& b,
                      const std::string& doc) {
  // Each row of the table points to either a text member or a list member, so a null text pointer
  // means that the list pointer is the one to follow. Only fields listed in the table are
  // compared. EXPECT lets one run report every field that differs.
  for (const cli::AnalysisField<Record>& f : fields) {
    if (f.text != nullptr) {
      EXPECT_EQ(a.*f.text, b.*f.text) << f.name << " of " << doc;
    } else {
      EXPECT_EQ(a.*f.list, b.*f.list) << f.name << " of " << doc;
    }
  }
}

// The sample imported and analysed by the built tool on its mock provider,
// once for the suite: the documents both readings are tested against are
// the tool's own, so a change of their shape shows here.
class ToolDocumentsTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // Has to come first: tool() takes the child's HOME from dir_, and the package path lies below
    // it.
    dir_ = new base::ScopedTempDir();
    package_ = new std::string(dir_->path() + "/Kestrel.tolq");
    const std::string sample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";
    // The import creates the package that the three analysis runs then work on, so it must come
    // before them.
    ASSERT_NO_FATAL_FAILURE(tool({"parser", "parse", "--output", *package_, sample}));
    for (const char* run : {"analyze-all-scenes", "analyze-all-characters", "analyze-all-locations"}) {
      ASSERT_NO_FATAL_FAILURE(tool({"bot", run, "--provider", "mock", *package_}));
    }
  }
  static void TearDownTestSuite() {
    // The statics are raw pointers, so nothing else would release them when the suite ends.
    delete package_;
    delete dir_;
  }

  // Runs the built tool in the suite's home, every proxy at a closed port;
  // its standard output.
  static std::string tool(const std::vector<std::string>& args) {
    base::ChildSpec spec;
    spec.argv = {ZARNU_TOOLS_BINARY};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    // The proxy names come in lower and upper case because programs differ in which they read. A
    // request sent through them meets a closed port, while NO_PROXY leaves loopback addresses
    // direct.
    spec.env = std::vector<std::string>{"HOME=" + dir_->path(),
                                        "PATH=/usr/bin:/bin",
                                        "http_proxy=http://127.0.0.1:9",
                                        "https_proxy=http://127.0.0.1:9",
                                        "HTTPS_PROXY=http://127.0.0.1:9",
                                        "ALL_PROXY=http://127.0.0.1:9",
                                        "NO_PROXY=localhost,127.0.0.1,::1"};
    base::ChildRun run;
    base::Error err = base::RunChild(base::Background(), spec, &run);
    // The message reads the first two arguments, so a caller must pass at least two. EXPECT is
    // used because an ASSERT cannot stand in a function that returns a value.
    EXPECT_FALSE(err) << args[0] << " " << args[1] << ": " << err.message() << "\n" << run.err_tail;
    return run.out;
  }

  // The stored documents of a kind: (entity id, bytes), every one the tool
  // wrote.
  static std::vector<std::pair<std::string, std::string>> documents(const std::string& kind) {
    std::vector<std::pair<std::string, std::string>> out;
    // The layout is analysis/<kind>/<entity id>/<kind>.json, so the directory's name serves as the
    // id. The iteration order is unspecified, and callers must not rely on it.
    for (const auto& entry : std::filesystem::directory_iterator(*package_ + "/analysis/" + kind)) {
      base::Result<std::string> bytes = base::ReadFile(entry.path().string() + "/" + kind + ".json");
      EXPECT_TRUE(bytes.ok()) << entry.path();
      if (bytes.ok()) out.emplace_back(entry.path().filename().string(), *bytes);
    }
    // An empty list is a failure in itself; otherwise a loop over the documents would pass with
    // nothing checked.
    EXPECT_FALSE(out.empty()) << kind;
    return out;
  }

  // Gives the checks the plain JSON tree, so that they can look up a nested value without going
  // through the record under test.
  static tolq::JsonObject decoded(const std::string& bytes) {
    tolq::JsonObject doc;
    EXPECT_FALSE(jsonx::Unmarshal(bytes, &doc));
    return doc;
  }

  // Static because SetUpTestSuite is static and all tests of the suite share one package. They are
  // public so that the free function templates below can use the package too.
  static base::ScopedTempDir* dir_;
  static std::string* package_;
};

base::ScopedTempDir* ToolDocumentsTest::dir_ = nullptr;
std::string* ToolDocumentsTest::package_ = nullptr;

// Every stored document of a kind, read by the daemon's mapping and by the
// tool-output parsing: both succeed and agree field by field; check gets
// the record and the decoded document.
template <class Record>
void forEachDocument(const std::string& kind, base::Result<Record> (*map)(std::string_view),
                     base::Result<Record> (*parse)(std::string_view),
                     const std::vector<cli::AnalysisField<Record>>& fields,
                     const std::function<void(const Record&, const tolq::JsonObject&)>& check) {
  for (const auto& [id, bytes] : ToolDocumentsTest::documents(kind)) {
    SCOPED_TRACE(id);
    base::Result<Record> daemon = map(bytes);
    // An ASSERT leaves only this function, so the remaining documents are skipped but the calling
    // test goes on.
    ASSERT_TRUE(daemon.ok()) << daemon.error().message();
    base::Result<Record> printed = parse(bytes);
    ASSERT_TRUE(printed.ok()) << printed.error().message();
    expectSameRecord(fields, *daemon, *printed, id);
    check(*daemon, ToolDocumentsTest::decoded(bytes));
  }
}

TEST_F(ToolDocumentsTest, LocationDocuments) {
  // A single location may lack a summary as long as it has an atmosphere, so the summaries are
  // counted across all documents and at least one must be present.
  int with_summary = 0;
  // The record type is spelled out because a lambda cannot be matched against the std::function
  // parameter when the compiler deduces Record.
  forEachDocument<domain::LocationAnalysis>(
      "location", &mapLocationAnalysis, &cli::parseLocationAnalysis, cli::LocationAnalysisFields(),
      [&](const domain::LocationAnalysis& a, const tolq::JsonObject& doc) {
        EXPECT_EQ(a.summary, cli::nestedString(doc, {"story", "summary"}));
        EXPECT_EQ(a.atmosphere, cli::nestedString(doc, {"setting", "atmosphere"}));
        EXPECT_EQ(a.narrative_role, cli::nestedString(doc, {"story", "role", "function"}));
        // The role's weight lands in significance for a location; for a character the same path
        // feeds narrative_importance.
        EXPECT_EQ(a.significance, cli::nestedString(doc, {"story", "role", "weight"}));
        EXPECT_FALSE(a.atmosphere.empty() && a.summary.empty()) << "a location that shows nothing";
        with_summary += !a.summary.empty();
      });
  EXPECT_GT(with_summary, 0);
}

TEST_F(ToolDocumentsTest, CharacterDocuments) {
  forEachDocument<domain::CharacterAnalysis>(
      "character", &mapCharacterAnalysis, &cli::parseCharacterAnalysis, cli::CharacterAnalysisFields(),
      [](const domain::CharacterAnalysis& a, const tolq::JsonObject& doc) {
        // Stricter than for locations: every character must have a summary. It also keeps the
        // comparison on the next line from passing on two empty strings.
        EXPECT_FALSE(a.summary.empty());
        EXPECT_EQ(a.summary, cli::nestedString(doc, {"story", "summary"}));
        EXPECT_EQ(a.arc, cli::nestedString(doc, {"story", "arc", "shape"}));
        EXPECT_EQ(a.end_state, cli::nestedString(doc, {"story", "arc", "end", "state"}));
        EXPECT_EQ(a.narrative_role, cli::nestedString(doc, {"story", "role", "function"}));
        EXPECT_EQ(a.narrative_importance, cli::nestedString(doc, {"story", "role", "weight"}));
      });
}

TEST_F(ToolDocumentsTest, SceneDocuments) {
  forEachDocument<domain::SceneAnalysis>(
      "scene", &mapSceneAnalysis, &cli::parseSceneAnalysis, cli::SceneAnalysisFields(),
      [](const domain::SceneAnalysis& a, const tolq::JsonObject& doc) {
        EXPECT_FALSE(a.summary.empty());
        EXPECT_EQ(a.title, cli::nestedString(doc, {"title"}));
        // Pacing stands at the top level here, whereas the mapping's first pass looks for it under
        // "structure", so this value arrives by the second pass. The same holds for
        // speaking_characters below, which the first pass expects as characters.speaking.
        EXPECT_EQ(a.pacing, cli::nestedString(doc, {"pacing"}));
        EXPECT_EQ(a.narrative_role, cli::nestedString(doc, {"narrative", "story_role"}));
        EXPECT_EQ(a.speaking_chars, cli::nestedNameList(doc, {"speaking_characters"}));
      });
}

// The first document of a kind as the tool's query prints it (compact,
// where the store indents), read through the tool-output parsing, gives
// what the daemon's mapping gives for the stored bytes.
template <class Record>
void expectQuerySameAsStored(const std::string& kind, base::Result<Record> (*parse)(std::string_view),
                             base::Result<Record> (*map)(std::string_view),
                             const std::vector<cli::AnalysisField<Record>>& fields) {
  // Named before it is used because id and bytes below refer into it. Which document comes first
  // depends on the directory order, so the comparison has to hold for any of them.
  const auto docs = ToolDocumentsTest::documents(kind);
  ASSERT_FALSE(docs.empty());
  const auto& [id, bytes] = docs.front();
  const std::string printed =
      ToolDocumentsTest::tool({"bot", "query-analysis", *ToolDocumentsTest::package_, kind, id, "--json"});
  base::Result<Record> parsed = parse(printed);
  ASSERT_TRUE(parsed.ok()) << printed;
  base::Result<Record> mapped = map(bytes);
  ASSERT_TRUE(mapped.ok());
  expectSameRecord(fields, *parsed, *mapped, id);
  // Two empty records would also agree, so this makes sure that the query printed something
  // readable.
  EXPECT_FALSE(parsed->summary.empty()) << printed;
}

TEST_F(ToolDocumentsTest, TheToolsQueryOutputReadsAsTheDaemonsDocument) {
  // The parser comes before the mapping here, the reverse of forEachDocument. Both function
  // pointers have the same type, so swapping them would still compile.
  expectQuerySameAsStored<domain::SceneAnalysis>("scene", &cli::parseSceneAnalysis, &mapSceneAnalysis,
                                                 cli::SceneAnalysisFields());
  expectQuerySameAsStored<domain::CharacterAnalysis>("character", &cli::parseCharacterAnalysis, &mapCharacterAnalysis,
                                                     cli::CharacterAnalysisFields());
  expectQuerySameAsStored<domain::LocationAnalysis>("location", &cli::parseLocationAnalysis, &mapLocationAnalysis,
                                                    cli::LocationAnalysisFields());
}

}  // namespace
}  // namespace tui::zarnud
