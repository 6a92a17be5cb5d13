// Test support of the coverage package: small packages imported from
// Fountain text, analysis documents written into them, and fixed clocks and
// random sources.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_FIXTURE_TESTING_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_FIXTURE_TESTING_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/timefmt.h"
#include "base/ulid.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot::coverage::testing {

// Two scenes (a kitchen by day, a garden by night) and one speaking
// character, MARA.
inline constexpr std::string_view kTwoScenes =
    "INT. KITCHEN - DAY\n\nMara pours coffee.\n\nMARA\nMorning already.\n\n"
    "EXT. GARDEN - NIGHT\n\nMara looks at the stars.\n\nMARA\nThere you are.\n";

// Imports fountain into dir/name.tolq; the test fails when the import does.
std::string Import(const std::string& dir, const std::string& name, std::string_view fountain);

// The package's model; the test fails when it cannot be read.
tolqpkg::Model Model(const std::string& root);

// Stores an analysis document of kind for id with body {"summary": summary}.
void WriteAnalysis(const std::string& root, const std::string& kind, const std::string& id, const std::string& summary);

// Stores an analysis of every scene, character and location of the model.
void WriteEveryAnalysis(const std::string& root);

// A read-model event of the kind.
tolq::ModelEvent Event(std::string kind);

// Always the instant unix_seconds, in UTC.
base::Clock FixedClock(int64_t unix_seconds);

// Bytes first, first+1, ... in turn.
base::RandomSource CountingRandom(uint8_t first);

// A source that always fails with "entropy gone".
base::RandomSource FailingRandom();

// The file's bytes; "" when it cannot be read.
std::string ReadBytes(const std::string& path);

// Sets the file's modification time to unix_seconds and nanos.
void SetMtime(const std::string& path, int64_t unix_seconds, long nanos = 0);

// Sets TZ for its lifetime (tzset), then restores the one before.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz);
  ~ScopedTZ();
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace tools::bot::coverage::testing

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_FIXTURE_TESTING_H_
