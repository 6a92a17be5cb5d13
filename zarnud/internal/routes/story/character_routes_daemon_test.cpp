// A character's appearance and images, its voice brief, field suggestions
// and pending suggestions through the built daemon and the real tool, over
// the sample screenplay imported and analysed with the mock provider by the
// built zarnu-tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "base/encoding.h"
#include "base/fileio.h"
#include "custody/url.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/media/media_testing.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/json_value.h"
#include "tolqprotocol/story/story_index.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/routes/story/appearance.h"
#include "zarnud/internal/routes/story/field_suggestions.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tolq::JsonValue;

// Runs a daemon over the analysed sample and keeps the story index, from which the test takes real
// character ids.
class CharacterRoutesDaemonTest : public AnalysedSampleTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(sample().empty());
    // Unmarshal returns an error that converts to true when set, so ASSERT_FALSE means the parse
    // succeeded.
    ASSERT_FALSE(jsonx::Unmarshal(base::ReadFile(sample() + "/story/story.json").value(), &index_));
    ASSERT_FALSE(index_.characters.empty());
    ASSERT_TRUE(daemon_.Start());
  }

  // The path is escaped because it travels in a query string, where a character such as "&" would
  // end the value early.
  static std::string q() { return "projectPath=" + custody::QueryEscape(sample()); }
  // Loads the ledger at each call instead of keeping a handle, since it is the daemon that writes
  // it between calls.
  size_t changes() {
    return tolq::Load<tolq::Ledger>(base::Background(), sample(), "").value().Value()->changes.size();
  }
  // The field is fixed as "look", and context is sent even when empty, which has to act as though
  // none were given.
  std::string suggest(const std::string& root, const std::string& type, const std::string& id,
                      const std::string& extra = "") {
    return jsonx::Marshal(std::map<std::string, std::string>{{"projectPath", root},
                                                             {"entityType", type},
                                                             {"entityId", id},
                                                             {"field", "look"},
                                                             {"context", extra}})
        .value();
  }

  tolq::StoryIndex index_;
  daemontest::Daemon daemon_;
};

