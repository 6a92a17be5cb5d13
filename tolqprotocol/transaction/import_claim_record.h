// The record an import keeps in its claim file, ".tolq-import.lock" at the
// package folder's root: whether that import's claim made the folder, and
// which root entries were there when it took the claim. An import killed
// before it let go of the claim leaves the file, and with it the record;
// the next import into the folder, and the daemon judging the folder as a
// target, trust a killed import's leftovers only as far as the record
// proves them: an entry named in it was there before the import and is
// never the import's to remove.
//
// The file is also the claim's lock, so the record is written into it in
// place, as one line; a line cut short (a kill while it was written) or a
// file without a record (one written before claims kept records) proves
// nothing. Stateless and safe from several threads; one descriptor is used
// by one thread at a time.
//
//   if (base::Error err = tolq::AppendImportClaimRecord(file, {made, entries})) return err;
//   std::optional<tolq::ImportClaimRecord> record = tolq::ReadImportClaimRecord(file);
//   if (!record) return false;  // proves nothing
#ifndef TOLQPROTOCOL_TRANSACTION_IMPORT_CLAIM_RECORD_H_
#define TOLQPROTOCOL_TRANSACTION_IMPORT_CLAIM_RECORD_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fsys.h"

namespace tolq {

// The claim file's name at the package folder's root.
inline constexpr char kImportClaimName[] = ".tolq-import.lock";

// The record's format name, its "format" member.
inline constexpr std::string_view kImportClaimFormat = "tolq.import-claim.v1";

// What the claim found when it was taken.
struct ImportClaimRecord {
  bool made_folder = false;          // the claim made the folder (then entries is empty)
  std::vector<std::string> entries;  // the root entries there before, the claim file not among them
};

// The bytes that record the claim: a line feed that ends whatever is
// before them, then the record as one line (entries in byte order). An
// error when a root entry's name is not UTF-8, which the record cannot
// hold.
base::Result<std::string> FormatImportClaimRecord(const ImportClaimRecord& record);

// Writes FormatImportClaimRecord(record) at file's offset and syncs the
// file: the write's and the sync's errors. A record that cannot be formed
// writes nothing and is no error: the claim then proves nothing.
base::Error AppendImportClaimRecord(const base::File& file, const ImportClaimRecord& record);

// The record that bytes, a claim file's content, hold: its last line that
// a line feed ends, when that line is a record of this format that names
// no entry when made_folder is set; its entries in byte order. Nothing
// otherwise.
std::optional<ImportClaimRecord> ParseImportClaimRecord(std::string_view bytes);

// Reads file from its offset to its end (at most 16 MiB) and parses what
// it read; nothing when the read fails or the file is larger. The offset is
// then at the end, where AppendImportClaimRecord writes.
std::optional<ImportClaimRecord> ReadImportClaimRecord(const base::File& file);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_IMPORT_CLAIM_RECORD_H_
