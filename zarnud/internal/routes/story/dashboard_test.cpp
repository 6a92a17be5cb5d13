/*
 * Drives the dashboard's sections through a test server over small story packages, and builds the
 * composition view directly where its optional times matter. The first test covers dispatch, with
 * a stub write beside the read sections; the later ones compare answers with the packages' known
 * contents, some after a file has been damaged or added. Several expected bodies are exact bytes,
 * so member order and the closing newline count as part of the answer. The handlers get a null
 * runner, as no request here reaches a graph query.
 */
#include "zarnud/internal/routes/story/dashboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "custody/url.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/api/log.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

namespace fs = std::filesystem;
using readmodeltest::ID;
using readmodeltest::Story;
using testing::HasSubstr;
using testing::StartsWith;
using tolqdatatest::Form;
using tolqdatatest::StoryPackage;

void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives the bare pair without "?" or "&", so the caller places it; the root is a path and has to
// be escaped.
std::string q(const std::string& root) { return "projectPath=" + custody::QueryEscape(root); }

// Captures the handlers' log lines for a test.
class CapturedLog : public tolqdatatest::CapturedLog {
 public:
  // The helper is given this namespace's SetLog, the hook through which the handlers' lines reach
  // its "lines". An object must exist before the request whose lines a test wants.
  CapturedLog() : tolqdatatest::CapturedLog(SetLog) {}
};

class DashboardTest : public testing::Test {
 protected:
  void SetUp() override { tolqdatatest::BindTypes(); }
};

TEST_F(DashboardTest, DispatchByTableThenMethod) {
  // One stub under "info" is enough to show that the name picks the entry first and the method is
  // judged after: a GET of it is a 405 that names PUT, not a 404.
  DashboardWrites writes;
  writes["info"] = {"PUT", [](server::ResponseWriter& w, server::Request&) { server::WriteJSON(w, 200, "\"put\""); }};
  TestServer srv({{"/api/dashboard/", DashboardHandlerWith(writes, dashboardSections(nullptr))}});
  StoryPackage pkg({}, Form::kWritten);
  base::ScopedTempDir bare;
  struct Case {
    const char* method;
    std::string path;
    long status;
    std::string body;
  };
  // HEAD is not taken as a GET and gets a 405. An unknown name is a 404 even without a project
  // path, so the name is settled before the parameters, while a known section without one is a
  // 400. The versioned path gives the same error with "ok":false added.
  const std::vector<Case> cases = {
      {"PUT", "/api/dashboard/info", 200, "\"put\""},
      {"GET", "/api/dashboard/info", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use PUT"}})"},
      {"POST", "/api/dashboard/scenes?" + q(pkg.root()), 405,
       R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET"}})"},
      {"HEAD", "/api/dashboard/scenes?" + q(pkg.root()), 405, ""},
      {"GET", "/api/dashboard/nonsense", 404,
       R"({"error":{"code":"NOT_FOUND","message":"unknown dashboard endpoint"}})"},
      {"GET", "/api/dashboard/scenes", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"projectPath (or project_path) query param is required"}})"},
      {"GET", "/api/v1/dashboard/info", 405,
       R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use PUT"},"ok":false})"},
  };
  for (const Case& c : cases) {
    server::Reply r = srv.Do(c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    // An empty body in the table means it is not compared, as for HEAD, whose answer carries none.
    // The others end in a newline that the table leaves out.
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body + "\n") << c.path;
    }
  }
  // The directory exists but holds no package, which is a 404 and not an empty set of counts. The
  // message's wording is left open.
  server::Reply no_package = srv.Do("GET", "/api/dashboard/statistics?" + q(bare.path()));
  EXPECT_EQ(no_package.status, 404);
  EXPECT_THAT(no_package.body, StartsWith(R"({"error":{"code":"NOT_FOUND","message":")"));
}

