// Refusals of client input through the running daemon: a folder that is
// not a story package, or a path holding a NUL byte, is refused by reads
// and writes alike and the folder left as it was, an id the tool would read as a flag is no profile, and the clean
// path of a versioned request keeps its prefix.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/fileio.h"
#include "custody/url.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/server/server_testing.h"

namespace zarnud::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string js(const std::string& s) { return jsonx::Marshal(s).value(); }

// Every entry below root with its kind, mode, size, time and bytes.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) facts += " " + base::ReadFile(e.path()).value();
    out[e.path().string()] = facts;
  }
  return out;
}

TEST(RefusalsDaemonTest, AFolderThatIsNoPackageIsRefusedAndLeftAsItWas) {
  daemontest::Daemon d;
  const std::string plain = d.dir() + "/outside-home/notes";
  std::filesystem::create_directories(plain + "/story-drafts");
  std::ofstream(plain + "/todo.txt") << "buy film\n";
  const std::map<std::string, std::string> before = snapshot(plain);
  ASSERT_TRUE(d.Start());
  const std::string q = custody::QueryEscape(plain);
  const std::string missing =
      R"({"error":{"code":"NOT_FOUND","message":"missing info.json or manifest.json in )" + plain + "\"}}\n";
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"GET", "/api/story/character-dialogues?characterId=char_x&projectPath=" + q, "", 404, missing},
      {"GET", "/api/audio/assets?projectPath=" + q, "", 404, missing},
      {"GET", "/api/visual/assets?projectPath=" + q, "", 404, missing},
      {"GET", "/api/locations/headings?projectPath=" + q, "", 404, missing},
      {"GET", "/api/dashboard/composition?projectPath=" + q, "", 404, missing},
      {"GET", "/api/dashboard/scene-text?id=scene_x&projectPath=" + q, "", 404, missing},
      {"GET", "/api/projects/tolq-events?path=" + q, "", 404,
       R"({"error":{"code":"ACTIVITY_SOURCE_MISSING","message":"this path holds no committed v3 story, so it has no activity"}})"
       "\n"},
      {"POST", "/api/dashboard/characters/authored", R"({"projectPath":)" + js(plain) + R"(,"name":"Ana"})", 404,
       missing},
      {"DELETE", "/api/dashboard/locations/authored", R"({"projectPath":)" + js(plain) + R"(,"locationId":"x"})", 404,
       missing},
      {"POST", "/api/story/triggers/evaluate", R"({"projectPath":)" + js(plain) + "}", 404, missing},
      {"POST", "/api/projects/export",
       R"({"project_path":)" + js(plain) + R"(,"target_path":)" + js(d.dir() + "/x.zip") + "}", 404, missing},
  };
  for (const Case& c : cases) {
    server::Reply r = d.Do(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.body;
    EXPECT_EQ(r.body, c.answer) << c.method << " " << c.path;
  }
  // The same routes given the folder's path with a NUL byte and more after
  // it, in the query or the body: each refuses it before asking whether
  // the folder is a package.
  const std::string nul = plain + std::string(1, '\0') + "/..";
  const std::string refused =
      R"({"error":{"code":"INVALID_REQUEST","message":"project path must not contain a NUL byte"}})"
      "\n";
  auto replaced = [](std::string s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  for (const Case& c : cases) {
    const std::string path = replaced(c.path, "=" + q, "=" + custody::QueryEscape(nul));
    const std::string body = replaced(c.body, js(plain), js(nul));
    ASSERT_TRUE(path != c.path || body != c.body) << c.path;
    server::Reply r = d.Do(c.method, path, body);
    EXPECT_EQ(r.status, 400) << c.method << " " << c.path << ", NUL: " << r.body;
    EXPECT_EQ(r.body, refused) << c.method << " " << c.path << ", NUL";
  }
  EXPECT_EQ(snapshot(plain), before);
  EXPECT_FALSE(std::filesystem::exists(d.dir() + "/x.zip"));
}

TEST(RefusalsDaemonTest, AnIdReadAsAFlagIsNoProfileAndAVersionedCleanPathKeepsItsPrefix) {
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  const std::string none = R"({"error":{"code":"NOT_FOUND","message":"profile not found"}})"
                           "\n";
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    for (const char* id : {"-x", "x%00", "--help"}) {
      server::Reply r = d.Do(method, std::string("/api/voices/") + id, std::string(method) == "PUT" ? "{}" : "");
      EXPECT_EQ(r.status, 404) << method << " " << id << ": " << r.body;
      // A change is first checked by the voice library's guard, which names
      // the id it looked up.
      EXPECT_THAT(
          r.body,
          StartsWith(std::string(method) == "PUT" ? R"({"error":{"code":"NOT_FOUND","message":"voice profile )" : none))
          << method << " " << id;
    }
  }
  EXPECT_EQ(d.Do("POST", "/api/voices/-x/samples", R"({"audio_data":"AAAA"})").body, none);
  server::Reply versioned = d.Do("GET", "/api/v1/voices/-x");
  EXPECT_EQ(versioned.body, R"({"error":{"code":"NOT_FOUND","message":"profile not found"},"ok":false})"
                            "\n");

  // The client sends the path as it stands (no client-side cleaning).
  struct Case {
    const char* path;
    const char* location;
  } cases[] = {
      {"/api/v1/../v1/health", "/api/v1/health"}, {"/api/v1//health", "/api/v1/health"},
      {"/api/v1/./git", "/api/v1/git"},           {"/api/v1/git", "/api/v1/git/"},
      {"/api/v1/../../health", "/health"},        {"/api/../api/health", "/api/health"},
  };
  for (const Case& c : cases) {
    int fd = server::DialTCP(d.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(server::SendAll(fd, std::string("GET ") + c.path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                        d.token() + "\r\nConnection: close\r\n\r\n"));
    std::string reply = server::ReadUntil(fd, "Moved Permanently</a>", std::chrono::seconds(10));
    close(fd);
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 301 ")) << c.path;
    EXPECT_THAT(reply, HasSubstr(std::string("\r\nLocation: ") + c.location + "\r\n")) << c.path << ": " << reply;
  }
}

}  // namespace
}  // namespace zarnud::cmd
