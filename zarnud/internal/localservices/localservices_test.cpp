// The service table, the probes, the helper scripts and provisioning, over
// fake programs on a temporary PATH and a loopback download host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/fileio.h"
#include "base/mkdirall.h"
#include "base/sha256.h"
#include "base/shell_quote.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/localservices/config.h"
#include "zarnud/internal/localservices/detect.h"
#include "zarnud/internal/localservices/provision.h"
#include "zarnud/internal/localservices/scripts.h"

namespace zarnud::localservices {
namespace {

using ::testing::HasSubstr;

// ASSERT macros need a void function and leave only this helper, so the calling test goes on after
// a failure. Writing to an existing path replaces the earlier fake program.
void writeExec(const std::string& path, const std::string& text) {
  ASSERT_FALSE(base::MkdirAll(path.substr(0, path.rfind('/')), 0755));
  std::ofstream(path) << text;
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// A missing file reads as "", which the tests use to show that a fake program was never started.
std::string read(const std::string& path) {
  base::Result<std::string> t = base::ReadFile(path);
  return t.ok() ? *t : "";
}

TEST(Config, Table) {
  std::vector<ServiceConfig> all = AllConfigs();
  ASSERT_EQ(all.size(), 6u);
  std::vector<std::string> ids;
  for (const ServiceConfig& c : all) {
    ids.push_back(c.ID);
    EXPECT_EQ(c.VenvSubdir, c.ID + "/venv");
    EXPECT_EQ(c.Script, "vennet-server.py");
    EXPECT_TRUE(c.RestartOnCrash);
    // Six characters are the length of "synth-", so "synth-sfx" must give SYNTH_MODE=sfx.
    EXPECT_EQ(c.Env[0], "SYNTH_MODE=" + c.ID.substr(6));
    EXPECT_EQ(c.Env[1], "SYNTH_PORT=" + std::to_string(c.Port));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"synth-speech", "synth-sfx", "synth-kitten", "synth-pilot", "synth-music",
                                           "synth-image"}));
  EXPECT_EQ(SynthKittenConfig().Port, 8771);
  EXPECT_EQ(SynthPilotConfig().Port, 8772);
  EXPECT_EQ(SynthPilotConfig().Packages.size(), 31u);
  EXPECT_EQ(SynthPilotConfig().ModelName, "PilotTTS source c9083aa");
  EXPECT_THAT(SynthKittenConfig().Packages[0], ::testing::StartsWith("kittentts @ https://"));
  EXPECT_THAT(SynthKittenConfig().Packages[0],
              ::testing::EndsWith("/KittenML/KittenTTS/releases/download/0.8.1/kittentts-0.8.1-py3-none-any.whl"));
  EXPECT_EQ(SynthImageConfig().Env.size(), 4u);
  EXPECT_EQ(ModelCacheDirName("owner/name"), "models--owner--name");
  EXPECT_EQ(ModelCacheDirName("a/b/c"), "models--a--b--c");
  EXPECT_TRUE(RequiresAppleSilicon("synth-image"));
  EXPECT_FALSE(RequiresAppleSilicon("synth-kitten"));
  // Holds on a test machine that is not macOS on arm64.
  EXPECT_FALSE(CheckAppleSilicon());
  ServiceConfig empty;
  // Even an empty list gives a newline, so a marker for no packages differs from an empty file.
  EXPECT_EQ(PackageSet(empty), "\n");
  EXPECT_EQ(PackageSet(SynthSpeechConfig()), "mlx-audio==0.3.1\nscipy>=1.16\nnumpy>=2.1\n");
}

// PATH holds only the test's own folder, so interpreters installed on the machine cannot be picked
// up. The search cache is process-wide and would outlive the temporary folder, so it is cleared
// before and after each test.
class ProbeTest : public ::testing::Test {
 protected:
  ProbeTest() {
    bin_ = dir_.path() + "/bin";
    env_.Set("PATH", bin_);
    env_.Set("HOME", dir_.path() + "/home");
    ForgetPythonSearches();
  }
  ~ProbeTest() override { ForgetPythonSearches(); }
  // Each run of the fake appends a line to "asked", which lets a test tell a cached answer from a
  // new search.
  void python(const std::string& name, const std::string& says) {
    writeExec(bin_ + "/" + name,
              "#!/bin/sh\necho asked >> " + base::ShellQuoted(dir_.path() + "/asked") + "\necho '" + says + "'\n");
  }
  base::ScopedTempDir dir_;
  std::string bin_;
  childenv::InstalledStore store_;
  childenv::ScopedEnv env_;
};

// With no python3.12 on PATH, python3.11 is the first candidate and already suffices, so the other
// two are not asked until the search for 3.12 below.
TEST_F(ProbeTest, DetectPython) {
  python("python3.11", "Python 3.11.9");
  python("python3", "Python 3.9.6");
  python("python3.10", "Python 3");  // unexpected format: skipped
  base::Time now = base::Now();
  // The clock captures now by reference, so moving the variable moves the time DetectPython sees.
  base::Result<Python> p = DetectPython("3.10", [&] { return now; });
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->path, bin_ + "/python3.11");
  EXPECT_EQ(p->version, "3.11");
  ::unlink((dir_.path() + "/asked").c_str());
  // Exactly 300 seconds is still within the cache's life; the extra second further down is what
  // forces a new search.
  now = base::Add(now, std::chrono::seconds(300));
  ASSERT_TRUE(DetectPython("3.10", [&] { return now; }).ok());
  EXPECT_EQ(read(dir_.path() + "/asked"), "");  // cached: nothing started
  now = base::Add(now, std::chrono::seconds(1));
  ASSERT_TRUE(DetectPython("3.10", [&] { return now; }).ok());
  EXPECT_NE(read(dir_.path() + "/asked"), "");
  // Another minimum is another cache key, so this searches afresh: 3.11 and 3.9 are too low, and
  // "Python 3" has no minor version.
  base::Result<Python> none = DetectPython("3.12");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "python >= 3.12 not found (searched: python3.12, python3.11, python3.10, python3)");
  EXPECT_EQ(DetectPython("3.10.2").error().message(),
            "parse min version \"3.10.2\": invalid minor version \"10.2\": invalid syntax");
  EXPECT_EQ(PythonVersionOf(bin_ + "/python3.10").error().message(), "unexpected python version format: \"3\"");
}

