// Spellings of one package folder, for tests that ask for two writes into
// one place at once under two names (two imports, two inits, a clone and
// an import): a symbolic link to its parent, a relative link in another
// folder, "..", ".." after a link, a trailing "/", "//", a dangling link as
// the target, and a bind mount of its parent where the caller made one.
// Not for use from several threads.
//
//   for (const PlaceSpelling& s : PlaceSpellings(root, "p1.tolq")) {
//     ... one write to s.plain and one to s.other at once ...
//   }
#ifndef ZARNUD_INTERNAL_ROUTES_PROJECTS_PLACE_SPELLINGS_TESTING_H_
#define ZARNUD_INTERNAL_ROUTES_PROJECTS_PLACE_SPELLINGS_TESTING_H_

#include <string>
#include <vector>

namespace zarnud::api {

// One place, root/films/<package>, and another path to it.
struct PlaceSpelling {
  std::string name;   // what the other spelling goes through
  std::string plain;  // root/films/<package>
  std::string other;
  // Whether the other spelling still names the place once cleaned as text,
  // as the import routes clean a target ("x/.." after a link does not).
  bool survives_cleaning = true;
};

// Makes below root the folders and links the spellings need (root/films
// and the links into it; once per root), a dangling link to the package
// for that row, and gives the spellings of root/films/<package>. With a
// mount point (a folder below root where root/films is bound), a row
// through it too.
std::vector<PlaceSpelling> PlaceSpellings(const std::string& root, const std::string& package,
                                          const std::string& bound_films = "");

// The shell command, for "sh -c", that binds its first argument at its
// second and then runs the rest of its arguments in its place; with
// BindMountWrapper's prefix before it, in a mount namespace of its own.
// Empty when no such namespace can be made here (what stopped it in *why).
std::vector<std::string> BindMountWrapper(const std::string& source, const std::string& mount_point, std::string* why);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_PROJECTS_PLACE_SPELLINGS_TESTING_H_
