// Test support for the command groups run as the daemon runs them: the
// built program as a child in a scratch working folder with its own home,
// no colours and every proxy pointed at a closed loopback port, a copy of
// the bundled sample imported once per test program, packages prepared once
// for every test program of the build, and git run on the test's side with
// no configuration of the machine. One Scratch per test.
//
//   Scratch s;
//   std::string pkg = s.ImportSample("story.tolq");
//   ChildOutcome o = s.Tool({"tolq", "history", pkg});
//   EXPECT_EQ(s.Git(pkg, {"rev-list", "--count", "HEAD"}), "1");
#ifndef TOOLS_CMD_SCRATCH_TESTING_H_
#define TOOLS_CMD_SCRATCH_TESTING_H_

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/child_testing.h"

namespace tools::cmd {

// The bundled Fountain sample.
std::string SampleFountain();

// The text of a file beside the tests (testdata/<name>); "" when missing.
std::string ReadTestdata(const std::string& name);

// The bytes of path; "" when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes bytes at path (a test failure when it cannot).
void WriteFile(const std::string& path, const std::string& bytes);
// Whether anything is at path (links not followed).
bool Exists(const std::string& path);
// Every entry below dir by its path there (with a leading "/"): a file's
// bytes, "/" for a folder; links not followed.
std::map<std::string, std::string> TreeOf(const std::string& dir);

// Text split at line feeds, without them; a final line feed ends the last
// line.
std::vector<std::string> Lines(const std::string& text);

// One command line and what it must give: its status, its whole standard
// output and its whole error stream.
struct RunCase {
  std::vector<std::string> args;
  int code = 0;
  std::string out;
  std::string err;
};

// One spelling of a folder that a command is given, and the folder the
// file system reaches through it.
struct SpelledFolder {
  std::string name;     // what the spelling goes through
  std::string cwd;      // the working folder the command runs in
  std::string given;    // the path the command is given
  std::string reached;  // the folder reached, absolute
  std::string named;    // how a settled package root names it: given when its text is clean, else reached resolved
  std::string lexical;  // where given's text, cleaned, leads, when that is another folder; else ""
};

class Scratch;
// Spellings of folders <stem>-<n> below s.work(), one folder each: through
// a link to another folder followed by ".." (which leads up from the
// link's target, to a folder beside it, where the text cleaned names one
// below work()), an inner "./", a doubled separator, a trailing slash, a
// relative path from a working folder two levels below work(), and a
// spelling padded with "./" to the longest path the kernel takes there.
// The links and working folders are made; the spelled folders are not.
std::vector<SpelledFolder> SpellingsOf(const Scratch& s, const std::string& stem);

// Runs each case's arguments after prefix through s.Tool and compares
// all three, naming the case's arguments in a failure.
void ExpectRuns(const Scratch& s, const std::vector<std::string>& prefix, const std::vector<RunCase>& cases);

class Scratch {
 public:
  Scratch();
  // The scratch root and, inside it, the home and the working folder.
  const std::string& root() const { return tmp_.path(); }
  const std::string& home() const { return home_; }
  const std::string& work() const { return work_; }
  // The child's environment changes: replaced, or removed with "".
  std::map<std::string, std::string>& env() { return env_; }
  const std::map<std::string, std::string>& env() const { return env_; }

  // Runs zarnu-tools with args in the working folder.
  ChildOutcome Tool(const std::vector<std::string>& args) const;
  // The same, with input as its standard input.
  ChildOutcome ToolWithInput(const std::vector<std::string>& args, const std::string& input) const;
  // The same, in dir.
  ChildOutcome ToolIn(const std::string& dir, const std::vector<std::string>& args) const;
  // The same in the working folder, the child given pass's descriptors.
  ChildOutcome ToolPassing(const std::vector<std::string>& args, const std::vector<base::PassedDescriptor>& pass) const;
  // Points the children and this process at a custody store in the scratch
  // root and installs the provider definitions into it (a test failure
  // when that fails); its path.
  std::string InstallDefinitions();
  // A copy of the imported sample at work()/name; its absolute path.
  std::string ImportSample(const std::string& name) const;
  // A copy at work()/name of the package of this kind, made once for every
  // test process of the build, which ctest runs one per test case: the
  // first process to ask makes it with prepare (in this scratch, through
  // this scratch's tool; it returns the package's path) and keeps a copy in
  // the build tree; the others wait for it and copy that (cp -a). The kept
  // copy is made under an exclusive lock on the kind's lock file and
  // renamed into place whole, so that a preparer that is killed leaves
  // nothing that another takes; it is keyed by the size and modification
  // time of the built tool, of this test program and of the bundled
  // sample, the inputs a preparation may read, so that a rebuilt tool or
  // test prepares anew. A preparation in a test that has failed (in prepare
  // or before) is kept for no one. Its absolute path.
  //
  //   std::string pkg = s.PreparedPackage("initialised", "story.tolq", [&] {
  //     std::string made = s.ImportSample("made.tolq");
  //     EXPECT_EQ(s.Tool({"tolq", "init", made}).code, 0);
  //     return made;
  //   });
  std::string PreparedPackage(const std::string& kind, const std::string& name,
                              const std::function<std::string()>& prepare) const;
  // Runs git -C dir args with a fixed identity and no system or user
  // configuration; its standard output trimmed (a test failure when git
  // fails).
  std::string Git(const std::string& dir, const std::vector<std::string>& args) const;
  // The same, keeping what git said and its status.
  ChildOutcome GitRun(const std::string& dir, const std::vector<std::string>& args) const;

 private:
  base::ScopedTempDir tmp_;
  std::string home_;
  std::string work_;
  std::map<std::string, std::string> env_;
};

// Runs zarnu-tools with args on a pseudo-terminal (its standard input,
// output and error stream), with s's custody store and home, writing each
// reply once the terminal shows its prompt; everything the terminal showed.
// A run that has not ended within 60 s is a test failure and is killed.
std::string RunOnTerminal(const Scratch& s, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& replies);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_SCRATCH_TESTING_H_
