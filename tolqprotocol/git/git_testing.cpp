#include "tolqprotocol/git/git_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "base/child.h"
#include "base/context.h"
#include "base/shell_quote.h"

extern char** environ;

namespace tolq::gittest {

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void writeHangingScript(const std::string& script, const std::string& pids, const Hanging& how) {
  std::string text = "#!/bin/sh\n";
  if (!how.parent_name.empty()) {
    text += "if [ \"$(cat /proc/$PPID/comm 2>/dev/null)\" != '" + how.parent_name + "' ]; then exec '" + how.otherwise +
            "' \"$@\"; fi\n";
  }
  if (how.ignore_stop) text += "trap '' TERM INT HUP\n";
  text += "echo $$ $PPID > '" + pids + ".tmp'\nmv '" + pids + ".tmp' '" + pids + "'\nexec sleep 60\n";
  writeFile(script, text, 0755);
}

void writeMarkingHooks(const std::string& hooks, const std::string& marks) {
  ::mkdir(hooks.c_str(), 0755);
  for (const char* hook : {"pre-receive", "update", "post-receive", "post-update", "reference-transaction",
                           "push-to-checkout", "proc-receive"}) {
    writeFile(hooks + "/" + hook,
              "#!/bin/sh\nmkdir -p " + base::ShellQuoted(marks) + "\ntouch " + base::ShellQuoted(marks + "/" + hook) +
                  "\nexit 0\n",
              0755);
  }
}

std::string extAddressMaking(const std::string& marker) {
  std::string words = "ext::sh -c ";
  for (char c : "touch " + base::ShellQuoted(marker)) {
    if (c == '%') {
      words += "%%";
    } else if (c == ' ') {
      words += "% ";
    } else {
      words += c;
    }
  }
  return words + " ";
}

void writeMarkingProgram(const std::string& program, const std::string& marks) {
  writeFile(program,
            "#!/bin/sh\nmkdir -p " + base::ShellQuoted(marks) + "\ntouch " + base::ShellQuoted(marks) +
                "/ran.$$\n[ $# -eq 0 ] && exec cat\nexit 0\n",
            0755);
}

void addMarkingSubmodule(const std::string& root, const std::string& path, SubmoduleGit where,
                         const std::string& program) {
  const std::string tree = root + "/" + path;
  std::filesystem::create_directories(std::filesystem::path(tree).parent_path());
  std::string flat = path;
  std::replace(flat.begin(), flat.end(), '/', '-');
  const std::string source = root + "/../" + flat + "-source";
  std::filesystem::create_directories(source);
  plainGit(source, {"init", "--quiet"});
  writeFile(source + "/f.txt", "f\n");
  plainGit(source, {"add", "f.txt"});
  plainGit(source, {"commit", "--quiet", "-m", "f"});
  if (where == SubmoduleGit::kModules) {
    plainGit(root, {"-c", "protocol.file.allow=always", "submodule", "--quiet", "add", source, path});
  } else {
    plainGit(root, {"clone", "--quiet", source, tree});
    plainGit(root, {"add", "--force", path});
    plainGit(root, {"config", "--file", ".gitmodules", "submodule." + path + ".path", path});
    plainGit(root, {"config", "--file", ".gitmodules", "submodule." + path + ".url", source});
  }
  plainGit(root, {"config", "--file", ".gitmodules", "submodule." + path + ".ignore", "none"});
  plainGit(root, {"config", "--file", ".gitmodules", "submodule." + path + ".fetchRecurseSubmodules", "true"});
  plainGit(root, {"add", "--force", ".gitmodules"});
  plainGit(root, {"commit", "--quiet", "-m", "submodule " + path});
  // Git runs these through the shell: the program's path is quoted, so
  // that a scratch folder whose path holds a space still names it.
  const std::string command = base::ShellQuoted(program);
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"core.fsmonitor", command},
                                   {"diff.external", command},
                                   {"filter.x.clean", command}}) {
    plainGit(tree, {"config", key, value});
  }
  writeFile(tree + "/.gitattributes", "* filter=x\n");
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, (tree + "/f.txt").c_str(), times, 0);
}

void linkGitEntryOut(const std::string& root, const std::string& entry, const std::string& outside) {
  const std::string inside = root + "/.git/" + entry;
  const std::string moved = outside + "/" + entry;
  std::error_code ec;
  std::filesystem::rename(inside, moved, ec);
  EXPECT_FALSE(ec) << inside << ": " << ec.message();
  EXPECT_EQ(::symlink(moved.c_str(), inside.c_str()), 0) << inside;
}

