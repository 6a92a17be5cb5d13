/*
 * Checks the date, range and content-type helpers directly, then the whole reply through a test
 * server. The helper tests are mostly tables whose failure messages print the offending input. The
 * server tests use a fixture that serves the same ten digits with a fixed modification time, so a
 * body shows which bytes were sent and a condition can be placed just before, at or after that
 * time.
 */
#include "zarnud/internal/routes/story/static_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zarnud/internal/api/api_testing.h"

namespace zarnud::api {
namespace {

TEST(StaticFileTest, HTTPDates) {
  EXPECT_EQ(formatHTTPDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // Formatting and then parsing must return the same second, since the conditional headers depend
  // on that equality.
  EXPECT_EQ(parseHTTPDate(formatHTTPDate(1798761600)), 1798761600);
  // Each entry breaks a different rule or field: the "UTC" ending, the 30-character older form, an
  // unknown month, a one-digit day that shortens the text to 28, hour 25, and a letter among the
  // digits. The empty string stands for a header that was not sent.
  for (const char* bad :
       {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Nob 1994 08:49:37 GMT",
        "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 0x Nov 1994 08:49:37 GMT"}) {
    EXPECT_FALSE(parseHTTPDate(bad).has_value()) << bad;
  }
}

// The size is 10 throughout, so valid offsets run from 0 to 9. The table pairs near neighbours:
// "10-" just misses the file while "8-100" is cut to two bytes, and stray commas are skipped while
// a missing dash is an error.
TEST(StaticFileTest, RangesOfATenByteFile) {
  struct Case {
    const char* header;
    RangeAsk::Kind kind;
    int64_t start, length;
  } cases[] = {
      {"", RangeAsk::kWhole, 0, 0},
      {"bytes=0-3", RangeAsk::kOne, 0, 4},
      {"bytes= 2 - 4 ", RangeAsk::kOne, 2, 3},
      {"bytes=5-", RangeAsk::kOne, 5, 5},
      {"bytes=-3", RangeAsk::kOne, 7, 3},
      {"bytes=-30", RangeAsk::kOne, 0, 10},
      {"bytes=8-100", RangeAsk::kOne, 8, 2},
      {"bytes=0-1,4-5", RangeAsk::kWhole, 0, 0},
      {"bytes=,0-1,", RangeAsk::kOne, 0, 2},
      {"bytes=10-", RangeAsk::kUnsatisfiable, 0, 0},
      {"bytes=10-12,20-", RangeAsk::kUnsatisfiable, 0, 0},
      {"bytes=10-12,3-3", RangeAsk::kOne, 3, 1},
      {"bytes=-0", RangeAsk::kUnsatisfiable, 0, 0},
      {"bytes=4-2", RangeAsk::kUnsatisfiable, 0, 0},
      {"bytes=a-2", RangeAsk::kUnsatisfiable, 0, 0},
      {"bytes=3", RangeAsk::kUnsatisfiable, 0, 0},
      {"bytes=--1", RangeAsk::kUnsatisfiable, 0, 0},
      {"items=0-3", RangeAsk::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    RangeAsk ask = parseRange(c.header, 10);
    EXPECT_EQ(ask.kind, c.kind) << c.header;
    // The other kinds carry no meaningful range, so their zeros in the table are not compared.
    if (c.kind == RangeAsk::kOne) {
      EXPECT_EQ(ask.range.start, c.start) << c.header;
      EXPECT_EQ(ask.range.length, c.length) << c.header;
    }
  }
  // An empty file has no byte to give, so even a range from 0 is unsatisfiable.
  EXPECT_EQ(parseRange("bytes=0-", 0).kind, RangeAsk::kUnsatisfiable);
}

TEST(StaticFileTest, ContentTypes) {
  const std::string png = "\x89PNG\r\n\x1a\n0000";
  // A known extension wins over the content and its letter case is ignored, so these bytes are
  // never looked at.
  EXPECT_EQ(staticContentType("Front.PNG", "anything"), "image/png");
  EXPECT_EQ(staticContentType("a.JPEG", ""), "image/jpeg");
  EXPECT_EQ(staticContentType("a.jpg", ""), "image/jpeg");
  EXPECT_EQ(staticContentType("a.webp", ""), "image/webp");
  EXPECT_EQ(staticContentType("a.gif", ""), "image/gif");
  // ".dat" is not a listed extension, so the type comes from the PNG signature at the start of the
  // bytes.
  EXPECT_EQ(staticContentType("a.dat", png), "image/png");
  // Markup is reported as plain text, so a browser shows the page instead of running its script.
  EXPECT_EQ(staticContentType("page.html", "<!DOCTYPE html><html><script>x</script>"), "text/plain");
}

// A file of ten bytes modified at a fixed time, served for every request.
class ServeTest : public testing::Test {
 protected:
  ServeTest()
      : srv_({{"/f", [](server::ResponseWriter& w, server::Request& r) {
                 base::Time t;
                 t.unix_seconds = kModified;
                 ServeStaticFile(w, r, "front.png", "0123456789", t);
               }}}) {}
  // Static, so the handler lambda can use it without a capture and the tests can derive dates
  // around it.
  static constexpr int64_t kModified = 1798761600;
  // Sends at most one header line; a test that needs two calls srv_.Do itself.
  server::Reply get(const std::string& header = "") {
    return srv_.Do("GET", "/f", "", header.empty() ? std::vector<std::string>{} : std::vector<std::string>{header});
  }
  TestServer srv_;
};

// Covers one reply of each status: 200, 206, 416, 304 and 412. The image type must appear on both
// the whole and the partial reply.
TEST_F(ServeTest, WholeRangedAndConditional) {
  const std::string modified = formatHTTPDate(kModified);
  server::Reply whole = get();
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.headers["content-type"], "image/png");
  EXPECT_EQ(whole.headers["last-modified"], modified);
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");

  server::Reply part = get("Range: bytes=0-3");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "0123");
  EXPECT_EQ(part.headers["content-range"], "bytes 0-3/10");
  EXPECT_EQ(part.headers["content-length"], "4");
  EXPECT_EQ(part.headers["content-type"], "image/png");

  // Offset 10 is the first one past the end. The 416 reply still gives the size, so a client can
  // ask again within it.
  server::Reply beyond = get("Range: bytes=10-");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.headers["content-range"], "bytes */10");
  EXPECT_EQ(get("Range: bytes=0-1,5-6").body, "0123456789") << "several ranges are answered whole";

