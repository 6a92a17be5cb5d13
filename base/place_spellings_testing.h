// Spellings of places, for the tests of what must know where a path leads:
// the walk open makes (path_walk.h), the place key built on it, and the
// writes that take a turn by place (two imports, two inits, a clone and an
// import into one folder at once under two names). Not for use from
// several threads.
//
//   for (const PlaceSpelling& s : WalkSpellings(root)) {
//     EXPECT_EQ(PlaceKey(s.other), PlaceKey(s.plain)) << s.name;
//   }
//   for (const PlaceSpelling& s : PlaceSpellings(root, "p1.tolq")) {
//     ... one write to s.plain and one to s.other at once ...
//   }
#ifndef BASE_PLACE_SPELLINGS_TESTING_H_
#define BASE_PLACE_SPELLINGS_TESTING_H_

#include <string>
#include <vector>

namespace base {

// One place, by a path without links below the root, and another path to
// it.
struct PlaceSpelling {
  std::string name;   // what the other spelling goes through
  std::string plain;  // the place, existing or not yet
  std::string other;
  // Whether the other spelling still names the place once cleaned as text,
  // as the import routes clean a target ("x/.." after a link does not).
  bool survives_cleaning = true;
};

// Makes below root (once per root, a root PlaceSpellings does not use)
// root/films holding old.tolq and
// notes.txt, root/real/deep, and links: link -> films, chain -> root/link
// (absolute), alias.tolq -> films/new.tolq and absalias.tolq ->
// root/films/new.tolq (dangling), real/up -> ../films, lnk -> real/deep,
// and the loop loop-a -> loop-b -> loop-a. Gives the spellings of places
// below root through those: links relative and absolute, in the middle and
// last, a chain of links, dangling links, "." and "..", ".." after a link
// and after a missing element, repeated and trailing separators, missing
// folders on the way, an existing package and a path relative to the
// working directory.
std::vector<PlaceSpelling> WalkSpellings(const std::string& root);

// A path that no walk gets through, and the errno it ends with.
struct UnwalkablePath {
  std::string path;
  int code;
};

// Below the root of WalkSpellings (which made it): a loop of links, an
// element below a file (also as a trailing "/"), a name too long.
std::vector<UnwalkablePath> UnwalkablePaths(const std::string& root);

// Makes below root the folders and links the spellings need (root/films
// and the links into it; once per root), a dangling link to the package
// for that row, and gives the spellings of root/films/<package>: a
// symbolic link to its parent, a relative link in another folder, "..",
// ".." after a link, a trailing "/", "//", a dangling link as the target.
// With a mount point (a folder below root where root/films is bound), a
// row through it too.
std::vector<PlaceSpelling> PlaceSpellings(const std::string& root, const std::string& package,
                                          const std::string& bound_films = "");

// The shell command, for "sh -c", that binds its first argument at its
// second and then runs the rest of its arguments in its place; with
// BindMountWrapper's prefix before it, in a mount namespace of its own.
// Empty when no such namespace can be made here (what stopped it in *why).
std::vector<std::string> BindMountWrapper(const std::string& source, const std::string& mount_point, std::string* why);

}  // namespace base

#endif  // BASE_PLACE_SPELLINGS_TESTING_H_
