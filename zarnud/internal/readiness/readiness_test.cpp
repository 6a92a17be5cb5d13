/*
 * Tests the requirement table, the prober, the store of probe results, the installer and the
 * registry of running installs. ProbeTest sets up a fake login shell whose output names a
 * temporary bin directory, so small scripts written there stand for the tools being probed.
 * InstallTest adds a tool lookup limited to that directory and a local copy of the Homebrew
 * script, so installs run without the network. The Store and Installs tests pass in lambdas
 * instead and start no program. State between steps lives in those files and in the scoped
 * environment, so the order of steps within a test matters.
 */
#include "zarnud/internal/readiness/readiness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/fileio.h"
#include "base/format.h"
#include "base/sha256.h"
#include "base/shell_quote.h"
#include "base/tempdir_testing.h"
#include "base/thread.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/readiness/install.h"

namespace zarnud::readiness {
namespace {

using ::testing::HasSubstr;

// The stream is a temporary that closes at the end of its statement, so the text is on file before
// the mode is set. A second call for the same path replaces the script, which tests use to change
// what a tool answers. A failed ASSERT returns from this helper only, not from the test.
void writeExec(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// The file URL of the absolute path, each byte a URL's path cannot hold
// as it is escaped.
std::string fileURL(const std::string& path) {
  std::string out = "file://";
  // The byte is unsigned so that one above 0x7F is a valid argument to isalnum and prints as two
  // hex digits. A space becomes "%20", while "/" stays and keeps the path's parts apart.
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += base::Sprintf("%%%02X", static_cast<int>(c));
    }
  }
  return out;
}

// The three paths do not exist, so nothing on the machine that runs the tests can satisfy a probe
// through them. A test that needs one of them sets it to a path in its own directory.
Host linuxHost() {
  return Host{"linux", "amd64", "/nonexistent/devtools", "/nonexistent/apps", "/nonexistent/osascript"};
}

// Keeps the order of the table, so the expected lists below check order as well as membership.
std::vector<std::string> required(const Choice& c) {
  std::vector<std::string> out;
  for (const Requirement& r : Requirements("/home/x/.zarnu", linuxHost())) {
    if (Required(c, r)) out.push_back(r.ID);
  }
  return out;
}

TEST(Requirements, TableAndRequired) {
  std::vector<Requirement> t = Requirements("/h", linuxHost());
  ASSERT_EQ(t.size(), 13u);
  EXPECT_EQ(t[0].ID, "homebrew");
  EXPECT_EQ(t[12].ID, "speech-environment");
  Choice c;
  c.Preference = "local";
  c.LocalRoutes = {{"media.voice", "zarnu-synth"}};
  EXPECT_TRUE(required(c).empty());  // not advanced
  // The values are the advanced flag, the features, the preference and the local routes, in that
  // order. With only the flag set, jq, python and apple-silicon are still required.
  c = Choice{true, {}, "", {}};
  EXPECT_EQ(required(c), (std::vector<std::string>{"homebrew", "curl", "jq", "python", "apple-silicon"}));
  c.Features = {{"git_sync", true}};
  EXPECT_EQ(required(c),
            (std::vector<std::string>{"homebrew", "curl", "git", "git-lfs", "jq", "python", "apple-silicon"}));
  // The "local" preference drops jq, and the route to zarnu-synth brings in speech-environment.
  // The hybrid case below, with ollama alone, needs neither python nor apple-silicon.
  c = Choice{true, {}, "local", {{"media.voice", "zarnu-synth"}}};
  EXPECT_EQ(required(c),
            (std::vector<std::string>{"homebrew", "curl", "python", "apple-silicon", "speech-environment"}));
  c = Choice{true, {}, "hybrid", {{"analysis.text", "ollama"}}};
  EXPECT_EQ(required(c), (std::vector<std::string>{"homebrew", "curl", "ollama"}));
}

TEST(Requirements, MethodsAndScript) {
  std::map<std::string, Requirement> by;
  // Indexing a std::map with an absent id inserts an empty requirement, so a misspelt id below
  // shows up as a failed expectation and not as a lookup error.
  for (const Requirement& r : Requirements("/h", linuxHost())) by[r.ID] = r;
  std::vector<InstallMethod> lm = Methods(by["lmstudio"]);
  ASSERT_EQ(lm.size(), 1u);
  EXPECT_EQ(lm[0].Command, "brew install --cask lm-studio");
  std::vector<InstallMethod> hf = Methods(by["hf"]);
  ASSERT_EQ(hf.size(), 2u);
  EXPECT_EQ(hf[0].ID, "brew");
  EXPECT_EQ(hf[1].ID, "curl");
  EXPECT_THAT(hf[1].Command, ::testing::EndsWith("/cli/install.sh | bash"));
  for (const char* id : {"curl", "apple-silicon", "speech-environment"}) EXPECT_FALSE(Installable(by[id])) << id;
  EXPECT_EQ(Methods(by["homebrew"])[0].ID, "script");
  EXPECT_EQ(DependsOn(by["homebrew"]), std::vector<std::string>{"curl"});
  EXPECT_EQ(DependsOn(by["git"]), std::vector<std::string>{"homebrew"});
  std::vector<Result> results;
  // git is listed before homebrew on purpose. The script must still put the Homebrew line first,
  // because git depends on it, and must leave out jq, which is satisfied.
  for (const char* id : {"git", "homebrew", "jq"}) results.push_back(Result{by[id], "missing", "", ""});
  results[2].Verdict = "satisfied";
  EXPECT_EQ(InstallScript(results), HomebrewInstallLine() + "\nbrew install git");
  EXPECT_THAT(
      HomebrewInstallLine(),
      ::testing::MatchesRegex("/bin/bash -c \"\\$\\(curl -fsSL https://.*/Homebrew/install/HEAD/install.sh\\)\""));
  EXPECT_EQ(InstallScript({}), "");
}

TEST(Requirements, AtLeastAndShellPath) {
  // Parts compare as numbers, so 3.9.18 is below 3.10 although "9" sorts after "1" as text. A part
  // left out counts as zero, which makes 3.10 and 3.10.0 equal in both directions.
  struct Case {
    std::string have, want;
    bool ok;
  } cases[] = {{"3.10", "3.10", true},   {"3.9.18", "3.10", false}, {"2", "1.99", true},
               {"3.10.0", "3.10", true}, {"3.10", "3.10.0", true},  {"3.x", "3.1", false}};
  for (const Case& c : cases) EXPECT_EQ(AtLeast(c.have, c.want), c.ok) << c.have << " " << c.want;
  // The last opening marker wins and its text ends at the first "__END__" after it, so "/old" from
  // an earlier greeting and the stray end marker are both ignored. Without a complete pair the
  // list is empty.
  EXPECT_EQ(ParseShellPath("Welcome!\n__ZARNU_PATH__/old__END__\nmotd __ZARNU_PATH__/a:/b__END__ bye __END__"),
            (std::vector<std::string>{"/a", "/b"}));
  EXPECT_TRUE(ParseShellPath("no markers").empty());
  EXPECT_TRUE(ParseShellPath("__ZARNU_PATH__/a").empty());
}

// The directory is declared first and so destroyed last, after the environment that points into
// it.
class ProbeTest : public ::testing::Test {
 protected:
  ProbeTest() {
    bin_ = dir_.path() + "/bin";
    shell_ = dir_.path() + "/shell";
    // A login shell that greets around the markers.
    writeExec(shell_, "#!/bin/sh\necho 'Good morning'\nprintf '__ZARNU_PATH__" + bin_ + "__END__'\necho bye\n");
    env_.Set("SHELL", shell_);
    // With PATH leading nowhere, a tool can be found only through the path that the shell prints.
    // The shell script itself needs just echo and printf, which are built into sh.
    env_.Set("PATH", "/nonexistent");
    env_.Set("HOME", dir_.path());
  }
  // Each call builds a new prober, so a script rewritten between two calls is seen. An id not in
  // the table gives a default Result.
  Result probe(const std::string& id, const Host& host = linuxHost()) {
    for (const Requirement& r : Requirements(dir_.path() + "/zarnu", host)) {
      if (r.ID == id) return SystemProber(host).Probe(r);
    }
    return {};
  }
  base::ScopedTempDir dir_;
  std::string bin_, shell_;
  childenv::InstalledStore store_;
  childenv::ScopedEnv env_;
};

TEST_F(ProbeTest, VersionsAndVerdicts) {
  writeExec(bin_ + "/python3", "#!/bin/sh\necho 'Python 3.9.6'\n");
  Result only = probe("python");
  EXPECT_EQ(only.Verdict, "outdated");
  EXPECT_EQ(only.Path, bin_ + "/python3");
  // This version goes to stderr, which must be read as well. The older python3 is still in the
  // directory, so the result also shows that the better candidate wins.
  writeExec(bin_ + "/python3.12", "#!/bin/sh\necho 'Python 3.12.1' >&2\n");
  Result best = probe("python");
  EXPECT_EQ(best.Verdict, "satisfied");
  EXPECT_EQ(best.Version, "3.12.1");
  EXPECT_EQ(best.Path, bin_ + "/python3.12");
  ::unlink((bin_ + "/python3.12").c_str());
  // A program that runs but names no version is "unknown", neither missing nor outdated.
  writeExec(bin_ + "/python3", "#!/bin/sh\necho 'Python, some build'\n");
  EXPECT_EQ(probe("python").Verdict, "unknown");
  // For jq being there is enough: it fails and prints nothing, yet is satisfied with an empty
  // version.
  writeExec(bin_ + "/jq", "#!/bin/sh\nexit 1\n");
  Result jq = probe("jq");
  EXPECT_EQ(jq.Verdict, "satisfied");
  EXPECT_EQ(jq.Version, "");
  EXPECT_EQ(probe("ffmpeg").Verdict, "missing");
  EXPECT_EQ(probe("apple-silicon").Verdict, "missing");
  EXPECT_EQ(probe("apple-silicon", Host{"darwin", "arm64"}).Verdict, "satisfied");
  EXPECT_EQ(probe("lmstudio").Verdict, "missing");
  // An empty directory with the app's name suffices, since the app is looked for by path under the
  // host's apps directory and is not run.
  std::filesystem::create_directories(dir_.path() + "/apps/LM Studio.app");
  Host mac{"darwin", "arm64", "/nonexistent", dir_.path() + "/apps"};
  EXPECT_EQ(probe("lmstudio", mac).Verdict, "satisfied");
  EXPECT_EQ(probe("lmstudio", mac).Path, dir_.path() + "/apps/LM Studio.app");
  EXPECT_EQ(probe("speech-environment").Verdict, "missing");
  writeExec(dir_.path() + "/zarnu/synth-speech/venv/bin/python", "#!/bin/sh\n");
  EXPECT_EQ(probe("speech-environment").Verdict, "satisfied");
}

TEST_F(ProbeTest, CommandStubsOnlyOnMacOS) {
  // The shell's PATH is /usr/bin only, where Debian's real git lies.
  writeExec(shell_, "#!/bin/sh\nprintf '__ZARNU_PATH__/usr/bin__END__'\n");
  ASSERT_EQ(::access("/usr/bin/git", X_OK), 0);
  EXPECT_EQ(probe("git").Path, "/usr/bin/git");
  EXPECT_EQ(probe("git").Verdict, "satisfied");
  // On macOS the commands in /usr/bin can be stubs that only offer to install the developer tools.
  // So the same /usr/bin/git counts as missing until the host's developer tools directory exists.
  Host mac{"darwin", "arm64", dir_.path() + "/devtools", "/nonexistent"};
  EXPECT_EQ(probe("git", mac).Verdict, "missing");
  std::filesystem::create_directories(dir_.path() + "/devtools");
  EXPECT_EQ(probe("git", mac).Path, "/usr/bin/git");
}

TEST(Store, ProbesOnceThenOnRequest) {
  int probes = 0;
  base::Time now = base::FromUnixMillis(1000);
  // Each probe returns as many results as there have been probes, so the size of the list tells
  // which probe it came from. Size 1 twice means that the second call used the kept results.
  Store store([&] { return std::vector<Result>(static_cast<size_t>(++probes)); }, [&] { return now; });
  EXPECT_EQ(store.ProbedAt(), base::Time{});
  EXPECT_EQ(store.Results().size(), 1u);
  EXPECT_EQ(store.Results().size(), 1u);
  EXPECT_EQ(store.ProbedAt(), now);
  now = base::FromUnixMillis(2000);
  EXPECT_EQ(store.Reprobe().size(), 2u);
  EXPECT_EQ(store.Results().size(), 2u);
  EXPECT_EQ(store.ProbedAt(), now);
}

class InstallTest : public ProbeTest {
 protected:
  Requirement find(const std::string& id) {
    for (const Requirement& r : Requirements(dir_.path() + "/zarnu", linuxHost())) {
      if (r.ID == id) return r;
    }
    return {};
  }
  InstallerOptions options() {
    InstallerOptions o;
    o.host = linuxHost();
    // Looks in the test's bin directory only, so a real brew on the machine is never run. The
    // lambda holds the fixture's pointer, so the options must not outlive the test.
    o.lookPath = [this](const std::string& name) -> base::Result<std::string> {
      std::string p = bin_ + "/" + name;
      if (::access(p.c_str(), X_OK) == 0) return p;
      return base::Errorf("not found");
    };
    o.homebrewScriptURL = fileURL(dir_.path() + "/brew-install.sh");
    return o;
  }
  // A true error means failure, so ASSERT_FALSE around a call states that the install succeeded.
  base::Error install(const std::string& id, const std::string& method, const InstallerOptions& o) {
    return SystemInstaller(dir_.path() + "/zarnu", o)(find(id), method);
  }
};

TEST_F(InstallTest, BrewInstalls) {
  std::string record = dir_.path() + "/brew.log";
  // The fake brew records its arguments, PATH and NONINTERACTIVE. Each run overwrites the record,
  // so it tells of the latest install only. The PATH expected below begins with brew's own
  // directory.
  writeExec(bin_ + "/brew", "#!/bin/sh\necho \"$*|$PATH|$NONINTERACTIVE\" > " + base::ShellQuoted(record) + "\n");
  ASSERT_FALSE(install("lmstudio", "brew", options()));
  EXPECT_EQ(*base::ReadFile(record), "install --cask lm-studio|" + bin_ + ":/usr/bin:/bin:/usr/sbin:/sbin|1\n");
  ASSERT_FALSE(install("ffmpeg", "brew", options()));
  EXPECT_THAT(*base::ReadFile(record), ::testing::StartsWith("install ffmpeg|"));
  // The error is the last line of output that is not blank: the empty line and the line of spaces
  // after "Error: no bottle" are passed over.
  writeExec(bin_ + "/brew", "#!/bin/sh\necho 'Downloading'\necho 'Error: no bottle'\necho\necho '  '\nexit 1\n");
  EXPECT_EQ(install("ffmpeg", "brew", options()).message(), "Error: no bottle");
  ::unlink((bin_ + "/brew").c_str());
  EXPECT_EQ(install("ffmpeg", "brew", options()).message(), "install Homebrew first: brew was not found");
  // brew is gone by now, yet the message is about the method, so the method is checked before brew
  // is looked for.
  EXPECT_EQ(install("ffmpeg", "curl", options()).message(), "ffmpeg cannot be installed by \"curl\"");
}

TEST_F(InstallTest, ScriptsRunOnlyWhenTheyMatch) {
  env_.Set("PATH", "/usr/bin:/bin");
  std::string ran = dir_.path() + "/ran";
  // The script's only effect is a marker file, so that file's presence tells whether it ran.
  std::string script = "#!/bin/bash\ntouch " + base::ShellQuoted(ran) + "\n";
  std::ofstream(dir_.path() + "/brew-install.sh") << script;
  // Without the dialog helper the Homebrew script is refused, and nothing
  // is written.
  EXPECT_EQ(install("homebrew", "script", options()).message(), "Homebrew cannot be installed by \"script\"");
  EXPECT_NE(::access((dir_.path() + "/zarnu/run").c_str(), F_OK), 0);
  InstallerOptions o = options();
  writeExec(dir_.path() + "/osascript", "#!/bin/sh\n");
  o.host.osascript = dir_.path() + "/osascript";
  // No digest is given for this URL, and that must refuse the script just as a wrong digest does.
  // The password helper is already written by then, which the checks below rely on.
  base::Error err = install("homebrew", "script", o);
  EXPECT_THAT(err.message(), HasSubstr("does not match its expected digest"));
  EXPECT_NE(::access(ran.c_str(), F_OK), 0);
  std::string helper = dir_.path() + "/zarnu/run/askpass.sh";
  // The exact size pins the helper's text, so a change to that text must change this number too.
  EXPECT_EQ(base::ReadFile(helper)->size(), 245u);
  struct stat st;
  ASSERT_EQ(::stat(helper.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir_.path() + "/zarnu/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  o.scriptDigests[o.homebrewScriptURL] = base::Sha256Hex("something else");
  EXPECT_THAT(install("homebrew", "script", o).message(), HasSubstr("does not match its expected digest"));
  EXPECT_NE(::access(ran.c_str(), F_OK), 0);
  // The digest is over the script's bytes, including its last newline, and is looked up by the
  // URL.
  o.scriptDigests[o.homebrewScriptURL] = base::Sha256Hex(script);
  ASSERT_FALSE(install("homebrew", "script", o));
  EXPECT_EQ(::access(ran.c_str(), F_OK), 0);
}

TEST(Installs, RegistryStates) {
  std::mutex gate;
  // Holding the gate keeps the first install inside its callback, so "installing" can be seen
  // without a race. It must be unlocked before Wait, which would otherwise never return.
  gate.lock();
  int after = 0;
  Installs installs(
      [&](const Requirement& r, const std::string& method) -> base::Error {
        std::lock_guard<std::mutex> hold(gate);
        if (method == "bad") return base::Errorf("%s cannot be installed by %q", r.Name, method);
        return base::Error();
      },
      [&] { ++after; });
  Requirement jq;
  jq.ID = "jq";
  jq.Name = "jq";
  ASSERT_TRUE(installs.Start(jq, "brew"));
  EXPECT_EQ(installs.State("jq"), (std::pair<std::string, std::string>{"installing", ""}));
  EXPECT_FALSE(installs.Start(jq, "brew"));
  EXPECT_EQ(installs.State("git"), (std::pair<std::string, std::string>{"", ""}));
  gate.unlock();
  installs.Wait();
  // Success leaves no trace: the state is the same empty pair as for git, which was never started.
  EXPECT_EQ(installs.State("jq"), (std::pair<std::string, std::string>{"", ""}));
  ASSERT_TRUE(installs.Start(jq, "bad"));
  installs.Wait();
  EXPECT_EQ(installs.State("jq"), (std::pair<std::string, std::string>{"failed", "jq cannot be installed by \"bad\""}));
  // The hook ran for the success and for the failure, once each.
  EXPECT_EQ(after, 2);
  // An install without a thread fails at once; nothing waits on it and the
  // next start runs.
  {
    base::ScopedThreadStartRefusal refuse;
    // Start still returns true here, as the install was accepted; the failure shows in the state.
    // The hook is not run, so the count stays at 2.
    ASSERT_TRUE(installs.Start(jq, "brew"));
  }
  installs.Wait();
  EXPECT_EQ(installs.State("jq").first, "failed");
  EXPECT_THAT(installs.State("jq").second, ::testing::StartsWith("install jq: start thread: "));
  EXPECT_EQ(after, 2);
  ASSERT_TRUE(installs.Start(jq, "brew"));
  installs.Wait();
  EXPECT_EQ(installs.State("jq"), (std::pair<std::string, std::string>{"", ""}));
}

}  // namespace
}  // namespace zarnud::readiness
