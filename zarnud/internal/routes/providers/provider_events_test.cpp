/*
 * Sends a table of envelopes through LogProviderEvents and checks both ends: the entries in the
 * console log and the envelopes handed on to the next emitter.
 */
#include "zarnud/internal/routes/providers/provider_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarnud::api {
namespace {

// The kind is shown for "provider.failed" alone: the ready case carries the same data and stays
// plain. Missing data, an empty kind and an array in place of an object each leave the brackets
// out.
TEST(ProviderEvents, ConsoleLines) {
  struct Case {
    std::string type, data, level, text;
  } cases[] = {
      {"provider.failed", R"({"errorKind":"auth"})", "error", "provider gemini: failed (auth)"},
      {"provider.failed", "", "error", "provider gemini: failed"},
      {"provider.failed", R"({"errorKind":""})", "error", "provider gemini: failed"},
      {"provider.failed", R"(["errorKind"])", "error", "provider gemini: failed"},
      {"provider.ready", R"({"errorKind":"auth"})", "info", "provider gemini: ready"},
      {"provider.connecting", "", "info", "provider gemini: connecting"},
  };
  console::Log log(100);
  std::vector<events::Envelope> emitted;
  ProviderEventEmitter emit = LogProviderEvents(&log, [&](const events::Envelope& e) { emitted.push_back(e); });
  base::Time at = base::Now();
  for (const Case& c : cases) {
    events::Envelope e;
    e.Kind = "provider";
    e.ProviderID = "gemini";
    e.Type = c.type;
    e.Data = jsonx::RawValue{c.data};
    e.Timestamp = at;
    emit(e);
  }
  std::vector<console::Entry> entries = log.List(0, 100);
  ASSERT_EQ(entries.size(), std::size(cases));
  ASSERT_EQ(emitted.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The ring lists the newest first or last; find the entry by its text.
    bool found = false;
    for (const console::Entry& en : entries) {
      // Three failed cases share text, level and topic, so each of them matches the same entries;
      // a lost one is caught by the size check above.
      if (en.Text != cases[i].text || en.Level != cases[i].level || en.Topic != cases[i].type) continue;
      EXPECT_EQ(en.TargetID, "gemini");
      EXPECT_EQ(en.Source, "provider");
      EXPECT_EQ(en.Timestamp, at);
      EXPECT_TRUE(en.TraceID.empty() && en.ProjectPath.empty() && en.RunID.empty());
      found = true;
    }
    EXPECT_TRUE(found) << cases[i].text;
    // The emitter was called in table order, so the index matches. The data must arrive unchanged,
    // even where no kind could be read from it.
    EXPECT_EQ(emitted[i].Data.text, cases[i].data);
  }
}

}  // namespace
}  // namespace zarnud::api
