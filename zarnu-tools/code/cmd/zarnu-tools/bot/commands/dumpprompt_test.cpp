/*
 * Checks the dump-prompt helpers on hand-made input, calling them directly rather than through
 * Execute, so no package or registry is opened. A made-up render goes through buildPromptDump, and
 * the record that comes out is either compared field by field or printed by one of the two writers
 * into a capturing writer, whose whole text must match. A test that needs a render builds its own
 * copy, so the tests share no state and can run in any order.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/dumpprompt.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::botcmd::commands {
namespace {

using tools::bot::analyzers::PromptRender;

PromptRender sampleRender() {
  PromptRender r;
  r.prompt_id = "scene-analysis";
  r.prompt_version = "3.3.0";
  r.system_prompt = "You read scenes.";
  // The two output forms part ways on this text. JSON escapes "<", ">", "&", ESC and U+2028, while
  // the text form replaces the two ESC characters and lets the tab, the line feed and U+2028
  // through.
  r.user_prompt = "Scene <1> & \x1b[31mred\x1b[0m\tend\n\xe2\x80\xa8";
  // The keys stand out of order, "type" before "properties" and "b" before "a", so a dump that did
  // not sort them would fail DumpRecord.
  r.schema = "{\"type\":\"object\",\"properties\":{\"b\":1,\"a\":\"<x>\"}}";
  return r;
}

TEST(DumpPromptTest, FlagsAndArguments) {
  base::Result<dumpPromptFlags> f = parseDumpPromptFlags({"--entity", "scene", "-json", "pkg", "id", "more"});
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->Entity, "scene");
  EXPECT_TRUE(f->JSON);
  // The parser does not limit the positionals: a third one is handed back like the first two.
  EXPECT_EQ(f->Positionals, (std::vector<std::string>{"pkg", "id", "more"}));
  base::Result<dumpPromptFlags> bad = parseDumpPromptFlags({"--bogus"});
  ASSERT_FALSE(bad.ok());
  // The parser names the flag with one dash even when it was given with two.
  EXPECT_EQ(bad.error().message(), "failed to parse dump-prompt flags: flag provided but not defined: -bogus");
  EXPECT_EQ(tools::bot::errors::CodeOf(bad.error()), 2999);
}

TEST(DumpPromptTest, PrettySchemaSortsAndEscapes) {
  // Keys are sorted at both levels (z, a, m becomes a, m, z, and y, b becomes b, y), while the
  // array keeps its order. The empty object and the empty array stay on one line.
  EXPECT_EQ(*prettyJSON("{\"z\":[1,2.5,true,null],\"a\":{\"y\":\"<&>\u2028\",\"b\":{}} ,\"m\":[]}"),
            "{\n  \"a\": {\n    \"b\": {},\n    \"y\": \"\\u003c\\u0026\\u003e\\u2028\"\n  },\n  \"m\": [],\n"
            "  \"z\": [\n    1,\n    2.5,\n    true,\n    null\n  ]\n}");
  EXPECT_FALSE(prettyJSON("{not json").ok());
  // Empty text counts as a parse failure too, not as an empty document.
  EXPECT_FALSE(prettyJSON("").ok());
}

TEST(DumpPromptTest, DumpRecord) {
  const PromptRender r = sampleRender();
  promptDump d = buildPromptDump("scene", "scene_X", "INT. HALL - DAY", "scene", r);
  EXPECT_EQ(d.UserPromptHash, tools::bot::HashText(r.user_prompt));
  EXPECT_EQ(d.UserPromptHash.size(), 7u + 64u);
  EXPECT_EQ(d.SystemPromptSize, 16);
  EXPECT_EQ(d.UserPromptSize, static_cast<int64_t>(r.user_prompt.size()));
  EXPECT_EQ(d.SchemaSize, static_cast<int64_t>(r.schema.size())) << "the stored length, not the re-indented one";
  EXPECT_EQ(d.Schema, "{\n  \"properties\": {\n    \"a\": \"\\u003cx\\u003e\",\n    \"b\": 1\n  },\n"
                      "  \"type\": \"object\"\n}");
  // A schema that does not parse is kept as stored; no schema, no text.
  PromptRender broken = r;
  // The object is cut off, so prettyJSON fails and the record must fall back to the stored text
  // instead of losing it.
  broken.schema = "{\"b\": 1,";
  EXPECT_EQ(buildPromptDump("scene", "s", "n", "scene", broken).Schema, "{\"b\": 1,");
  PromptRender none = r;
  none.schema.clear();
  promptDump empty = buildPromptDump("character", "c", "ANNA", "character", none);
  EXPECT_EQ(empty.Schema, "");
  EXPECT_EQ(empty.SchemaSize, 0);
}

TEST(DumpPromptTest, JSONFormKeepsEveryMemberInOrder) {
  PromptRender r = sampleRender();
  r.schema.clear();
  promptDump d = buildPromptDump("scene", "scene_X", "A & B", "scene", r);
  logging::CaptureWriter w;
  // An error tests true when it is set, so ASSERT_FALSE asks for a successful write.
  ASSERT_FALSE(writeJSONDump(w, d));
  EXPECT_EQ(w.Text(), "{\n"
                      "  \"entity_type\": \"scene\",\n"
                      "  \"entity_id\": \"scene_X\",\n"
                      "  \"entity_name\": \"A \\u0026 B\",\n"
                      "  \"prompt_id\": \"scene-analysis\",\n"
                      "  \"prompt_version\": \"3.3.0\",\n"
                      "  \"schema_file\": \"scene\",\n"
                      "  \"user_prompt_hash\": \"" +
                          d.UserPromptHash +
                          "\",\n"
                          "  \"system_prompt\": \"You read scenes.\",\n"
                          "  \"system_prompt_bytes\": 16,\n"
                          "  \"user_prompt\": \"Scene \\u003c1\\u003e \\u0026 \\u001b[31mred\\u001b[0m\\tend\\n"
                          "\\u2028\",\n"
                          "  \"user_prompt_bytes\": " +
                          std::to_string(r.user_prompt.size()) +
                          ",\n"
                          "  \"schema\": \"\",\n"
                          "  \"schema_bytes\": 0\n"
                          "}\n");
}

// The text form shows control characters but line feed and tab as U+FFFD;
// the hash and the sizes stay those of the real prompt.
TEST(DumpPromptTest, TextFormIsTerminalSafe) {
  PromptRender r = sampleRender();
  r.schema.clear();
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the "2"
  // of "2J" would join it.
  r.system_prompt = "sys\xc2\x9b" "2J";  // the C1 control sequence introducer
  promptDump d = buildPromptDump("scene", "scene_X", "HALL\x07", "scene", r);
  logging::CaptureWriter w;
  writePromptDump(w, d);
  // The whole dump must reach the writer in a single write.
  ASSERT_EQ(w.Writes().size(), 1u);
  // system=7 counts the stored bytes: 3 for "sys", 2 for the control character and 2 for "2J". The
  // printed form has 8, since U+FFFD takes 3 bytes.
  EXPECT_EQ(w.Text(), "entity: scene scene_X\n"
                      "name: HALL\xef\xbf\xbd\n"
                      "prompt: scene-analysis@3.3.0\n"
                      "schema file: scene\n"
                      "user prompt hash: " +
                          tools::bot::HashText(r.user_prompt) + "\n" +
                          "sizes (bytes): system=7 user=" + std::to_string(r.user_prompt.size()) +
                          " schema=0\n"
                          "\n===== SYSTEM PROMPT =====\n"
                          "sys\xef\xbf\xbd"
                          "2J\n"
                          "===== USER PROMPT =====\n"
                          "Scene <1> & \xef\xbf\xbd[31mred\xef\xbf\xbd[0m\tend\n\xe2\x80\xa8\n"
                          "===== SCHEMA =====\n"
                          "\n");
}

}  // namespace
}  // namespace tools::botcmd::commands