TEST_F(DashboardTest, SectionsAnswerTheLayersRows) {
  StoryPackage pkg;
  // imported() gives an error that tests true when set, so false means the import worked.
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  const Story& s = pkg.story();
  TestServer srv({{"/api/dashboard/", DashboardHandler(nullptr)}});
  const std::string path = "?" + q(pkg.root());

  server::Reply scenes = srv.Do("GET", "/api/dashboard/scenes" + path);
  ASSERT_EQ(scenes.status, 200) << scenes.body;
  EXPECT_THAT(scenes.body, StartsWith(R"([{"id":")" + s.scene1 + R"(","slugline":"EXT. DOCK - NIGHT")"));
  EXPECT_EQ(srv.Do("GET", "/api/dashboard/scenes/" + path).body, scenes.body) << "a trailing slash is the same";
  for (const char* section : {"characters", "locations", "objects"}) {
    server::Reply rows = srv.Do("GET", std::string("/api/dashboard/") + section + path);
    EXPECT_EQ(rows.status, 200) << section << rows.body;
    EXPECT_THAT(rows.body, StartsWith("[{\"id\":")) << section;
  }

  // The members come in a fixed order that is not alphabetical, with the title first; the summary
  // further down puts it last.
  EXPECT_EQ(srv.Do("GET", "/api/dashboard/statistics" + path).body,
            R"({"title":"Night Ferry","scenes":2,"characters":2,"locations":2,"pages":1,"words":16,)"
            R"("dialogue_lines":3,"compositions":1})"
            "\n");
  // A package without analyses gives three empty lists, not nulls and not an error.
  EXPECT_EQ(srv.Do("GET", "/api/v1/dashboard/analysis-index" + path).body,
            R"({"data":{"scenes":[],"characters":[],"locations":[]},"ok":true})"
            "\n");
  EXPECT_EQ(srv.Do("GET", "/api/dashboard/compositions" + path).body, R"({"compositions":[{"id":")" + s.comp +
                                                                          R"(","segment_count":4}]})"
                                                                          "\n");

  // A summary whose info cannot be read keeps the counts, without a title.
  writeFile(pkg.root() + "/info.json", "{");
  // The lone "{" is no complete JSON, so the title turns into "" while the counts equal those of
  // the statistics above: they do not depend on that file.
  EXPECT_EQ(srv.Do("GET", "/api/dashboard/summary" + path).body,
            R"({"scenes":2,"characters":2,"locations":2,"pages":1,"words":16,"dialogue_lines":3,)"
            R"("compositions":1,"title":""})"
            "\n");
}

TEST_F(DashboardTest, SceneTextNeedsAnIDThatNamesAScene) {
  StoryPackage pkg({}, Form::kWritten);
  const Story& s = pkg.story();
  TestServer srv({{"/api/dashboard/", DashboardHandler(nullptr)}});
  const std::string base = "/api/dashboard/scene-text?" + q(pkg.root());
  server::Reply text = srv.Do("GET", base + "&id=" + s.scene2);
  EXPECT_EQ(text.status, 200);
  // The slugline and the action are joined by a blank line. In the raw string each \n is the JSON
  // escape, two characters, not a line break.
  EXPECT_EQ(text.body, R"({"id":")" + s.scene2 +
                           R"(","text":"INT. FERRY CABIN - LATER\n\nOwen lifts the lantern."})"
                           "\n");
  // This section has error codes of its own: MISSING_SCENE_ID here and MISSING_PROJECT_PATH below,
  // where the scene list answers INVALID_REQUEST.
  server::Reply no_id = srv.Do("GET", base);
  EXPECT_EQ(no_id.status, 400);
  EXPECT_THAT(no_id.body, HasSubstr(R"("code":"MISSING_SCENE_ID","message":"id query parameter is required")"));
  server::Reply unknown = srv.Do("GET", base + "&id=" + ID("scene_", 9));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_THAT(unknown.body, HasSubstr("no scene with that id in this package"));
  server::Reply no_path = srv.Do("GET", "/api/dashboard/scene-text?id=" + s.scene2);
  EXPECT_EQ(no_path.status, 400);
  EXPECT_THAT(no_path.body, HasSubstr("MISSING_PROJECT_PATH"));
}

