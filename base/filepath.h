// Lexical path helpers for POSIX paths with '/' as the only separator, with
// the semantics of Go's path/filepath. They work on the text alone: nothing
// here touches the disk, makes a path absolute or follows a link. Stateless
// and safe from several threads.
//
//   base::filepath::Join({root, "story", "character", id, "character.json"});
//   base::filepath::Clean("a//b/./../c");          // "a/c"
//   base::filepath::Rel("/a", "/a/b/c");           // "b/c"
#ifndef BASE_FILEPATH_H_
#define BASE_FILEPATH_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base::filepath {

// The shortest path naming the same file lexically: repeated separators
// become one, "." elements go, each ".." removes the element before it
// (a ".." at the start of a rooted path is dropped, "/.." is "/"), and no
// trailing separator stays except for "/". An empty path gives ".".
std::string Clean(std::string_view path);

// Whether path equals Clean(path), without building the cleaned text.
bool IsClean(std::string_view path);

// The non-empty parts joined with '/' and cleaned; "" when every part is
// empty.
std::string Join(std::initializer_list<std::string_view> parts);
// As Join for a list built at run time.
std::string Join(const std::vector<std::string>& parts);

// Everything but the last element, cleaned: "/a/b" gives "/a", "b" gives ".",
// "/" gives "/", "" gives ".".
std::string Dir(std::string_view path);

// The folder that holds path's last element, as path writes it: the text
// before that element (trailing separators dropped first, as Base drops
// them) and the separators before it, never cleaned, so that a ".." after a
// link stays and the kernel takes it from the link's target: "/a/lnk/../b"
// gives "/a/lnk/..", "/a/b/" gives "/a", "b" gives ".", "/b" and "/" give
// "/", "" gives ".". Joined with "/" and Base(path), it names the file path
// names as the file system walks it (where Dir may name another).
std::string DirAsWritten(std::string_view path);

// The last element with trailing separators removed: "/a/b/" gives "b", "/"
// gives "/", "" gives ".".
std::string Base(std::string_view path);

// The suffix from the last '.' of the last element, "" when it has none:
// "a/b.tar.gz" gives ".gz".
std::string Ext(std::string_view path);

// Whether path starts with '/'.
bool IsAbs(std::string_view path);

// A relative path that joined to base names target, found lexically from
// the cleaned forms. Fails with "Rel: can't make <target> relative to <base>"
// when one is rooted and the other is not, or when the answer would need to
// know the names above base (base "..", target ".").
Result<std::string> Rel(std::string_view base, std::string_view target);

}  // namespace base::filepath

#endif  // BASE_FILEPATH_H_
