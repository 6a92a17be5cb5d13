/*
 * Drives writePackageError through a test server and compares status and body for each refusal,
 * for no error and for errors it does not map. The one handler reads err by reference, so each
 * case sets it before its request. A false return shows as a 200 with "unmapped", which also
 * proves that nothing had been written before it.
 */
#include "zarnud/internal/api/package_error.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/git/history_git.h"
#include "tolqprotocol/history/editing_claim.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {
namespace {

// Carries both the payload, from which the answer takes the machine name, and the sentinel. The
// "last seen" time is in the error's text but must not show up in the answer.
base::Error editedElsewhere() {
  tolq::PackageEditedElsewhere other{"Studio Mac", "2026-12-28T05:00:00Z"};
  return base::Error::WithPayload(
      base::Sprintf("%v: %s (last seen %s)", tolq::ErrPackageEditedElsewhere(), other.machine_name, other.heartbeat_at),
      other, {tolq::ErrPackageEditedElsewhere()});
}

// Two copies, so that the "; " between clauses and the order of the rows are tested. The extra
// wrap checks that the payload is found beneath added context.
base::Error twoCopies() {
  tolq::StoryDataConflict conflict;
  conflict.paths = {"story/a (conflicted copy).json", "story/b 2.json"};
  conflict.copies = {{"story/a (conflicted copy).json", "story/a.json"}, {"story/b 2.json", "story/b.json"}};
  return base::Wrap(conflict.ToError(), "open");
}

TEST(PackageErrorTest, RefusalsByKind) {
  base::Error err;
  TestServer srv({{"/api/e", [&](server::ResponseWriter& w, server::Request&) {
                     if (!writePackageError(w, err)) server::WriteJSON(w, 200, "\"unmapped\"");
                   }}});
  struct Case {
    const char* name;
    base::Error err;
    long status;
    // The expected body without its final newline, which the loop adds.
    std::string body;
  } cases[] = {
      {"newer reader", base::Errorf("open: %w: the package is generation 3", tolq::ErrNeedsNewerReader()), 409,
       R"({"error":{"code":"NEEDS_NEWER_ZARNU","message":"This project was saved by a newer version of Zarnu. Update Zarnu to open it."}})"},
      {"lfs pointer", base::Wrap(tolq::ErrLFSPointer(), "read object"), 409,
       R"({"error":{"code":"HISTORY_NOT_DOWNLOADED","message":"Part of this project was not downloaded from its Git remote. Download it again before opening it."}})"},
      {"two sync copies", twoCopies(), 409,
       R"({"error":{"code":"SYNC_CONFLICT_COPY","copies":[{"copy":"story/a (conflicted copy).json","original":"story/a.json"},{"copy":"story/b 2.json","original":"story/b.json"}],"message":"story/a (conflicted copy).json is another Mac's copy of story/a.json; story/b 2.json is another Mac's copy of story/b.json. Keep this Mac's version, or look at the copy in Finder."}})"},
      {"differs without copies", tolq::StoryDataConflict{{"story/a.json"}, {}}.ToError(), 200, R"("unmapped")"},
      {"edited elsewhere", base::Wrap(editedElsewhere(), "claim"), 409,
       R"({"error":{"code":"EDITED_ON_ANOTHER_MAC","machine_name":"Studio Mac","message":"This project is open on Studio Mac. Close it there, then open it here."}})"},
      {"git-lfs missing", base::Errorf("checkpoint: %w: git-lfs", tolq::ErrHistoryToolMissing()), 424,
       R"({"error":{"code":"HISTORY_TOOL_MISSING","message":"Project history needs git-lfs, which is not installed. Open Setup to install it."}})"},
      {"git missing", base::Errorf("%w: git", tolq::ErrHistoryToolMissing()), 424,
       R"({"error":{"code":"HISTORY_TOOL_MISSING","message":"Project history needs git, which is not installed. Open Setup to install it."}})"},
      {"no error", base::Error(), 200, R"("unmapped")"},
      {"another error", base::Error::New("tolq: document not found"), 200, R"("unmapped")"},
  };
  // The cases include a conflict with an empty copies list, which must stay unmapped: story data
  // that merely differs is not a sync tool's copy. The two missing-tool cases differ in the last
  // word of the error's text, which picks the tool named in the message.
  for (const Case& c : cases) {
    err = c.err;
    server::Reply reply = srv.Do("GET", "/api/e");
    EXPECT_EQ(reply.status, c.status) << c.name;
    // The whole body is compared, so a changed wording, field or field order fails the case by
    // name.
    EXPECT_EQ(reply.body, c.body + "\n") << c.name;
  }
  // Under the versioned prefix the refusal says so.
  err = editedElsewhere();
  // The route was registered as "/api/e" only, yet it answers under "/api/v1" too. There the same
  // refusal gains "ok":false beside the error object, without writePackageError doing anything
  // different.
  server::Reply v1 = srv.Do("GET", "/api/v1/e");
  EXPECT_EQ(v1.status, 409);
  EXPECT_EQ(
      v1.body,
      R"({"error":{"code":"EDITED_ON_ANOTHER_MAC","machine_name":"Studio Mac","message":"This project is open on Studio Mac. Close it there, then open it here."},"ok":false})"
      "\n");
}

}  // namespace
}  // namespace zarnud::api
