#include "custody/http.h"

#include <gtest/gtest.h>

#include <mutex>

#include "custody/loopback_fake_testing.h"

namespace custody {
namespace {

TEST(HttpClientTest, RedirectsOnlyWhenAskedAndNeverCarryTheKeyAway) {
  LoopbackFake origin, other;
  std::mutex mu;
  std::string seen_here, seen_there;
  origin.server().Get(
      "/away", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other.url("/landing")); });
  origin.server().Get(
      "/near", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(origin.url("/landing")); });
  origin.server().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> hold(mu);
    seen_here = req.get_header_value("Authorization");
    res.set_content("here", "text/plain");
  });
  other.server().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> hold(mu);
    seen_there = req.has_header("Authorization") ? req.get_header_value("Authorization") : "<none>";
    res.set_content("there", "text/plain");
  });

  HttpRequest req;
  req.url = origin.url("/away");
  req.headers = {{"Authorization", "Bearer secret"}};
  base::Result<HttpResponse> r = DefaultHttpClient().Do(base::Background(), req);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 302) << "not followed unless asked";

  req.follow_redirects = true;
  r = DefaultHttpClient().Do(base::Background(), req);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "there");
  EXPECT_EQ(seen_there, "<none>") << "the key stays with the first host";

  req.url = origin.url("/near");
  r = DefaultHttpClient().Do(base::Background(), req);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body, "here");
  EXPECT_EQ(seen_here, "Bearer secret");
}

}  // namespace
}  // namespace custody
