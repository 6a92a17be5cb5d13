/*
 * Turns a claim record into one line of JSON and back. Writing sorts the entries, frames the line
 * between two line feeds and syncs the file; reading gathers the file's bytes and judges the last
 * complete line alone. Parsing and reading answer a doubt with nothing rather than an error, so a
 * caller cannot tell a torn record from an absent one or a failed read.
 */
#include "tolqprotocol/transaction/import_claim_record.h"

#include <algorithm>

#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

// The record as written.
struct claimRecordJSON {
  std::string format;
  bool made_folder = false;
  std::vector<std::string> entries;
  static const jsonx::RecordDesc& JsonFields();
};

const jsonx::RecordDesc& claimRecordJSON::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("format", &claimRecordJSON::format),
      jsonx::Field("madeFolder", &claimRecordJSON::made_folder),
      jsonx::Field("entries", &claimRecordJSON::entries),
  });
  return *d;
}

// The most bytes a claim file is read for: a record names every root entry
// of the folder, and a package folder's root holds few.
constexpr size_t kMaxClaimFileBytes = 16u << 20;

}  // namespace

base::Result<std::string> FormatImportClaimRecord(const ImportClaimRecord& record) {
  claimRecordJSON json{std::string(kImportClaimFormat), record.made_folder, record.entries};
  std::sort(json.entries.begin(), json.entries.end());
  base::Result<std::string> line = jsonx::Marshal(json);
  if (!line.ok()) return line.error();
  // The leading line feed closes a torn line: after {"for the record still starts on a line of its
  // own.
  return "\n" + *line + "\n";
}

base::Error AppendImportClaimRecord(const base::File& file, const ImportClaimRecord& record) {
  base::Result<std::string> bytes = FormatImportClaimRecord(record);
  if (!bytes.ok()) return base::Error();  // an entry's name that JSON cannot hold: no record
  if (base::Error err = base::Fs().WriteAll(file, *bytes)) return err;
  return base::Fs().Sync(file);
}

std::optional<ImportClaimRecord> ParseImportClaimRecord(std::string_view bytes) {
  // For "\nR\n", head is "\nR" and line is "R". Without the last line feed, end is 0, head is
  // empty and nothing is returned.
  const size_t end = bytes.rfind('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view head = bytes.substr(0, end);  // what comes before the last line feed
  const size_t before = head.rfind('\n');
  const std::string_view line = before == std::string_view::npos ? head : head.substr(before + 1);
  claimRecordJSON json;
  if (line.empty() || jsonx::Unmarshal(line, &json) || json.format != kImportClaimFormat) return std::nullopt;
  if (json.made_folder && !json.entries.empty()) return std::nullopt;
  // The line may come from elsewhere than FormatImportClaimRecord, so its order is not relied on.
  std::sort(json.entries.begin(), json.entries.end());
  return ImportClaimRecord{json.made_folder, std::move(json.entries)};
}

std::optional<ImportClaimRecord> ReadImportClaimRecord(const base::File& file) {
  std::string bytes;
  char buf[65536];
  while (true) {
    base::Result<size_t> n = base::Fs().Read(file, buf, sizeof buf);
    if (!n.ok()) return std::nullopt;
    if (*n == 0) break;
    bytes.append(buf, *n);
    // Checked after each chunk, so the buffer passes the limit by at most 64 KiB; exactly 16 MiB
    // is still parsed.
    if (bytes.size() > kMaxClaimFileBytes) return std::nullopt;
  }
  return ParseImportClaimRecord(bytes);
}

}  // namespace tolq
