/*
 * Drives the write guard through a test server whose handler answers the digest, the length and
 * the read outcome of the body it got, so a pass is proved byte for byte and a refusal by its 409
 * text. The fixture claims two projects and lets another editor take one over, and the tests send
 * requests that name either. They cover which requests are refused, how bodies in unusual framings
 * reach the handler, and the states in which nothing is lost.
 */
#include "zarnud/internal/api/write_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "base/format.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "custody/url.h"
#include "tolqprotocol/history/editing_claim.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/projects/projects_testing.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {
namespace {

// Reads the whole body as it arrives and answers its digest, its length
// and whether the reading failed.
void digestBody(server::ResponseWriter& w, server::Request& r) {
  std::string bytes;
  bool failed = false;
  char buf[8192];
  // A request without a body source skips the loop and is answered with the digest of the empty
  // text.
  while (r.body != nullptr) {
    base::Result<size_t> n = r.body->Read(buf, sizeof buf);
    if (!n.ok()) {
      // The bytes read before the failure stay in the digest, so a body cut short can be checked
      // up to the cut.
      failed = true;
      break;
    }
    if (*n == 0) break;
    bytes.append(buf, *n);
  }
  server::WriteJSON(w, 200,
                    base::Sprintf(R"({"failed":%v,"n":%d,"sha":%q})", failed, bytes.size(), base::Sha256Hex(bytes)));
}

// The reply digestBody gives for these bytes, with the newline that ends the server's JSON
// replies.
std::string digestOf(const std::string& bytes, bool failed = false) {
  return base::Sprintf(R"({"failed":%v,"n":%d,"sha":%q})", failed, bytes.size(), base::Sha256Hex(bytes)) + "\n";
}

// A JSON object naming path, padded with a member to the given size.
std::string bodyOfSize(const std::string& key, const std::string& path, size_t size) {
  // The path goes in unescaped, so it must hold no quote or backslash.
  std::string head = "{\"" + key + "\":\"" + path + "\",\"pad\":\"";
  std::string tail = "\"}";
  // The padding is what head and tail leave of size, so the result has exactly size bytes. The
  // subtraction is unsigned, so size must be at least their sum.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Sends raw request bytes and answers the reply once its JSON has ended;
// with close_write the sending side is shut after the bytes.
std::string raw(int port, const std::string& bytes, bool close_write = false) {
  int fd = server::DialTCP(port);
  EXPECT_GE(fd, 0);
  EXPECT_TRUE(server::SendAll(fd, bytes));
  // Shutting only the sending side ends the request for the server while its reply can still be
  // read.
  if (close_write) shutdown(fd, SHUT_WR);
  std::string reply = server::ReadUntil(fd, "}\n", std::chrono::seconds(20));
  close(fd);
  return reply;
}

class WriteGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    projects::testing::MakeFolder(lost_, "{}");
    projects::testing::MakeFolder(kept_, "{}");
    // A second name for the lost project, for requests that do not spell its own path.
    std::filesystem::create_directory_symlink(lost_, link_);
    ASSERT_FALSE(claims_.Claim(lost_));
    ASSERT_FALSE(claims_.Claim(kept_));
    // The takeover happens thirty minutes after the claims, and the heartbeat follows it so that
    // claims_ can find the other id. The check of AnyLost makes sure of the loss before a test
    // relies on it.
    now_ = base::Add(now_, std::chrono::minutes(30));
    ASSERT_FALSE(tolq::ClaimPackageEditing(lost_, "other-id", "Studio Mac", now_));
    claims_.Heartbeat();
    ASSERT_TRUE(claims_.AnyLost());
    svc_.SetClaims(&claims_);
  }

  base::ScopedTempDir dir_;
  std::string lost_ = dir_.path() + "/lost.tolq", kept_ = dir_.path() + "/kept.tolq", link_ = dir_.path() + "/link";
  base::Time now_ = base::ParseRFC3339("2026-12-28T12:00:00Z").value();
  // The clock reads now_ at each call, so an assignment to now_ moves the time that claims_ sees.
  projects::Claims claims_{projects::Editor{"this-id", "This Box"}, [this] { return now_; }};
  projects::Cache cache_{std::chrono::seconds(3)};
  projects::Recents recents_{dir_.path() + "/state.json"};
  projects::Service svc_{&cache_, &recents_};
};

const char kRefusal[] =
    R"({"error":{"code":"EDITED_ON_ANOTHER_MAC","machine_name":"Studio Mac","message":"This project is open on Studio Mac. Close it there, then open it here."}})"
    "\n";

