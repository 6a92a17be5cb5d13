/*
 * Checks how the stream reader sorts lines into records, skipped lines and blanks, first from
 * memory and then through a file in a test package.
 */
#include "tolqprotocol/story/signal_stream.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

// One complete, valid record line; end lets a case choose "\r\n" or no terminator.
std::string Line(const std::string& id, const std::string& end = "\n") {
  return R"({"signalEventId":")" + id +
         R"(","signalId":"sig-1","eventType":"detected","timestamp":"2024-05-01T10:00:00Z","signal":{"signalId":)"
         R"("sig-1","severity":"low","domain":"tone","scope":{"kind":"story","targets":[]},"message":"m"}})" +
         end;
}

TEST(SignalStreamTest, PassesOverBlankAndBadLines) {
  const std::string full = Line("ev-1");
  // Three lines count as skipped: the plain text, the object whose timestamp does not parse, and
  // the torn half record. The empty line and the one holding just spaces and "\r" are blank, so
  // they add nothing to the count.
  std::istringstream in(Line("ev-1", "\r\n") + "\n   \r\n" + "not json\n" +
                        R"({"signalEventId":"ev-x","timestamp":"yesterday"})"
                        "\n" +  // JSON, but not a record
                        Line("ev-2") +
                        Line("ev-3") + full.substr(0, full.size() / 2));  // a last line torn by an interrupted append
  base::Result<SignalStream> s = ParseSignalStream(in);
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_EQ(s->events.size(), 3u);
  EXPECT_EQ(s->events[0].signal_event_id, "ev-1");
  EXPECT_EQ(s->events[1].signal_event_id, "ev-2");
  EXPECT_EQ(s->events[2].signal_event_id, "ev-3");
  EXPECT_EQ(s->skipped, 3);
  // A false error means the record is valid.
  EXPECT_FALSE(s->events[2].Validate());
}

TEST(SignalStreamTest, ReadsThePackagesStream) {
  storetest::TestPackage pkg;
  base::Context ctx = base::Background();
  // Read before the file is written, to get the not-found error.
  base::Result<SignalStream> missing = ReadSignalStream(ctx, pkg.root());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "tolq: feedback/signals at " + pkg.Path("feedback/signals.jsonl") + ": tolq: document not found");
  EXPECT_TRUE(base::Is(missing.error(), ErrNotFound()));

  // A complete last line without its "\n" is still a record.
  pkg.Write("feedback/signals.jsonl", Line("ev-1") + "{\n" + Line("ev-2", ""));
  // The lone "{" is the one skipped line, and reading resumes at ev-2 after it.
  base::Result<SignalStream> s = ReadSignalStream(ctx, pkg.root());
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_EQ(s->events.size(), 2u);
  EXPECT_EQ(s->events[1].signal_event_id, "ev-2");
  EXPECT_EQ(s->skipped, 1);
}

}  // namespace
}  // namespace tolq