// The interpreter is on PATH, but its environment cannot be built, so one candidate was found and
// one failed that way. Equal counts make DetectPython return the environment's error instead of
// "not found".
TEST(DetectPythonEnv, ChildEnvironmentErrorIsReported) {
  base::ScopedTempDir dir;
  childenv::InstalledStore empty(false);
  childenv::ScopedEnv env;
  env.Set("PATH", dir.path());
  writeExec(dir.path() + "/python3", "#!/bin/sh\necho 'Python 3.11.2'\n");
  // A result cached under "3.10" would be returned before any child environment is built, and the
  // error would never show.
  ForgetPythonSearches();
  base::Result<Python> p = DetectPython("3.10");
  ASSERT_FALSE(p.ok());
  EXPECT_THAT(p.error().message(), HasSubstr("the store defines no accounts"));
  ForgetPythonSearches();
}

TEST_F(ProbeTest, UvAndVenvProbes) {
  EXPECT_EQ(DetectUV().error().message(), "uv not found");
  writeExec(bin_ + "/uv", "#!/bin/sh\n");
  EXPECT_EQ(*DetectUV(), bin_ + "/uv");
  // The copy under HOME must win although the one on PATH is still there.
  writeExec(dir_.path() + "/home/.cargo/bin/uv", "#!/bin/sh\n");
  EXPECT_EQ(*DetectUV(), dir_.path() + "/home/.cargo/bin/uv");

  std::string zarnu = dir_.path() + "/zarnu";
  ServiceConfig cfg = SynthPilotConfig();
  EXPECT_FALSE(VenvReady(zarnu, cfg));
  writeExec(zarnu + "/synth-pilot/venv/bin/python3", "#!/bin/sh\n");
  EXPECT_TRUE(VenvReady(zarnu, cfg));
  // The cases cover spacing around "=", a bare "3.12", another minor version, "3.120", which only
  // shares the leading characters, and a file with no version_info line.
  struct Case {
    std::string cfg;
    bool match;
  } cases[] = {{"home = /x\nversion_info = 3.12.7.final.0\n", true},
               {"version_info=3.12\n", true},
               {"version_info = 3.13.1\n", false},
               {"version_info = 3.120\n", false},
               {"home = /x\n", false}};
  for (const Case& c : cases) {
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before it is read.
    std::ofstream(zarnu + "/synth-pilot/venv/pyvenv.cfg") << c.cfg;
    EXPECT_EQ(VenvPythonMatches(zarnu, cfg), c.match) << c.cfg;
  }
  // The last case left a file without version_info, so this passes only because no Python version
  // is required.
  ServiceConfig any = cfg;
  any.PythonVersion.clear();
  EXPECT_TRUE(VenvPythonMatches(zarnu, any));
  // Puts back a matching version; otherwise both Provisioned checks below would fail on the Python
  // version before reaching the marker.
  std::ofstream(zarnu + "/synth-pilot/venv/pyvenv.cfg") << "version_info = 3.12.1\n";
  std::string marker = zarnu + "/synth-pilot/venv/.zarnu-packages";
  // Everything but the final newline is written, which must not count as a match.
  std::ofstream(marker) << PackageSet(cfg).substr(0, PackageSet(cfg).size() - 1);
  EXPECT_FALSE(Provisioned(zarnu, cfg));
  std::ofstream(marker) << PackageSet(cfg);
  EXPECT_TRUE(Provisioned(zarnu, cfg));
}

