// Test support for the scene-read journal: a settable clock, plans and
// lines of known content, receipts that match a line, the bytes of a
// journal folder's files, and a writer of sealed documents for journals
// whose content a test builds directly. Not safe from several threads,
// except TestClock.
#ifndef ZARNUD_INTERNAL_SCENEREAD_JOURNAL_TESTING_H_
#define ZARNUD_INTERNAL_SCENEREAD_JOURNAL_TESTING_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/timefmt.h"
#include "zarnud/internal/sceneread/document.h"
#include "zarnud/internal/sceneread/journal.h"
#include "zarnud/internal/sceneread/records.h"

namespace sceneread {

// The 32-byte key the tests seal with.
inline const std::string kTestKey = "0123456789abcdef0123456789abcdef";

// A clock the test sets; copies share the time. Safe from several threads.
class TestClock {
 public:
  TestClock();
  base::Time Now() const;
  void Advance(std::chrono::seconds d);
  base::Clock Fn() const;

 private:
  std::shared_ptr<std::atomic<int64_t>> seconds_;
};

// Options for tests: identity "test-journal", the given limits, the clock.
Options TestOptions(const TestClock& clock, int64_t max_records = 64, int64_t max_lines = 64,
                    int64_t max_bytes = 1 << 20);

// A line rendered by provider "local" (or another) saying text.
PlannedLine RenderedLine(const std::string& element_id, const std::string& text, const std::string& provider = "local");
// The same, with a voice carrying reference audio.
PlannedLine RenderedLineWithAudio(const std::string& element_id, const std::string& text, const std::string& audio);
// A line that reuses a saved take whose audio hashes to Hash(audio_seed).
PlannedLine ReusedLine(const std::string& element_id, const std::string& audio_seed = "saved");

// A plan of the project "/stories/kestrel.tolq", scene "scene_1", expiring
// an hour after clock's time, with the lines given.
Plan TestPlan(const TestClock& clock, std::vector<PlannedLine> lines);

// The receipt that matches line as it stands, with the source given.
ReceiptProof ProofFor(const LineSummary& line, std::string_view source);

// "sha256:" and the hex digest of text: an engine request digest.
std::string EngineDigest(const std::string& text);

// The bytes of the file at path; empty when it cannot be read.
std::string FileBytes(const std::string& path);

// Writes doc sealed under key and identity as dir's "journal" (mode 0600)
// beside an empty "owner.lock", making dir private; no check is made.
void WriteSealedDocument(const std::string& dir, const std::string& key, const std::string& identity,
                         const internal::Document& doc);

// Writes plaintext sealed as above, for documents that are not canonical.
void WriteSealedPlaintext(const std::string& dir, const std::string& key, const std::string& identity,
                          const std::string& plaintext);

// What a refused change must leave alone: every summary, in order, and the
// journal file's bytes.
struct JournalSnapshot {
  std::vector<Summary> summaries;
  std::string file;
  bool operator==(const JournalSnapshot&) const = default;
};
JournalSnapshot Snapshot(Journal& j, const std::string& dir);

// The document sealed in dir's "journal" (empty when it does not open).
internal::Document ReadDocument(const std::string& dir, const std::string& key, const std::string& identity);

// Walks one line of a running record to "recorded" through intent,
// accepted and recorded; answers the last summary.
Summary RecordLine(Journal& j, const Summary& s, int64_t line);

}  // namespace sceneread

#endif  // ZARNUD_INTERNAL_SCENEREAD_JOURNAL_TESTING_H_