const std::vector<ReceivedPackageCase>& receivedPackageCases() {
  auto submodule = [](const char* name, const std::string& path, SubmoduleGit where) {
    return ReceivedPackageCase{name,
                               [=](const std::string& root, const std::string&, const std::string& program) {
                                 addMarkingSubmodule(root, path, where, program);
                               },
                               "", path, ""};
  };
  auto linked = [](const std::string& entry) {
    return ReceivedPackageCase{".git/" + entry + " a link out",
                               [=](const std::string& root, const std::string& outside, const std::string&) {
                                 linkGitEntryOut(root, entry, outside);
                               },
                               ".git/" + entry, "", ".git/" + entry + " is a symbolic link in the Git folder, to "};
  };
  // A link at entry to what made makes in outside.
  auto linkedTo = [](const std::string& entry, const std::function<std::string(const std::string&)>& made) {
    return ReceivedPackageCase{
        ".git/" + entry + " a link to the user's",
        [=](const std::string& root, const std::string& outside, const std::string&) {
          const std::string target = made(outside);
          std::filesystem::create_directories(std::filesystem::path(root + "/.git/" + entry).parent_path());
          EXPECT_EQ(::symlink(target.c_str(), (root + "/.git/" + entry).c_str()), 0) << entry;
        },
        ".git/" + entry, "", ".git/" + entry + " is a symbolic link in the Git folder, to "};
  };
  // Another repository of the user's in outside/other, with a commit and a
  // file staged; the package's ".git" then leads there as pointed makes it.
  auto another = [](const char* name, const std::function<void(const std::string& root, const std::string&)>& point) {
    return ReceivedPackageCase{name,
                               [=](const std::string& root, const std::string& outside, const std::string&) {
                                 const std::string other = outside + "/other";
                                 std::filesystem::create_directories(other);
                                 plainGit(other, {"init", "--quiet"});
                                 writeFile(other + "/mine.txt", "mine\n");
                                 plainGit(other, {"add", "mine.txt"});
                                 plainGit(other, {"commit", "--quiet", "-m", "mine"});
                                 writeFile(other + "/staged.txt", "staged\n");
                                 plainGit(other, {"add", "staged.txt"});
                                 point(root, other + "/.git");
                               },
                               ".git", "", "the Git folder of another working tree"};
  };
  static const std::vector<ReceivedPackageCase>* cases = new std::vector<ReceivedPackageCase>{
      submodule("a submodule under assets", "assets/sub", SubmoduleGit::kModules),
      submodule("a submodule under analysis, its Git folder in its tree", "analysis/sub", SubmoduleGit::kEmbedded),
      linked("config"),
      linked("objects"),
      linked("index"),
      linkedTo("worktrees/gone",
               [](const std::string& outside) {
                 std::filesystem::create_directories(outside + "/kept");
                 writeFile(outside + "/kept/notes.txt", "notes\n");
                 return outside + "/kept";
               }),
      linkedTo("objects/info/commit-graph",
               [](const std::string& outside) {
                 writeFile(outside + "/graph.txt", "graph\n");
                 return outside + "/graph.txt";
               }),
      another("a .git file naming another repository",
              [](const std::string& root, const std::string& other_git) {
                std::filesystem::rename(root + "/.git", root + ".kept-git");
                writeFile(root + "/.git", "gitdir: " + other_git + "\n");
              }),
      another("a commondir naming another repository",
              [](const std::string& root, const std::string& other_git) {
                writeFile(root + "/.git/commondir", other_git + "\n");
              }),
  };
  return *cases;
}

std::string marksMade(const std::string& marks) {
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(marks, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

int filesUnder(const std::string& dir) {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) ++n;
  }
  return n;
}

std::pair<pid_t, pid_t> readPids(const std::string& pids) {
  std::ifstream in(pids);
  pid_t a = 0, b = 0;
  in >> a >> b;
  return {a, b};
}

bool tryPlainGit(const std::string& dir, const std::vector<std::string>& args, std::string* out) {
  base::ChildSpec spec;
  spec.argv = {"git"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.dir = dir;
  spec.env.emplace();
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).substr(0, 4) != "GIT_") spec.env->emplace_back(*e);
  }
  spec.env->insert(spec.env->end(), {"GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null", "GIT_AUTHOR_NAME=t",
                                     "GIT_AUTHOR_EMAIL=t@x", "GIT_COMMITTER_NAME=t", "GIT_COMMITTER_EMAIL=t@x"});
  spec.keep_stderr = true;
  base::ChildRun run;
  base::Error err = base::RunChild(base::Background(), spec, &run);
  if (out != nullptr) *out = err ? run.err : run.out;
  return !err;
}

std::string plainGit(const std::string& dir, const std::vector<std::string>& args) {
  std::string out;
  EXPECT_TRUE(tryPlainGit(dir, args, &out)) << "git " << args[0] << ": " << out;
  return out;
}

namespace {

// The index's inode, times and size, then its bytes; "" when it is absent.
std::string indexSignature(const std::string& index) {
  struct stat st;
  if (::stat(index.c_str(), &st) != 0) return "";
  std::ostringstream sig;
  sig << st.st_ino << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " " << st.st_ctim.tv_sec << "."
      << st.st_ctim.tv_nsec << " " << st.st_size << "\n";
  std::ifstream in(index, std::ios::binary);
  sig << std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return sig.str();
}

}  // namespace

IndexWatch::IndexWatch(const std::string& repo) : index_(repo + "/.git/index") {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd_, 0) << "inotify_init1";
  EXPECT_GE(::inotify_add_watch(fd_, (repo + "/.git").c_str(), IN_CREATE | IN_MOVED_TO), 0) << repo;
  seen_ = indexSignature(index_);
  EXPECT_FALSE(seen_.empty()) << "no index in " << repo;
}

IndexWatch::~IndexWatch() {
  if (fd_ >= 0) ::close(fd_);
}

std::string IndexWatch::Changes() {
  bool locked = false;
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buf + at);
      if ((event->mask & IN_CREATE) && event->len > 0 && std::string_view(event->name) == "index.lock") locked = true;
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
  std::string now = indexSignature(index_);
  std::string changes;
  if (locked) changes = "index.lock made";
  if (now != seen_) changes += std::string(changes.empty() ? "" : "; ") + "index changed";
  seen_ = std::move(now);
  return changes;
}

}  // namespace tolq::gittest
