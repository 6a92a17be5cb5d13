/*
 * Builds the packages, analysis documents, clocks and random sources that the coverage tests run
 * on. Helpers that touch a package or file time report trouble as a non-fatal test failure and
 * return, so the calling test goes on. The time zone guard changes the environment of the whole
 * process.
 */
#include "zarnu-tools/code/src/bot/coverage/fixture_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "base/fileio.h"
#include "base/format.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"
#include "zarnu-tools/code/src/tolq/analysis.h"

namespace tools::bot::coverage::testing {

std::string Import(const std::string& dir, const std::string& name, std::string_view fountain) {
  return graph::ImportFountain(dir, name, std::string(fountain));
}

tolqpkg::Model Model(const std::string& root) {
  base::Result<tolqpkg::Model> m = tolqpkg::ReadModel(root);
  if (!m.ok()) {
    ADD_FAILURE() << m.error().message();
    // The caller gets a default model after the failure is recorded, so it must not index into the
    // lists unchecked.
    return {};
  }
  return *m;
}

void WriteAnalysis(const std::string& root, const std::string& kind, const std::string& id,
                   const std::string& summary) {
  tolq::JsonObject body;
  body["summary"] = tolq::JsonValue::String(summary);
  tolq::AnalysisProvenance provenance;
  provenance.input[kind] = tolq::JsonValue::String("v1");
  // A fixed value in the shape of a digest; it is not computed from the summary.
  provenance.fingerprint = "sha256:" + std::string(64, 'a');
  base::Error err = tolqpkg::ReplaceAnalysis(base::Background(), root, kind, id, provenance, body);
  if (err) ADD_FAILURE() << err.message();
}

void WriteEveryAnalysis(const std::string& root) {
  tolqpkg::Model m = Model(root);
  for (const auto& s : m.scenes) WriteAnalysis(root, "scene", s.id, "Scene " + s.slugline);
  for (const auto& c : m.characters) WriteAnalysis(root, "character", c.id, "Character " + c.name);
  for (const auto& l : m.locations) WriteAnalysis(root, "location", l.id, "Location " + l.name);
}

tolq::ModelEvent Event(std::string kind) {
  tolq::ModelEvent e;
  e.kind = std::move(kind);
  return e;
}

base::Clock FixedClock(int64_t unix_seconds) {
  return [unix_seconds] {
    base::Time t;
    t.unix_seconds = unix_seconds;
    // A non-zero fraction, so code that formats or compares these times meets sub-second digits.
    t.nanos = 123456789;
    return t;
  };
}

base::RandomSource CountingRandom(uint8_t first) {
  return [first](std::span<uint8_t> out) {
    // Each call starts again at first, so two draws give equal bytes. With first 200, 16 bytes run
    // from 200 to 215; after 255 the value wraps to 0.
    uint8_t b = first;
    for (uint8_t& o : out) o = b++;
    return base::Error();
  };
}

base::RandomSource FailingRandom() {
  return [](std::span<uint8_t>) { return base::Error::New("entropy gone"); };
}

std::string ReadBytes(const std::string& path) {
  base::Result<std::string> b = base::ReadFile(path);
  // An unreadable file and an empty one look the same to the caller.
  return b.ok() ? *b : std::string();
}

void SetMtime(const std::string& path, int64_t unix_seconds, long nanos) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(unix_seconds);
  times[0].tv_nsec = nanos;
  // The access time is set to the same instant as the modification time.
  times[1] = times[0];
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) ADD_FAILURE() << "utimensat " << path;
}

ScopedTZ::ScopedTZ(const char* tz) {
  if (const char* old = std::getenv("TZ")) {
    had_ = true;
    // Copied before setenv, which may invalidate the pointer from getenv.
    old_ = old;
  }
  setenv("TZ", tz, 1);
  tzset();
}

ScopedTZ::~ScopedTZ() {
  if (had_) {
    setenv("TZ", old_.c_str(), 1);
  } else {
    // TZ was not set before, and unset differs from set but empty.
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace tools::bot::coverage::testing
