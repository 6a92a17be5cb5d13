/*
 * Drives the update checker against a real HTTP server on a loopback port, with a clock the tests
 * move by hand. Each Feed holds the body and status it will serve, counts requests and keeps the
 * last User-Agent, so a test sets those first, then calls the Checker and reads back hits and
 * results. Result building, staleness and installer choice are also tested directly through
 * BuildResult, without a server, as is the parsing of os-release text.
 */
#include "zarnud/internal/update/update.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

namespace zarnud::update {
namespace {

// The release feed on a loopback port.
class Feed {
 public:
  Feed() {
    server_.Get("/downloads/versions.json", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      agent_ = req.get_header_value("User-Agent");
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    // Binding happens before the thread starts, so port_ is set and url() is usable as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Feed() {
    // stop() makes listen_after_bind() return, which lets join() finish; destroying a thread that
    // is still joinable would end the process.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/downloads/versions.json"; }
  std::string body_;
  int status_ = 200;
  // Atomic because the handler increments it on a server thread while the test reads it.
  std::atomic<int> hits_{0};
  std::string agent_;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The half second matters: CheckedAt is expected without it, and the staleness cases use it to sit
// exactly on the limit.
const base::Time kNow = base::ParseRFC3339("2026-12-26T12:00:00.5Z").value();

Platform debian() { return Platform{"linux", "arm64", "ID=debian\n"}; }

// Mixes in awkward input: unknown keys (extra, tag), a version with a leading v, an empty version,
// and zarnu-manager, whose version is expected under the name zarnud.
std::string feedBody(const std::string& updated_at) {
  return R"({"schema_version":1,"foundation":"2026.12","extra":{"x":1},"components":{)"
         R"("zarnu-manager":{"version":"0.133.0","tag":"t"},)"
         R"("zarnu-tools":{"version":"v1.2.0"},)"
         R"("zarnu-tui":{"version":"2.0.0"},)"
         R"("vennet":{"version":""}},)"
         R"("installer":{"base":"https://dl.example/i/","linux-deb-amd64":"zarnu.deb","macos":"zarnu.pkg"},)"
         R"("updated_at":")" +
         updated_at + R"("})";
}

TEST(Checker, ComparesAndCaches) {
  Feed feed;
  feed.body_ = feedBody("2026-12-13T12:00:00Z");  // 13 days ago
  base::Time now = kNow;
  // The clock lambda captures now by reference, so assigning to now later moves the checker's
  // time.
  Checker checker(feed.url(), CheckerOptions{[&] { return now; }, nullptr, debian()});
  std::map<std::string, InstalledTool> installed = {
      {"zarnud", {"0.132.0", "", ""}},
      {"zarnu-tools", {"v1.2.0", "", ""}},
      {"zarnu-tui", {"", "probe failed", "VERSION_PROBE_FAILED"}},
      {"zarnu-custody", {"1.0.0", "", ""}},
  };
  FullResult r = checker.CheckInstalled(installed);
  EXPECT_EQ(feed.agent_, "zarnud-update-checker");
  EXPECT_TRUE(r.Error.empty()) << r.Error;
  EXPECT_EQ(r.FoundationVersion, "2026.12");
  EXPECT_EQ(r.CheckedAt, "2026-12-26T12:00:00Z");
  EXPECT_FALSE(r.FeedStale);
  EXPECT_EQ(r.InstallerURL, "https://dl.example/i/zarnu.deb");
  // An ASSERT, since the fixed indexes below would run past the end if entries were missing.
  ASSERT_EQ(r.Components.size(), 5u);
  const ComponentStatus& tools = r.Components[0];
  EXPECT_EQ(tools.InstalledVersion, "1.2.0");
  EXPECT_TRUE(tools.Comparable);
  EXPECT_FALSE(tools.UpdateAvailable);
  // A failed probe still counts as installed; there is just no version to compare, and the error
  // text and code are passed through.
  const ComponentStatus& tui = r.Components[1];
  EXPECT_TRUE(tui.Installed);
  EXPECT_TRUE(tui.InstalledVersion.empty());
  EXPECT_FALSE(tui.Comparable);
  EXPECT_EQ(tui.VersionError, "probe failed");
  EXPECT_EQ(tui.VersionErrorCode, "VERSION_PROBE_FAILED");
  const ComponentStatus& daemon = r.Components[2];
  EXPECT_EQ(daemon.Name, "zarnud");
  EXPECT_EQ(daemon.LatestVersion, "0.133.0");
  EXPECT_TRUE(daemon.Installed && daemon.Comparable && daemon.UpdateAvailable);
  // Installed but absent from the feed, so it is listed without a latest version. vennet below is
  // the reverse: its empty feed version counts as unknown.
  const ComponentStatus& custody = r.Components[3];
  EXPECT_TRUE(custody.Installed);
  EXPECT_FALSE(custody.LatestKnown || custody.Comparable || custody.UpdateAvailable);
  const ComponentStatus& vennet = r.Components[4];
  EXPECT_FALSE(vennet.Installed || vennet.LatestKnown);
  EXPECT_TRUE(r.UpdateAvailable);
  base::Result<std::string> json = jsonx::Marshal(r);
  ASSERT_TRUE(json.ok());
  EXPECT_TRUE(json->starts_with(R"({"foundation_version":"2026.12","update_available":true,"components":[)"));
  EXPECT_EQ(json->find("schema_version"), std::string::npos);  // the feed is not served

  // Within the hour, no fetch; the comparison follows the new versions.
  now = base::Add(kNow, std::chrono::seconds(3599));
  installed["zarnud"].Version = "0.133.0";
  for (int i = 0; i < 20; ++i) r = checker.CheckInstalled(installed);
  EXPECT_EQ(feed.hits_, 1);
  EXPECT_FALSE(r.Components[2].UpdateAvailable);
  EXPECT_EQ(r.CheckedAt, "2026-12-26T12:00:00Z");
  now = base::Add(kNow, std::chrono::seconds(3600));
  checker.CheckInstalled(installed);
  EXPECT_EQ(feed.hits_, 2);
}

// A failed fetch is kept like a good one: 60 s later the same error and the original CheckedAt
// come back, and the server has still seen one request.
TEST(Checker, FailuresAreCachedResults) {
  Feed feed;
  feed.status_ = 503;
  base::Time now = kNow;
  Checker checker(feed.url(), CheckerOptions{[&] { return now; }, nullptr, debian()});
  FullResult r = checker.CheckAll({{"zarnud", "0.132.0"}});
  EXPECT_EQ(r.Error, "update check returned 503");
  EXPECT_TRUE(r.Components.empty());
  now = base::Add(now, std::chrono::seconds(60));
  EXPECT_EQ(checker.CheckAll({}).Error, "update check returned 503");
  EXPECT_EQ(checker.CheckAll({}).CheckedAt, "2026-12-26T12:00:00Z");
  EXPECT_EQ(feed.hits_, 1);

  Feed broken;
  // Valid JSON of the wrong shape: components is an array where an object is expected. Only the
  // prefix of the message is checked here and for the refused connection below.
  broken.body_ = R"({"components":[1,2]})";
  Checker decode(broken.url(), CheckerOptions{[&] { return now; }, nullptr, debian()});
  EXPECT_TRUE(decode.CheckAll({}).Error.starts_with("decode: ")) << decode.CheckAll({}).Error;
  Checker unreachable("http://127.0.0.1:1/downloads/versions.json",
                      CheckerOptions{[&] { return now; }, nullptr, debian()});
  EXPECT_TRUE(unreachable.CheckAll({}).Error.starts_with("fetch: "));
}

TEST(BuildResult, StalenessAndInstaller) {
  struct Case {
    std::string updated_at;
    bool stale;
  } cases[] = {{"", true}, {"yesterday", true}, {"2026-12-12T12:00:00.5Z", false}, {"2026-12-12T12:00:00Z", true}};
  for (const Case& c : cases) {
    CDNVersions feed;
    feed.UpdatedAt = c.updated_at;
    EXPECT_EQ(BuildResult(feed, {}, "", debian(), kNow).FeedStale, c.stale) << c.updated_at;
  }
  CDNVersions feed;
  // The macos key carries no architecture, so darwin arm64 matches it, while Windows is looked up
  // with its architecture. With no Linux key, Debian gets an empty URL.
  feed.Installer = {{"base", "https://dl.example/"}, {"macos", "z.pkg"}, {"windows-amd64", "z.msi"}};
  EXPECT_EQ(BuildResult(feed, {}, "", Platform{"darwin", "arm64", ""}, kNow).InstallerURL, "https://dl.example/z.pkg");
  EXPECT_EQ(BuildResult(feed, {}, "", Platform{"windows", "amd64", ""}, kNow).InstallerURL, "https://dl.example/z.msi");
  EXPECT_EQ(BuildResult(feed, {}, "", debian(), kNow).InstallerURL, "");
  // The file key matches this time, but a base of just a slash still yields no URL.
  feed.Installer = {{"base", "/"}, {"linux-deb-amd64", "z.deb"}};
  EXPECT_EQ(BuildResult(feed, {}, "", debian(), kNow).InstallerURL, "");
}

// ID is tried first, then the words of ID_LIKE: pop is unknown, weird is skipped and ubuntu gives
// deb. Quotes are stripped, a repeated ID takes the last value (rocky, so rpm), and the final
// newline is optional.
TEST(DistroFormat, OsRelease) {
  struct Case {
    std::string text, format;
  } cases[] = {
      {"ID=debian\n", "deb"},
      {"NAME=\"Pop\"\nID=pop\nID_LIKE=\"weird ubuntu debian\"\n", "deb"},
      {"ID=pop\n", ""},
      {"ID='fedora'\n", "rpm"},
      {"  ID = x\nID=arch\nID_LIKE=\n", ""},
      {"ID=ubuntu\nID=rocky\n", "rpm"},
      {"ID=custom\nID_LIKE=\"rhel centos fedora\"", "rpm"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DistroFormat(c.text), c.format) << c.text;
  // Linux on arm64 is still offered the amd64 package key, which is why debian() above resolves to
  // zarnu.deb.
  EXPECT_EQ(InstallerKeys(Platform{"linux", "arm64", "ID=fedora"}), std::vector<std::string>{"linux-rpm-amd64"});
  EXPECT_TRUE(InstallerKeys(Platform{"freebsd", "amd64", ""}).empty());
  EXPECT_TRUE(DefaultFeedURL().ends_with("/downloads/versions.json"));
}

}  // namespace
}  // namespace zarnud::update