  // The offsets probe both sides of each comparison: the exact time gives 304 for
  // If-Modified-Since but 200 for If-Unmodified-Since, and one second earlier turns these into 200
  // and 412. "yesterday" does not parse, so it acts as if no condition was sent.
  struct Case {
    std::string header;
    long status;
  } cases[] = {
      {"If-Modified-Since: " + modified, 304},
      {"If-Modified-Since: " + formatHTTPDate(kModified + 60), 304},
      {"If-Modified-Since: " + formatHTTPDate(kModified - 1), 200},
      {"If-Modified-Since: yesterday", 200},
      {"If-Unmodified-Since: " + formatHTTPDate(kModified - 1), 412},
      {"If-Unmodified-Since: " + modified, 200},
  };
  for (const Case& c : cases) {
    server::Reply r = get(c.header);
    EXPECT_EQ(r.status, c.status) << c.header;
    // A 304 tells the client to use its own copy, so no body may follow.
    if (c.status == 304) {
      EXPECT_EQ(r.body, "") << c.header;
    }
  }
}

// The same range is asked for twice and only the If-Range date differs. The file's exact time
// keeps the range and gives "23"; a time five seconds older discards it, and the reply is the full
// file with 200.
TEST_F(ServeTest, IfRangeNamesTheVersion) {
  const std::vector<std::string> same = {"Range: bytes=2-3", "If-Range: " + formatHTTPDate(kModified)};
  server::Reply r = srv_.Do("GET", "/f", "", same);
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, "23");
  const std::vector<std::string> older = {"Range: bytes=2-3", "If-Range: " + formatHTTPDate(kModified - 5)};
  server::Reply whole = srv_.Do("GET", "/f", "", older);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
}

}  // namespace
}  // namespace zarnud::api