// The size cases sit on both sides of the limit. A declared length of 2097152 is over 1048576, so
// that body passes though it names the lost project, while one of exactly 1048576 bytes is still
// decoded and refused.
TEST_F(WriteGuardTest, RefusesWritesToALostProject) {
  TestServer srv({{"/api/w", digestBody}}, WriteGuard(&svc_));
  struct Case {
    const char* name;
    std::string method;
    std::string query;
    std::string body;
    bool refused;
  } cases[] = {
      {"body", "POST", "", R"({"project_path":")" + lost_ + R"("})", true},
      {"body, another letter case", "PUT", "", R"({"Project_Path":")" + lost_ + R"("})", true},
      {"body through a link", "POST", "", R"({"projectPath":")" + link_ + R"("})", true},
      {"body, key path", "DELETE", "", R"({"other":1,"path":")" + lost_ + R"(/"})", true},
      {"query", "POST", "?projectPath=" + custody::QueryEscape(lost_), "", true},
      {"query through a link", "PATCH", "?path=" + custody::QueryEscape(link_), "{}", true},
      {"a kept project", "POST", "", R"({"project_path":")" + kept_ + R"("})", false},
      {"a path that is not a text", "POST", "", R"({"project_path":[")" + lost_ + R"("]})", false},
      {"not JSON", "POST", "", "project_path=" + lost_, false},
      {"a read", "GET", "?projectPath=" + custody::QueryEscape(lost_), "", false},
      {"a 2 MiB body with its length", "POST", "", bodyOfSize("project_path", lost_, 2 << 20), false},
      {"an inspected 1 MiB body", "POST", "", bodyOfSize("project_path", kept_, 1 << 20), false},
      {"a 1 MiB body naming the project", "POST", "", bodyOfSize("project_path", lost_, 1 << 20), true},
  };
  for (const Case& c : cases) {
    server::Reply reply = srv.Do(c.method, "/api/w" + c.query, c.body);
    if (c.refused) {
      EXPECT_EQ(reply.status, 409) << c.name;
      EXPECT_EQ(reply.body, kRefusal) << c.name;
    } else {
      EXPECT_EQ(reply.status, 200) << c.name;
      // The digest of c.body shows that a body the guard has already read is handed on whole.
      EXPECT_EQ(reply.body, digestOf(c.body)) << c.name;
    }
  }
  // The same route under /api/v1 is refused too, in a reply with an "ok" member that kRefusal does
  // not have.
  server::Reply v1 = srv.Do("POST", "/api/v1/w?project_path=" + custody::QueryEscape(lost_));
  EXPECT_EQ(v1.status, 409);
  EXPECT_THAT(v1.body, ::testing::HasSubstr(R"("ok":false)"));
}

TEST_F(WriteGuardTest, HandlersReadTheBytesSent) {
  TestServer srv({{"/api/w", digestBody}}, WriteGuard(&svc_));
  const std::string head = "POST /api/w HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t\r\n";
  auto chunked = [&](const std::string& body) {
    std::string out = head + "Transfer-Encoding: chunked\r\n\r\n";
    // A body of 250000 bytes goes out as chunks of 186a0, 186a0 and c350 bytes in hex, and then
    // the zero chunk that ends it.
    for (size_t at = 0; at < body.size(); at += 100000) {
      std::string piece = body.substr(at, 100000);
      out += base::Sprintf("%x\r\n", piece.size()) + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
  };
  // Without a declared length the guard reads up to the limit; a longer
  // body is not looked into and reaches the handler whole.
  std::string small = R"({"project_path":")" + kept_ + R"("})";
  // The raw reply begins with the status line and headers, so only its end is compared.
  EXPECT_THAT(raw(srv.port(), chunked(small)), ::testing::EndsWith(digestOf(small)));
  EXPECT_THAT(raw(srv.port(), chunked(R"({"project_path":")" + lost_ + R"("})")),
              ::testing::HasSubstr("EDITED_ON_ANOTHER_MAC"));
  // One byte over the limit is enough to pass, although the body names the lost project.
  std::string longer = bodyOfSize("project_path", lost_, (1 << 20) + 1);
  EXPECT_THAT(raw(srv.port(), chunked(longer)), ::testing::EndsWith(digestOf(longer)));
  // A body cut short: the handler meets the failure after the same bytes.
  std::string part = R"({"project_path":")" + kept_;
  // The head promises 4000 bytes, so closing after fewer makes the read fail where a complete body
  // would simply end.
  EXPECT_THAT(raw(srv.port(), head + "Content-Length: 4000\r\n\r\n" + part, true),
              ::testing::EndsWith(digestOf(part, true)));
}

TEST_F(WriteGuardTest, PassesWhileNothingIsLost) {
  // This service never gets SetClaims, so the guard has no claims to ask.
  projects::Service no_claims(&cache_, &recents_);
  TestServer open({{"/api/w", digestBody}}, WriteGuard(&no_claims));
  std::string body = R"({"project_path":")" + lost_ + R"("})";
  EXPECT_EQ(open.Do("POST", "/api/w", body).body, digestOf(body));
  // Releasing the lost project clears the loss, although kept_ is still claimed and the other
  // editor's claim was not withdrawn here.
  ASSERT_FALSE(claims_.Release(lost_));
  TestServer srv({{"/api/w", digestBody}}, WriteGuard(&svc_));
  EXPECT_FALSE(claims_.AnyLost());
  EXPECT_EQ(srv.Do("POST", "/api/w", body).body, digestOf(body));
}

}  // namespace
}  // namespace zarnud::api