// The download host on a loopback port.
class Host {
 public:
  Host() {
    // The route names one release, so a request for another version gets a 404 and is not
    // recorded. A request for an unknown file under this release is recorded before its 404.
    server_.Get(R"(/downloads/vennet/v0\.1\.19/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> hold(mu_);
      requests_.push_back(req.matches[1]);
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // Binding happens before the thread starts, so base() has the real port as soon as the
    // constructor returns and early connections find a bound socket.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // listen_after_bind returns only once the server is stopped, so joining first would hang.
  ~Host() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/downloads"; }
  // Returns a copy made under the lock, because the server's threads append to the list.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> hold(mu_);
    return requests_;
  }
  // Set by the test between calls to EnsureScripts, not while one is fetching.
  std::map<std::string, std::string> files_;

 private:
  std::mutex mu_;
  std::vector<std::string> requests_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Ties the digests in the table to the files in the source tree: editing a script without updating
// its digest fails here. An unreadable path fails too, since read then gives "".
TEST(Scripts, PinnedTableMatchesTheShippedFiles) {
  ASSERT_EQ(HelperScripts().size(), 2u);
  EXPECT_EQ(HelperScripts()[0].digest, base::Sha256Hex(read(std::string(ENGINE_SCRIPT))));
  EXPECT_EQ(HelperScripts()[1].digest, base::Sha256Hex(read(std::string(VENNET_DIR) + "/dedupe_blobs.sh")));
  EXPECT_EQ(HelperScripts()[0].installed, "vennet-server.py");
  EXPECT_THAT(DefaultDownloadBase(), ::testing::EndsWith("/downloads"));
}

TEST(Scripts, EnsureScripts) {
  Host host;
  host.files_ = {{"server.py", "print('server')\n"}, {"dedupe_blobs.sh", "#!/bin/bash\n"}};
  // The table is passed in with digests of the short texts above, so the test does not depend on
  // the real scripts.
  std::vector<HelperScript> table = {{"server.py", "vennet-server.py", DigestOf("print('server')\n")},
                                     {"dedupe_blobs.sh", "dedupe_blobs.sh", DigestOf("#!/bin/bash\n")}};
  base::ScopedTempDir dir;
  std::string folder = dir.path() + "/scripts";
  custody::HttpDoer& http = custody::DefaultHttpClient();
  ASSERT_FALSE(EnsureScripts(base::Background(), http, host.base(), folder, "0.1.19", table));
  // Files are fetched in table order.
  EXPECT_EQ(host.requests(), (std::vector<std::string>{"server.py", "dedupe_blobs.sh"}));
  EXPECT_EQ(read(folder + "/vennet-server.py"), "print('server')\n");
  EXPECT_EQ(read(folder + "/vennet.version"), "0.1.19\n");
  struct stat st;
  ASSERT_EQ(::stat((folder + "/vennet-server.py").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((folder + "/vennet.version").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Everything matches: no request.
  ASSERT_FALSE(EnsureScripts(base::Background(), http, host.base(), folder, "0.1.19", table));
  EXPECT_EQ(host.requests().size(), 2u);
  // A version file without its newline is rewritten, nothing fetched.
  std::ofstream(folder + "/vennet.version") << "0.1.19";
  // The version file is compared exactly, so the missing newline is enough to have it written
  // again.
  ASSERT_FALSE(EnsureScripts(base::Background(), http, host.base(), folder, "0.1.19", table));
  EXPECT_EQ(read(folder + "/vennet.version"), "0.1.19\n");
  EXPECT_EQ(host.requests().size(), 2u);
  // An edited script is fetched again, alone.
  std::ofstream(folder + "/dedupe_blobs.sh") << "edited";
  ASSERT_FALSE(EnsureScripts(base::Background(), http, host.base(), folder, "0.1.19", table));
  EXPECT_EQ(host.requests().back(), "dedupe_blobs.sh");
  EXPECT_EQ(host.requests().size(), 3u);
  EXPECT_EQ(read(folder + "/dedupe_blobs.sh"), "#!/bin/bash\n");
  // A mismatching download writes nothing.
  std::ofstream(folder + "/vennet-server.py") << "edited";
  // The host now serves text whose digest differs from the table's. The local copy was edited
  // first, because a matching one would not be fetched at all.
  host.files_["server.py"] = "tampered";
  base::Error err = EnsureScripts(base::Background(), http, host.base(), folder, "0.1.19", table);
  EXPECT_EQ(err.message(),
            "the downloaded server.py (vennet v0.1.19) does not match its pinned digest, so it was not installed");
  // The old content survives, so the digest is checked before the installed file is touched.
  EXPECT_EQ(read(folder + "/vennet-server.py"), "edited");
  // A 404 names the status and the address.
  host.files_.erase("server.py");
  err = EnsureScripts(base::Background(), http, host.base(), folder, "0.1.19", table);
  EXPECT_EQ(err.message(),
            "could not download server.py (vennet v0.1.19): the download host answered 404 Not Found "
            "for " +
                host.base() + "/vennet/v0.1.19/server.py");
}

// Runs the whole provisioning against a fake uv and collects its steps and log. The planted key
// lets the fake uv report whether the daemon's own environment reached it.
class ProvisionTest : public ProbeTest {
 protected:
  ProvisionTest() {
    zarnu_ = dir_.path() + "/zarnu";
    record_ = dir_.path() + "/uv.log";
    python("python3.11", "Python 3.11.9");
    env_.Set("OPENAI_API_KEY", "sk-planted");
    // The fake uv calls env, grep, mkdir and chmod, so the system folders are needed here; the
    // test's folder comes first so that its programs win.
    env_.Set("PATH", bin_ + ":/usr/bin:/bin");
  }
  // A uv that records its argv and whether a key reached it; "venv" lays
  // out a venv whose pyvenv.cfg names the Python asked for.
  void fakeUV() {
    // In "venv <dir> --python <x>", $2 is the folder and $4 the Python asked for. A path is
    // recorded as 3.11.9, the version the fake python3.11 reports, while "3.12" is kept and gives
    // "3.12.final.0".
    writeExec(bin_ + "/uv",
              "#!/bin/sh\n"
              "echo \"$*\" >> " +
                  base::ShellQuoted(record_) +
                  "\n"
                  "env | grep -q OPENAI_API_KEY && echo KEY-LEAKED >> " +
                  base::ShellQuoted(record_) +
                  "\n"
                  "if [ \"$1\" = venv ]; then\n"
                  "  mkdir -p \"$2/bin\"\n"
                  "  printf '#!/bin/sh\\n' > \"$2/bin/python3\"; chmod 755 \"$2/bin/python3\"\n"
                  "  v=$4; case $v in /*) v=3.11.9;; esac\n"
                  "  printf 'home = /usr/bin\\nversion_info = %s.final.0\\n' \"$v\" > \"$2/pyvenv.cfg\"\n"
                  "fi\n"
                  "echo uv says hello\n");
  }
  // Steps and log are cleared for each run, but the fake uv's record keeps growing, so later
  // checks look at its start or end.
  base::Error run(const ServiceConfig& cfg) {
    steps_.clear();
    log_.clear();
    return ProvisionWithEvents(
        base::Background(), zarnu_, false, [this](std::string_view t) { log_ += t; },
        [this](const std::string& n, const std::string& s, const std::string& d) {
          // An empty detail leaves a trailing space, hence "complete passed " in the expected
          // lists.
          steps_.push_back(n + " " + s + " " + d);
        },
        cfg);
  }
  std::string zarnu_, record_, log_;
  std::vector<std::string> steps_;
};

TEST_F(ProvisionTest, KittenWithUv) {
  fakeUV();
  ServiceConfig cfg = SynthKittenConfig();
  ASSERT_FALSE(run(cfg)) << log_;
  std::string venv = zarnu_ + "/synth-kitten/venv";
  EXPECT_EQ(steps_, (std::vector<std::string>{"python-detect passed 3.11 (" + bin_ + "/python3.11)",
                                              "uv-detect passed " + bin_ + "/uv", "venv-create pending " + venv,
                                              "venv-create passed " + venv, "package-install pending 1 packages",
                                              "package-install passed 1 packages", "complete passed "}));
  // uv is called twice: once to create the venv with the detected interpreter, then to install
  // into that venv's own python3.
  EXPECT_EQ(read(record_), "venv " + venv + " --python " + bin_ + "/python3.11\n" + "pip install --python " + venv +
                               "/bin/python3 " + cfg.Packages[0] + "\n");
  EXPECT_EQ(read(venv + "/.zarnu-packages"), PackageSet(cfg));
  EXPECT_THAT(log_, HasSubstr("[synth-kitten] found uv at "));
  EXPECT_THAT(log_, HasSubstr("uv says hello\n"));
  // Provisioned: nothing runs again.
  ASSERT_FALSE(run(cfg));
  // Once Provisioned holds, neither Python nor uv is looked for, so their detection steps are
  // absent.
  EXPECT_EQ(steps_,
            (std::vector<std::string>{"venv-create passed venv already exists at " + venv, "complete passed "}));
  // One more package: the venv stays, the list is installed again.
  cfg.Packages.push_back("extra==1");
  // The marker no longer equals PackageSet, which makes provisioning run again, while the venv
  // itself still passes its checks and is kept.
  ASSERT_FALSE(run(cfg));
  EXPECT_THAT(steps_, ::testing::Contains("venv-create passed venv already exists at " + venv));
  EXPECT_THAT(read(record_), ::testing::EndsWith(cfg.Packages[0] + " extra==1\n"));
}

TEST_F(ProvisionTest, PythonLineAndNoUv) {
  ServiceConfig cfg = SynthPilotConfig();
  // Without a model provision the test covers only the venv and its packages.
  cfg.Provision = nullptr;
  cfg.Packages = {"a"};
  // Without uv, Python 3.12 cannot be had.
  base::Error err = run(cfg);
  // The fake python3.11 is available but does not help, because this service requires 3.12 exactly
  // and not merely a minimum.
  EXPECT_EQ(err.message(), "synth-pilot needs Python 3.12, which only uv can provide: install uv");
  EXPECT_THAT(steps_, ::testing::Contains("venv-create failed uv is required for Python 3.12"));
  // A venv on 3.11 is rebuilt on 3.12.
  fakeUV();
  std::string venv = zarnu_ + "/synth-pilot/venv";
  // python3 must exist for the venv to count as ready, so that the version in pyvenv.cfg is the
  // only reason to rebuild it.
  writeExec(venv + "/bin/python3", "#!/bin/sh\n");
  std::ofstream(venv + "/pyvenv.cfg") << "version_info = 3.11.2\n";
  ASSERT_FALSE(run(cfg)) << log_;
  EXPECT_THAT(log_, HasSubstr("is not on Python 3.12; rebuilding it"));
  // uv is given the version and not an interpreter path, which leaves finding a 3.12 to uv.
  EXPECT_THAT(read(record_), ::testing::StartsWith("venv " + venv + " --python 3.12\n"));
  EXPECT_EQ(read(venv + "/pyvenv.cfg"), "home = /usr/bin\nversion_info = 3.12.final.0\n");
}

// Starts with a uv that fails, then goes through the model fetch: fetched, already cached, and
// fetched without the weights appearing.
TEST_F(ProvisionTest, FailuresAndModelFetch) {
  writeExec(bin_ + "/uv", "#!/bin/sh\necho 'first line'\necho 'resolution failed: no kittentts'\nexit 3\n");
  ServiceConfig cfg = SynthKittenConfig();
  base::Error err = run(cfg);
  // The message joins the command, its exit status and the last line it printed; "first line" is
  // left out. The step's detail carries the same text without the command.
  EXPECT_EQ(err.message(), "uv venv: exit status 3: resolution failed: no kittentts");
  EXPECT_THAT(steps_, ::testing::Contains("venv-create failed exit status 3: resolution failed: no kittentts"));

  fakeUV();
  std::string flag = dir_.path() + "/fetched";
  auto mp = std::make_shared<ModelProvision>();
  // The fetcher creates the flag file, so this answers false before the step runs and true after
  // it.
  mp->Cached = [flag](const std::string&) { return ::access(flag.c_str(), F_OK) == 0; };
  // An empty step must do no harm. The bare name "fetcher" is not on PATH and exists only in the
  // venv's bin folder, so it has to be found there.
  mp->Steps = {{}, {"fetcher", flag}};
  // This creates the bin folder without a python3, so the venv still counts as not ready and uv
  // lays it out around the fetcher.
  writeExec(zarnu_ + "/synth-kitten/venv/bin/fetcher", "#!/bin/sh\ntouch \"$1\"\n");
  cfg.Provision = mp;
  cfg.Packages.clear();
  ASSERT_FALSE(run(cfg)) << log_;
  EXPECT_THAT(log_, HasSubstr("[synth-kitten] fetching model weights: fetcher " + flag + "\n"));
  EXPECT_THAT(log_, HasSubstr("[synth-kitten] model weights cached\n"));
  EXPECT_THAT(steps_, ::testing::Contains("package-install skipped no packages declared"));
  // The marker is written even when there is nothing to install, so the next run finds the venv
  // provisioned.
  EXPECT_EQ(read(zarnu_ + "/synth-kitten/venv/.zarnu-packages"), "\n");
  ASSERT_FALSE(run(cfg));
  EXPECT_THAT(log_, HasSubstr("model weights already cached — skipping fetch"));
  // cfg.Provision shares this object, so the change reaches the next run. The fetcher still
  // succeeds, but the weights are checked again afterwards and that check decides.
  mp->Cached = [](const std::string&) { return false; };
  EXPECT_EQ(run(cfg).message(), "model fetch for synth-kitten completed but weights are still not present");
  // Covers every call the recording uv has taken in this test.
  EXPECT_EQ(read(record_).find("KEY-LEAKED"), std::string::npos);
}

// Python detection is the first step and needs a child environment, so provisioning stops there.
// The empty record shows that uv was not started.
TEST_F(ProvisionTest, EmptyStoreShowsTheEnvironmentError) {
  childenv::InstalledStore empty(false);
  ForgetPythonSearches();
  fakeUV();
  base::Error err = run(SynthKittenConfig());
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), ::testing::StartsWith("detect python: child environment: "));
  ASSERT_FALSE(steps_.empty());
  EXPECT_THAT(steps_[0], ::testing::StartsWith("python-detect failed child environment: "));
  EXPECT_EQ(read(record_), "");
}

// The name check protects a folder that is not a venv from recursive deletion. The inner "x"
// folders show that the refusal leaves the contents and that a removal takes them along.
TEST(RemoveVenv, Guard) {
  base::ScopedTempDir dir;
  ASSERT_FALSE(base::MkdirAll(dir.path() + "/env/x", 0755));
  ASSERT_FALSE(base::MkdirAll(dir.path() + "/venv/x", 0755));
  EXPECT_EQ(RemoveVenv(dir.path() + "/env").message(),
            "refusing to remove \"" + dir.path() + "/env\": path must contain 'venv'");
  EXPECT_EQ(::access((dir.path() + "/env/x").c_str(), F_OK), 0);
  EXPECT_FALSE(RemoveVenv(dir.path() + "/venv"));
  EXPECT_NE(::access((dir.path() + "/venv").c_str(), F_OK), 0);
  // Removing a folder that is already gone is a success, so the call can be repeated.
  EXPECT_FALSE(RemoveVenv(dir.path() + "/venv"));
}

}  // namespace
}  // namespace zarnud::localservices
