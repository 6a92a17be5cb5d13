/*
 * Builds a small tree of folders and links below a test's root and pairs the plain path of a
 * package with other paths that the kernel resolves to the same place. A second helper finds a
 * command prefix that runs a program behind a bind mount, by trying candidates until one works.
 */
#include "zarnud/internal/routes/projects/place_spellings_testing.h"

#include <filesystem>

#include "base/child.h"
#include "base/context.h"
#include "base/lookpath.h"

namespace zarnud::api {

namespace fs = std::filesystem;

std::vector<PlaceSpelling> PlaceSpellings(const std::string& root, const std::string& package,
                                          const std::string& bound_films) {
  const std::string films = root + "/films";
  // films/x is made first and marks the root as set up, so later calls with the same root skip the
  // links, whose creation would throw on an existing name.
  if (!fs::exists(films + "/x")) {
    fs::create_directories(films + "/x");
    fs::create_directories(root + "/real");
    // Link targets are relative to the folder that holds the link: "../films" in root/real is
    // root/films.
    fs::create_directory_symlink("films", root + "/link");
    fs::create_directory_symlink("../films", root + "/real/up");
    // The kernel follows deep to films/x, so deep/../p is films/p; cleaned as text it becomes
    // root/p.
    fs::create_directory_symlink("films/x", root + "/deep");
  }
  const std::string alias = root + "/alias-" + package;
  // Throws if the alias exists, so use a package name once per root.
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
  if (!bound_films.empty()) out.push_back({"a bind mount of its parent", plain, bound_films + "/" + package});
  return out;
}

std::vector<std::string> BindMountWrapper(const std::string& source, const std::string& mount_point, std::string* why) {
  base::Result<std::string> unshare_program = base::LookPath("unshare");
  if (!unshare_program.ok()) {
    *why = unshare_program.error().message();
    return {};
  }
  // The "sh" fills $0, which makes source $1 and mount_point $2.
  const std::vector<std::string> bind = {"/bin/sh", "-c",   R"(mount --bind "$1" "$2" && shift 2 && exec "$@")",
                                         "sh",      source, mount_point};
  // A user namespace where this user may make one, else (real root) a
  // mount namespace alone.
  for (const std::vector<std::string>& unshare : {std::vector<std::string>{*unshare_program, "-rm", "--"},
                                                  std::vector<std::string>{*unshare_program, "-m", "--"}}) {
    std::vector<std::string> argv = unshare;
    argv.insert(argv.end(), bind.begin(), bind.end());
    base::ChildSpec probe;
    probe.argv = argv;
    // The probe performs the real mount around "true"; argv itself stays without it, ready for the
    // caller's command.
    probe.argv.push_back("true");
    base::ChildRun run;
    base::Error err = base::RunChild(base::Background(), probe, &run);
    if (!err) return argv;
    *why = err.message() + (run.err.empty() ? "" : ": " + run.err);
  }
  return {};
}

}  // namespace zarnud::api
