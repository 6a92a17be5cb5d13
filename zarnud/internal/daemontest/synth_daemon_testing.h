// Test support of the daemon-level synthesis tests: members of JSON
// answers, polling a path until its answer says a state was reached, soxi's
// view of a WAV file, and the managed Kitten service set up in a HOME as a
// user's machine has it. For the tests of the zarnud program only.
#ifndef ZARNUD_INTERNAL_DAEMONTEST_SYNTH_DAEMON_TESTING_H_
#define ZARNUD_INTERNAL_DAEMONTEST_SYNTH_DAEMON_TESTING_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/child.h"
#include "base/mkdirall.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/localservices/config.h"
#include "zarnud/internal/localservices/detect.h"

namespace zarnud::cmd {

// The whole file at path ("" when it cannot be read).
inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The members of a JSON object, each as its raw text.
inline std::map<std::string, jsonx::RawValue> Members(const std::string& body) {
  std::map<std::string, jsonx::RawValue> m;
  (void)jsonx::Unmarshal(body, &m);
  return m;
}

inline std::string Member(const std::string& body, const std::string& name) { return Members(body)[name].text; }

// A JSON string's text without its quotes (no escapes are undone).
inline std::string Unquote(const std::string& s) { return s.size() >= 2 ? s.substr(1, s.size() - 2) : s; }

// The elements of a JSON list, each as its raw text.
inline std::vector<std::string> Elements(const std::string& list) {
  std::vector<jsonx::RawValue> raw;
  (void)jsonx::Unmarshal(list, &raw);
  std::vector<std::string> out;
  for (const jsonx::RawValue& v : raw) out.push_back(v.text);
  return out;
}

// The first line soxi prints for flag ("-r", "-D" ...) of file.
inline std::string Soxi(const std::string& flag, const std::string& file) {
  base::ChildSpec spec;
  spec.argv = {"soxi", flag, file};
  base::ChildRun run;
  if (base::RunChild(base::Background(), spec, &run)) return "";
  std::string out = run.out.substr(0, run.out.find('\n'));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Polls path until done(body) holds, for limit (scaled by base::ScaledBound)
// at most; the last body.
template <class Done>
std::string AwaitBody(const daemontest::Daemon& d, const std::string& path, Done done,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + base::ScaledBound(limit);
  std::string body;
  while (std::chrono::steady_clock::now() < until) {
    body = d.Do("GET", path).body;
    if (done(body)) return body;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return body;
}

// The generation id's answer once it has left "queued" and "running".
inline std::string FinishedGeneration(const daemontest::Daemon& d, const std::string& id,
                                      std::chrono::seconds limit = std::chrono::seconds(60)) {
  return AwaitBody(
      d, "/api/synth/generations/" + id,
      [](const std::string& body) {
        std::string state = Member(body, "state");
        return state != R"("queued")" && state != R"("running")";
      },
      limit);
}

// The Kitten service set up in home: the pinned scripts, a venv whose
// interpreter is the system's, its package marker.
inline void SetUpKitten(const std::string& home) {
  std::string zarnu = home + "/.zarnu";
  ASSERT_FALSE(base::MkdirAll(zarnu + "/scripts", 0755));
  ASSERT_FALSE(base::MkdirAll(zarnu + "/synth-kitten/venv/bin", 0755));
  std::ofstream(zarnu + "/scripts/vennet-server.py")
      << FileText(std::string(ZARNU_SOURCE_DIR) + "/synth/engine/server.py");
  std::ofstream(zarnu + "/scripts/dedupe_blobs.sh")
      << FileText(std::string(ZARNU_SOURCE_DIR) + "/zarnud/internal/localservices/vennet/dedupe_blobs.sh");
  std::ofstream(zarnu + "/scripts/vennet.version") << "0.1.19\n";
  ASSERT_EQ(::symlink("/usr/bin/python3", (zarnu + "/synth-kitten/venv/bin/python3").c_str()), 0);
  std::ofstream(zarnu + "/synth-kitten/venv/.zarnu-packages")
      << localservices::PackageSet(localservices::SynthKittenConfig());
}

}  // namespace zarnud::cmd

#endif  // ZARNUD_INTERNAL_DAEMONTEST_SYNTH_DAEMON_TESTING_H_
