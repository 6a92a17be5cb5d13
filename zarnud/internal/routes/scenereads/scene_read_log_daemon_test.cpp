// The built zarnud refusing plans of scenes a request names: the line its
// error stream gets for each quotes the scene id, and a scene id with a line
// feed, a Unicode line separator or of 900 KB still gives one line,
// escaped and bounded as the JSON log's entry for it; an ordinary id prints
// as it is.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/library.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/logging/logging.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::cmd {
namespace {

constexpr char kRefused[] = "synth: scene read plan refused: ";

// The lines of text, each without the stamp that precedes its message.
std::vector<std::string> refusals(const std::string& text) {
  std::vector<std::string> out;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (size_t at = line.find(kRefused); at != std::string::npos) out.push_back(line.substr(at));
    begin = end + 1;
  }
  return out;
}

TEST(SceneReadLogDaemonTest, ARefusalQuotesTheSceneIdOnOneBoundedLine) {
  tolq::InitLibrary();
  base::ScopedTempDir dir;
  base::Result<std::string> root = tolqdatatest::ImportSample(dir.path());
  ASSERT_TRUE(root.ok()) << root.error().message();
  const std::string mark = logging::kLogCutMark;
  const std::string huge(900 * 1024, 'A');
  const std::string tail = " has no elements in " + *root;
  struct Case {
    const char* name;
    std::string scene_id;
    std::string want;  // the line after its stamp
  } cases[] = {
      {"an ordinary id", "no-such-scene", kRefused + std::string("scene no-such-scene") + tail},
      {"an id with a line feed", "s1\nFAKE zarnud line: token=abc",
       kRefused + std::string("scene s1\\nFAKE zarnud line: token=abc") + tail},
      // Line breaks to a reader that follows Unicode's.
      {"an id with the line and paragraph separators",
       "s1\xe2\x80\xa8"
       "FAKE zarnud line\xe2\x80\xa9x",
       kRefused + std::string("scene s1\\u2028FAKE zarnud line\\u2029x") + tail},
      {"an id of 900 KB", huge,
       (kRefused + std::string("scene ") + huge).substr(0, logging::kMaxLogTextBytes - mark.size()) + mark},
  };
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  std::vector<std::string> filed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::string> body =
        jsonx::Marshal(std::map<std::string, std::string>{{"project", *root}, {"sceneId", c.scene_id}});
    ASSERT_TRUE(body.ok());
    body->insert(body->size() - 1, R"(,"pauseSeconds":0.5)");
    const size_t before = d.Stderr().size();
    server::Reply r = d.Do("POST", "/api/synth/scene-read-plans", *body);
    EXPECT_EQ(r.status, 500) << r.body.substr(0, 300);
    const std::string written = d.Stderr().substr(before);
    EXPECT_EQ(refusals(written), std::vector<std::string>{c.want});
    EXPECT_EQ(written.find("\nFAKE"), std::string::npos);
    EXPECT_EQ(written.find("\xe2\x80\xa8"), std::string::npos);
    filed.push_back(c.want);
  }
  // The log file's entries hold the same text: nothing was left to cut.
  base::Result<logging::LogPage> page =
      logging::ReadLogFile(d.zarnu_dir() + "/logs/zarnud.log", 0, 100, "", "scene read plan refused", false);
  ASSERT_TRUE(page.ok()) << page.error().message();
  std::vector<std::string> messages;
  for (const logging::LogEntry& e : page->entries) messages.push_back(e.Msg);
  EXPECT_EQ(messages, filed);
  EXPECT_EQ(d.Stop(), 0);
}

}  // namespace
}  // namespace zarnud::cmd