// Scene 1, a section, a scene the model does not know, then scene 2: the
// clock runs through the section without advancing and stops at the
// unknown scene.
TEST_F(DashboardTest, CompositionClockStopsAtAnUnknownScene) {
  // Ids in the usual form that belong to nothing in the story, so the lookups fail on the model's
  // contents.
  const std::string lost = ID("scene_", 9), stranger = ID("character_", 9);
  StoryPackage pkg(
      [&](Story& s) {
        tolq::Segment act = s.composition.segments[0];
        tolq::Segment unknown;
        unknown.scene_id = lost;
        // The list is built from copies before the assignment replaces the old segments, so
        // reading them on the right is sound.
        s.composition.segments = {s.composition.segments[2], act, unknown, s.composition.segments[3]};
        // Gives the last dialogue of scene 1 a speaker that the package has no character for.
        tolqdatatest::EditDocument<tolq::Event>(s, readmodeltest::EventPath(s.dialogue3),
                                                [&](tolq::Event& e) { e.character_id = stranger; });
      },
      Form::kWritten);
  base::Result<CompositionView> view = buildCompositionView(base::Background(), pkg.root());
  ASSERT_TRUE(view.ok()) << view.error().message();
  ASSERT_EQ(view->segments.size(), 4u);
  // If scene 1 lasted 60000 ms, the starts would be 0, 60000, 60000 and none: the section adds
  // nothing, and the unknown scene has a start but no length, so no later start can be worked out.
  const int64_t first = *view->segments[0].duration_ms;
  EXPECT_EQ(view->segments[0].start_ms, 0);
  EXPECT_EQ(view->segments[1].start_ms, first) << "a section takes the clock without adding time";
  EXPECT_EQ(view->segments[2].start_ms, first);
  EXPECT_FALSE(view->segments[2].duration_ms.has_value());
  EXPECT_FALSE(view->segments[3].start_ms.has_value());
  // The length comes from the scene itself, so scene 2 keeps it even though its start is unknown.
  EXPECT_TRUE(view->segments[3].duration_ms.has_value());
  ASSERT_EQ(view->segments[0].events.size(), 4u);
  EXPECT_EQ(view->segments[0].events[1].character_name, "MARA");
  EXPECT_EQ(view->segments[0].events[3].character_name, stranger) << "an unknown speaker shows its id";

  TestServer srv({{"/api/dashboard/", DashboardHandler(nullptr)}});
  server::Reply r = srv.Do("GET", "/api/dashboard/composition?" + q(pkg.root()));
  ASSERT_EQ(r.status, 200);
  // The unknown times are written as null and not left out, so a client finds both members in each
  // of these segments.
  EXPECT_THAT(r.body, HasSubstr(R"("durationMs":null,"startMs":)"));
  EXPECT_THAT(r.body, HasSubstr(R"("startMs":null,"events":)"));
}

TEST_F(DashboardTest, SignalsSkipTornAndBlankLines) {
  StoryPackage pkg({}, Form::kWritten);
  TestServer srv({{"/api/dashboard/", DashboardHandler(nullptr)}});
  const std::string path = "/api/dashboard/signals?" + q(pkg.root());
  CapturedLog log;
  // Without a signals file the answer is an empty list and nothing is logged; the count of one
  // line below covers this request too.
  EXPECT_EQ(srv.Do("GET", path).body, "[]\n");
  const std::string file = pkg.root() + "/feedback/signals.jsonl";
  // Five lines: a record ending in CRLF, an empty line, a lone CR, a second record, and a record
  // cut off without a newline. The two blank ones pass silently and the last is the one counted as
  // skipped.
  writeFile(file, "{\"a\":1}\r\n\n\r\n{\"b\":[2, 3]}\n{\"c\":");
  server::Reply r = srv.Do("GET", path);
  // Records are encoded anew and not copied, so "[2, 3]" loses its space.
  EXPECT_EQ(r.body, "[{\"a\":1},{\"b\":[2,3]}]\n");
  // Must hold before lines[0] is read; it also shows that one warning covers the whole read.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            "warning: skipped 1 unparseable line(s) in " + file + " (torn write or corruption); 2 records returned");
}

}  // namespace
}  // namespace zarnud::api
