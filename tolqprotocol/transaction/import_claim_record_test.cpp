/*
 * Checks the claim record at two levels: a table feeds byte strings to the parser, and a second
 * test takes a real file through reading, appending and reopening. Both hold to the rule that a
 * torn line is no record and does not spoil one written after it.
 */
#include "tolqprotocol/transaction/import_claim_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "base/fsys.h"
#include "base/tempdir_testing.h"

namespace tolq {
namespace {

TEST(ImportClaimRecordTest, OnlyAWholeLastLineIsARecord) {
  const std::string made = FormatImportClaimRecord({true, {}}).value();
  // Given out of byte order, so the sorted entries wanted below show that formatting or parsing
  // orders them.
  const std::string there = FormatImportClaimRecord({false, {"notes.txt", "drafts", "my history"}}).value();
  // The "cut short" case drops just the final line feed: its JSON is whole, yet the one line feed
  // left is the leading one, with nothing before it.
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<ImportClaimRecord> want;
  } cases[] = {
      {"the record", made, ImportClaimRecord{true, {}}},
      {"entries in byte order", there, ImportClaimRecord{false, {"drafts", "my history", "notes.txt"}}},
      {"after a line cut short", "{\"format\":\"tolq.imp" + there,
       ImportClaimRecord{false, {"drafts", "my history", "notes.txt"}}},
      {"an empty file", "", std::nullopt},
      {"cut short", made.substr(0, made.size() - 1), std::nullopt},
      {"another format", "\n{\"format\":\"tolq.import-claim.v0\",\"madeFolder\":true,\"entries\":[]}\n", std::nullopt},
      {"a made folder that held entries",
       "\n{\"format\":\"tolq.import-claim.v1\",\"madeFolder\":true,\"entries\":[\"a\"]}\n", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<ImportClaimRecord> got = ParseImportClaimRecord(c.bytes);
    // Stops at a mismatch, so c.want is not dereferenced below while empty.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->made_folder, c.want->made_folder) << c.name;
      EXPECT_EQ(got->entries, c.want->entries) << c.name;
    }
  }
  // A name JSON cannot hold is no record at all.
  EXPECT_FALSE(FormatImportClaimRecord({false, {"a\xff"}}).ok());
}

// A record appended after what a file holds is the one read back.
TEST(ImportClaimRecordTest, AppendedAfterWhatTheFileHolds) {
  base::ScopedTempDir dir;
  const std::string path = dir.path() + "/" + kImportClaimName;
  base::Result<base::File> file = base::Fs().Open(path, O_RDWR | O_CREAT, 0644);
  ASSERT_TRUE(file.ok());
  ASSERT_FALSE(base::Fs().WriteAll(*file, "{\"format\":\"tolq.import-cl"));
  ASSERT_FALSE(base::Fs().Close(*file));
  // A new descriptor starts at offset 0, so the read meets the torn text.
  file = base::Fs().Open(path, O_RDWR, 0);
  ASSERT_TRUE(file.ok());
  // Finds no line feed and returns nothing, but leaves the offset at the end; without this read
  // the append would overwrite the torn text.
  EXPECT_FALSE(ReadImportClaimRecord(*file));
  ASSERT_FALSE(AppendImportClaimRecord(*file, {false, {"notes.txt"}}));
  ASSERT_FALSE(base::Fs().Close(*file));
  file = base::Fs().Open(path, O_RDONLY, 0);
  ASSERT_TRUE(file.ok());
  std::optional<ImportClaimRecord> read = ReadImportClaimRecord(*file);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->made_folder);
  EXPECT_EQ(read->entries, std::vector<std::string>{"notes.txt"});
  (void)base::Fs().Close(*file);
}

}  // namespace
}  // namespace tolq
