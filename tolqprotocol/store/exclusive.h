// Exclusive creation of a document file: the new file appears complete
// under its name, or not at all, and never replaces a file already there, so
// two writers racing to create one document cannot both succeed. The bytes
// go into a synced temporary file that is hard-linked to the target; where
// the link fails for any reason but an existing target, the target is opened
// exclusively instead. Every durable step goes through base::Fs(). Stateless
// and safe from several threads and processes.
//
//   base::Error err = tolq::writeExpectingAbsent(path, bytes);
//   if (base::Is(err, tolq::ErrAlreadyExists())) { ... someone was first ... }
#ifndef TOLQPROTOCOL_STORE_EXCLUSIVE_H_
#define TOLQPROTOCOL_STORE_EXCLUSIVE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fsys.h"

namespace tolq {

// "tolq: hard links are unavailable here": a hard link failed for a reason
// other than an existing target. Never reaches a caller of
// writeExpectingAbsent.
const base::Error& ErrHardLinksUnavailable();

// linkExpectingAbsent, falling back to exclExpectingAbsent exactly when the
// link fails with ErrHardLinksUnavailable(); every other error is returned
// unchanged. An existing target gives "tolq: <name> at <path>: tolq: document
// already exists".
base::Error writeExpectingAbsent(const std::string& path, std::string_view bytes);

// Writes bytes into a new ".tolq-tmp-<n>" file beside path (writeAndClose),
// hard-links it to path, removes the temporary name and syncs the directory
// (so the removal is as durable as the link); the temporary name is removed
// on every way out. "tolq: cannot create a temporary file beside
// <path>: ...", "<hard links unavailable>: <cause>" for a failed link.
base::Error linkExpectingAbsent(const std::string& path, std::string_view bytes);

// Creates path exclusively with mode 0644, writes bytes (writeAndClose) and
// syncs the directory. A file whose write, sync, mode change or close failed
// is removed again; after a failed directory sync the complete file stays.
// "tolq: creating <path>: ..." when the open fails otherwise.
base::Error exclExpectingAbsent(const std::string& path, std::string_view bytes);

// Writes all bytes, syncs the file, sets mode 0644 and closes it; a failure
// closes the file first and reads "tolq: cannot write|sync|set the mode
// of|close <file>: ...".
base::Error writeAndClose(base::File& file, std::string_view bytes);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_EXCLUSIVE_H_