// One test, so that the suite's fixture (an import and three mock runs)
// is made once.
TEST_F(CharacterRoutesDaemonTest, OverTheAnalysedSample) {
  const std::string character = index_.characters[0];
  const std::string folder = sample() + "/assets/characters/" + character;
  const std::string who = q() + "&characterId=" + character;

  // The voice brief of a character whose mock analysis states no voice.
  EXPECT_EQ(daemon_.Do("GET", "/api/characters/voice-brief?" + who).body,
            "{\"characterId\":\"" + character +
                R"(","speaks":false,"description":"","auditionLines":[],"suggested":[]})"
                "\n");
  // Twenty-six zeros pass the form check, so this reaches the analysis lookup and gets
  // NOT_ANALYSED; the 25 zeros used further down fail on form with 400.
  EXPECT_EQ(
      daemon_.Do("GET", "/api/characters/voice-brief?" + q() + "&characterId=character_" + std::string(26, '0')).body,
      R"({"error":{"code":"NOT_ANALYSED","message":"this character has not been analysed"}})"
      "\n");

  // Appearance: none yet; an upload of exactly 10 MiB is stored under its
  // name, one byte more is refused.
  EXPECT_EQ(daemon_.Do("GET", "/api/characters/appearance?" + who).body,
            "{\"referenceImages\":[],\"generatedArtwork\":[]}\n");
  // A real 4 by 4 image padded with zero bytes up to the limit: the file keeps its PNG start, and
  // its size is exact.
  std::string png = mediatest::PNG(4, 4);
  png.resize(kMaxAppearanceImageBytes, '\0');
  // A save whose primary image is the first upload.
  auto save = [&](const std::vector<std::pair<std::string, std::string>>& uploads) {
    std::string images;
    for (const auto& [name, bytes] : uploads) {
      images += (images.empty() ? "" : ",") + std::string(R"({"name":")") + name + R"(","data":")" +
                base::Base64Encode(bytes) + "\"}";
    }
    return daemon_.Do("POST", "/api/characters/appearance",
                      R"({"projectPath":)" + JSONText(sample()) + R"(,"characterId":")" + character +
                          R"(","appearance":{"primaryImage":")" + uploads[0].first + R"("},"images":[)" + images +
                          "]}");
  };
  // Saved twice under one name: the second save must replace the first, leaving one entry in
  // referenceImages and not two.
  for (int i = 0; i < 2; ++i) {
    server::Reply saved = save({{"Front.PNG", png}});
    ASSERT_EQ(saved.status, 200) << saved.body.substr(0, 300);
    EXPECT_EQ(saved.body, R"({"referenceImages":["Front.PNG"],"generatedArtwork":[],"primaryImage":"Front.PNG"})"
                          "\n");
  }
  EXPECT_EQ(base::ReadFile(folder + "/Front.PNG").value(), png);
  // One byte over the limit, which shows that the limit itself is inclusive.
  server::Reply big = save({{"big.png", png + "x"}});
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, R"({"error":{"code":"FILE_TOO_LARGE","message":"image exceeds 10MB limit: big.png"}})"
                      "\n");
  EXPECT_EQ(
      daemon_.Do("GET", "/api/characters/appearance?" + q() + "&characterId=character_" + std::string(25, '0')).status,
      400);

  // The image is served as a static file.
  const std::string image = "/api/characters/appearance/image?" + who + "&filename=Front.PNG";
  server::Reply whole = daemon_.Do("GET", image);
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers["content-type"], "image/png");
  EXPECT_EQ(whole.body.size(), png.size());
  // Both ends of a byte range are included, so 0-3 asks for four bytes, the same as substr(0, 4).
  server::Reply part = daemon_.Do("GET", image, "", {"Range: bytes=0-3"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, png.substr(0, 4));
  // Sending back the very time the server gave must count as unmodified, which needs both sides to
  // agree to the second.
  EXPECT_EQ(daemon_.Do("GET", image, "", {"If-Modified-Since: " + whole.headers["last-modified"]}).status, 304);
  EXPECT_EQ(daemon_.Do("GET", "/api/characters/appearance/image?" + who).body,
            R"({"error":{"code":"INVALID_REQUEST","message":"projectPath, characterId, and filename are required"}})"
            "\n");
  // %00 decodes to a NUL byte. Code that treated the name as a C string would stop there and serve
  // the existing Front.PNG, so 404 shows that the whole name counts.
  EXPECT_EQ(daemon_.Do("GET", "/api/characters/appearance/image?" + who + "&filename=Front.PNG%00.txt").status, 404);
  EXPECT_EQ(daemon_
                .Do("GET", "/api/characters/appearance/image?projectPath=P%00&characterId=" + character +
                               "&filename=Front.PNG")
                .status,
            400);

  // Deleting the primary image clears it and removes the file in one
  // change; two deletes of one character at once both land.
  size_t before = changes();
  ASSERT_EQ(daemon_.Do("DELETE", image).status, 200);
  EXPECT_EQ(changes(), before + 1);
  EXPECT_FALSE(std::filesystem::exists(folder + "/Front.PNG"));
  // One-byte files are enough here because a deletion does not depend on the content. a.png is the
  // primary image, so one of the two deletions also has to clear that.
  ASSERT_EQ(save({{"a.png", "A"}, {"b.png", "B"}}).status, 200);
  // Sized before the threads start, so each writes its own element and the vector does not move
  // beneath them.
  std::vector<long> status(2);
  std::vector<std::thread> deletes;
  for (int i = 0; i < 2; ++i) {
    // i is captured by value, since the loop changes it while the threads run.
    deletes.emplace_back([&, i] {
      // Indexing the literal picks one letter: i = 0 asks for a.png and i = 1 for b.png.
      status[i] =
          daemon_.Do("DELETE", "/api/characters/appearance/image?" + who + "&filename=" + "ab"[i] + std::string(".png"))
              .status;
    });
  }
  // Both threads must finish before status is read and before it is destroyed.
  for (std::thread& t : deletes) t.join();
  // Two 200s alone would not reveal a lost update. If one deletion overwrote the other's result,
  // an image would still be listed in the appearance read next.
  EXPECT_EQ(status, (std::vector<long>{200, 200}));
  EXPECT_EQ(daemon_.Do("GET", "/api/characters/appearance?" + who).body,
            "{\"referenceImages\":[],\"generatedArtwork\":[]}\n");

  // Field suggestions: the real tool has no model command, so the answer
  // carries the prompt, built from the analysis and the tool's graph view.
  base::ChildRun graph = RunBuiltTool(daemon_.home(), {"graph", "query", "character", sample(), "--id", character});
  // The tool is run directly with the daemon's home, and its output is what the prompt's graph
  // section is compared with.
  ASSERT_EQ(graph.code, 0) << graph.err;
  // The tool stamps its graph view when it is asked; the stamps are left out.
  auto unstamped = [](const std::string& text) {
    // The pattern expects one space after the colon, as in the indented JSON. The key is kept and
    // the value emptied, so "created_at": "x" becomes "created_at": "".
    static const std::regex stamp(R"re("(created_at|updated_at)": "[^"]*")re");
    return std::regex_replace(text, stamp, "\"$1\": \"\"");
  };
  // The tool's output is parsed and written again with a two-space indent, because the comparison
  // is by text and spacing counts. The blank line at the end belongs to the section.
  const std::string graph_piece =
      unstamped("--- graph data ---\n" + jsonx::MarshalIndent(ParseJSON(graph.out), "  ").value() + "\n\n");
  // Without a context the prompt must leave out the "Additional context" paragraph entirely; with
  // one, the paragraph comes before the closing instruction.
  for (const std::string& extra : std::vector<std::string>{"", "in the rain"}) {
    server::Reply r = daemon_.Do("POST", "/api/suggest", suggest(sample(), "character", character, extra));
    ASSERT_EQ(r.status, 200) << r.body;
    JsonValue answer = ParseJSON(r.body);
    EXPECT_EQ(answer.object["confidence"].string, "pending");
    EXPECT_EQ(answer.object["status"].string, "provider_required");
    EXPECT_EQ(answer.object["message"].string,
              "LLM suggestion requires a configured analysis provider. Prompt is ready for dispatch.");
    // The order is checked too: analysis comes first in the prompt and appearance last, just
    // before the instruction.
    EXPECT_EQ(EncodeJSON(answer.object["context_used"]), R"(["analysis","graph","appearance"])");
    const std::string& prompt = answer.object["prompt"].string;
    EXPECT_THAT(prompt, StartsWith("Based on the following character data, suggest a value for the field 'look'.\n\n"
                                   "--- analysis data ---\n{\n  \""));
    EXPECT_THAT(unstamped(prompt), HasSubstr(graph_piece));
    const std::string tail =
        (extra.empty() ? "" : "Additional context: " + extra + "\n\n") +
        "Provide a concise, appropriate value for 'look'. Respond with just the value, no explanation.";
    // The {} depends on the deletions above; an image left behind would appear in this section.
    EXPECT_THAT(prompt, HasSubstr("\n\n--- appearance data ---\n{}\n\n" + tail)) << "the emptied appearance";
    // The check above finds the text anywhere, while this one requires the prompt to end with it.
    EXPECT_EQ(prompt.substr(prompt.size() - tail.size()), tail);
  }
  // The id is a character's but the type says object, so the mismatch is refused before a prompt
  // is built.
  EXPECT_EQ(daemon_.Do("POST", "/api/suggest", suggest(sample(), "object", character)).status, 400);

  // A fresh import has no analysis: nothing to suggest from, nothing to
  // dismiss.
  base::ScopedTempDir fresh;
  base::Result<std::string> bare = tolqdatatest::ImportSample(fresh.path());
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  tolq::StoryIndex bare_index;
  ASSERT_FALSE(jsonx::Unmarshal(base::ReadFile(*bare + "/story/story.json").value(), &bare_index));
  // The scene comes from the fresh package's own index, so the refusal is about missing data and
  // not about an unknown id.
  EXPECT_EQ(daemon_.Do("POST", "/api/suggest", suggest(*bare, "scene", bare_index.scenes[0])).body,
            R"({"error":{"code":"NO_CONTEXT","message":"no analysis or graph data found for entity"}})"
            "\n");
  // q() names the analysed sample, not the fresh import; the dismissal below is the request that
  // goes to the fresh one.
  EXPECT_EQ(daemon_.Do("GET", "/api/dashboard/pending-suggestions?" + q()).status, 200);
  // The scene exists but holds no suggestion with this record id, so the answer is 404.
  EXPECT_EQ(daemon_
                .Do("POST", "/api/dashboard/pending-suggestions/dismiss",
                    jsonx::Marshal(std::map<std::string, std::string>{
                                       {"projectPath", *bare}, {"sceneId", bare_index.scenes[0]}, {"recordId", "r1"}})
                        .value())
                .status,
            404);
}

}  // namespace
}  // namespace zarnud::api
