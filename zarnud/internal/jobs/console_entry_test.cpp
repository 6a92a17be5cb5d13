/*
 * Checks FormatConsoleEntry with a table that flattens each result to level|topic|text, then
 * checks the fields the flattened form leaves out on a single entry.
 */
#include "zarnud/internal/jobs/console_entry.h"

#include <gtest/gtest.h>

namespace zarnud::jobs {
namespace {

// data is raw JSON text, so an empty string makes an event without data.
events::Envelope ev(std::string type, std::string data, std::string kind = "") {
  events::Envelope e;
  e.Kind = std::move(kind);
  e.JobID = "j1";
  e.ProjectPath = "/P";
  e.Type = std::move(type);
  e.Data = jsonx::RawValue{std::move(data)};
  return e;
}

std::string line(const std::optional<ConsoleEntry>& c) {
  if (!c) return "<none>";
  return c->Level + "|" + c->Topic + "|" + c->Text;
}

TEST(FormatConsoleEntryTest, Table) {
  struct Case {
    events::Envelope e;
    std::string want;
  };
  // The canceled row carries an error that must stay out of the text, since only failed events
  // append theirs. "Voice FAILED" covers matching without regard to case and passing over an empty
  // message. The service row is dropped for its kind, not its type.
  const Case cases[] = {
      {ev("queued", ""), "info|job.queued|job j1: queued (/P)"},
      {ev("failed", R"({"error":"boom"})"), "error|job.failed|job j1: failed: boom (/P)"},
      {ev("failed", ""), "error|job.failed|job j1: failed (/P)"},
      {ev("canceled", R"({"error":"query cancelled"})"), "info|job.canceled|job j1: canceled (/P)"},
      {ev("log", R"({"level":"debug","text":"hello"})"), "info|job.log|hello"},
      {ev("log", R"({"level":"warn","text":"careful"})"), "warn|job.log|careful"},
      {ev("log", R"({"level":"error","text":""})"), "<none>"},
      {ev("progress", R"({"topic":"Voice FAILED","payload":{"message":"","error":"no key"}})"),
       "error|Voice FAILED|no key"},
      {ev("progress", R"({"topic":"render suspended"})"), "warn|render suspended|render suspended"},
      {ev("progress", R"({"reason":"analysing 10 scenes","error":"x"})"), "info|job.progress|analysing 10 scenes"},
      {ev("progress", R"({"reason":"scene s1 failed","entity_status":"failed"})"),
       "error|job.progress|scene s1 failed"},
      {ev("progress", R"({"completed":1})"), "<none>"},
      {ev("progress", "[1]"), "<none>"},
      {ev("service.state", "", "service"), "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(line(FormatConsoleEntry(c.e)), c.want) << c.e.Type << " " << c.e.Data.text;
  std::optional<ConsoleEntry> c = FormatConsoleEntry(ev("queued", ""));
  EXPECT_EQ(c->TraceID, "j1");
  EXPECT_EQ(c->Source, "job");
  EXPECT_EQ(c->ProjectPath, "/P");
}

}  // namespace
}  // namespace zarnud::jobs
