/*
 * Lays small trees of folders and links under a test's root and returns pairs of paths that lead
 * to one place in them, or paths whose walk fails. UnwalkablePaths makes nothing itself, so
 * WalkSpellings must have run on the same root first. PlaceSpellings lays a tree of its own, with
 * link names that clash with the other one. BindMountWrapper touches neither tree: it probes for a
 * namespace in which a bind mount works and returns the command prefix that did.
 */
#include "base/place_spellings_testing.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/child.h"
#include "base/context.h"
#include "base/filepath.h"
#include "base/lookpath.h"

namespace base {

namespace fs = std::filesystem;

std::vector<PlaceSpelling> WalkSpellings(const std::string& root) {
  // lnk stands for the whole tree: once it leads to real/deep, a second call skips the creation,
  // which would throw on links that exist already.
  if (!fs::exists(root + "/lnk")) {
    fs::create_directories(root + "/films/old.tolq");
    fs::create_directories(root + "/real/deep");
    std::ofstream(root + "/films/notes.txt") << "n";
    fs::create_directory_symlink("films", root + "/link");
    fs::create_directory_symlink(root + "/link", root + "/chain");
    // A link keeps its text as given, and the kernel reads it from the link's own folder. Nothing
    // here makes films/new.tolq, which is what keeps both aliases dangling.
    fs::create_symlink("films/new.tolq", root + "/alias.tolq");
    fs::create_symlink(root + "/films/new.tolq", root + "/absalias.tolq");
    fs::create_directory_symlink("../films", root + "/real/up");
    fs::create_directory_symlink("real/deep", root + "/lnk");
    fs::create_symlink("loop-b", root + "/loop-a");
    fs::create_symlink("loop-a", root + "/loop-b");
  }
  char cwd[4096];
  const std::string here = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
  const std::string films = root + "/films";
  const std::string fresh = films + "/new.tolq";
  // lnk leads to real/deep, so the kernel takes lnk/../p.tolq to real/p.tolq, while cleaning the
  // text would give root/p.tolq; hence false on the rows that go up from lnk. The relative row is
  // computed from the working directory at this moment and holds only while that stays the same.
  return {
      {"a relative link to the parent", fresh, root + "/link/new.tolq"},
      {"an absolute link to a link", fresh, root + "/chain/new.tolq"},
      {"a relative link to nothing", fresh, root + "/alias.tolq"},
      {"an absolute link to nothing", fresh, root + "/absalias.tolq"},
      {"a relative link read from its own folder", fresh, root + "/real/up/new.tolq"},
      {".. after a link", root + "/real/p.tolq", root + "/lnk/../p.tolq", false},
      {"two .. after a link", fresh, root + "/lnk/../../films/new.tolq", false},
      {"a trailing /", fresh, root + "/link/new.tolq/"},
      {"// and .", fresh, root + "//link//./new.tolq"},
      {".. after a missing folder", fresh, root + "/link/a/../new.tolq"},
      {"missing folders on the way", films + "/a/b/new.tolq", root + "/link/a/b/new.tolq"},
      {"an existing package", films + "/old.tolq", root + "/link/old.tolq"},
      {".. after an existing package", fresh, root + "/link/old.tolq/../new.tolq"},
      {"a link alone", films, root + "/link"},
      {"a path relative to the working directory", fresh, filepath::Rel(here, root + "/alias.tolq").value()},
      {"the root", "/", "/"},
  };
}

std::vector<UnwalkablePath> UnwalkablePaths(const std::string& root) {
  return {
      {root + "/loop-a", ELOOP},
      {root + "/loop-b/x.tolq", ELOOP},
      {root + "/films/notes.txt/x", ENOTDIR},
      {root + "/films/notes.txt/", ENOTDIR},
      {root + "/films/" + std::string(300, 'n') + "/x", ENAMETOOLONG},
  };
}

std::vector<PlaceSpelling> PlaceSpellings(const std::string& root, const std::string& package,
                                          const std::string& bound_films) {
  const std::string films = root + "/films";
  if (!fs::exists(films + "/x")) {
    fs::create_directories(films + "/x");
    fs::create_directories(root + "/real");
    fs::create_directory_symlink("films", root + "/link");
    fs::create_directory_symlink("../films", root + "/real/up");
    fs::create_directory_symlink("films/x", root + "/deep");
  }
  const std::string alias = root + "/alias-" + package;
  // Made on each call, outside the check above, so a package name can be used once per root:
  // create_symlink throws if the alias exists.
  fs::create_symlink("films/" + package, alias);
  const std::string plain = films + "/" + package;
  std::vector<PlaceSpelling> out = {
      {"a symbolic link to its parent", plain, root + "/link/" + package},
      {"a relative link in another folder", plain, root + "/real/up/" + package},
      {"..", plain, films + "/x/../" + package},
      {".. after a link", plain, root + "/deep/../" + package, false},
      {"a trailing /", plain, plain + "/"},
      {"//", plain, root + "//films//" + package},
      {"a dangling link as the target", plain, alias},
  };
  // The mount itself is the caller's work; this only spells the path through it.
  if (!bound_films.empty()) out.push_back({"a bind mount of its parent", plain, bound_films + "/" + package});
  return out;
}

std::vector<std::string> BindMountWrapper(const std::string& source, const std::string& mount_point, std::string* why) {
  Result<std::string> unshare_program = LookPath("unshare");
  if (!unshare_program.ok()) {
    *why = unshare_program.error().message();
    return {};
  }
  // The word after the script becomes $0, so source and mount_point are $1 and $2. After shift 2,
  // exec runs what the caller appends, and && holds it back if the mount failed.
  const std::vector<std::string> bind = {"/bin/sh", "-c",   R"(mount --bind "$1" "$2" && shift 2 && exec "$@")",
                                         "sh",      source, mount_point};
  // A user namespace where this user may make one, else (real root) a
  // mount namespace alone.
  for (const std::vector<std::string>& unshare : {std::vector<std::string>{*unshare_program, "-rm", "--"},
                                                  std::vector<std::string>{*unshare_program, "-m", "--"}}) {
    std::vector<std::string> argv = unshare;
    argv.insert(argv.end(), bind.begin(), bind.end());
    ChildSpec probe;
    probe.argv = argv;
    // Only the probe ends in "true"; argv is returned without it. The probe's mount goes away with
    // its namespace, so the caller's run binds afresh.
    probe.argv.push_back("true");
    ChildRun run;
    Error err = RunChild(Background(), probe, &run);
    if (!err) return argv;
    *why = err.message() + (run.err.empty() ? "" : ": " + run.err);
  }
  // *why now tells of the last try. It may also be set when the second try succeeds, so the empty
  // vector is the sign of failure.
  return {};
}

}  // namespace base
