// The one key by which this process tells whether two paths, existing or
// not yet, name one place: the place the kernel would open. Two spellings
// of one place give one key, whether they differ by ".", "..", repeated or
// trailing separators, a symbolic link on the way (relative or absolute,
// in the middle or last, dangling or not) or a bind mount of a folder on
// the way. Per-place turns and in-flight tests compare these keys; what is
// stored and shown stays the path as given. Reads the disk but changes
// nothing; stateless and safe from several threads.
//
//   base::PlaceKey("/home/me/link/new.tolq") == base::PlaceKey("/home/me/films/new.tolq");
#ifndef BASE_PLACE_KEY_H_
#define BASE_PLACE_KEY_H_

#include <string>

namespace base {

// The key of the place path names: the place where WalkPath
// (path_walk.h), the walk open makes, ends (made absolute against the
// working directory; a last link that dangles is the place it names, and
// the missing elements are kept as text, ".." removing the missing element
// before it). The place so found is known by its file system's device and
// its path within that file system (from the mount table), which a bind
// mount shares with the folder it shows, and which stays the same when a
// missing element is made. A path whose walk fails (a loop of links, a
// folder that cannot be searched, a name too long, a file with elements
// below it, an unreadable working directory) keys by its cleaned text,
// which no walked path's key equals.
std::string PlaceKey(const std::string& path);

}  // namespace base

#endif  // BASE_PLACE_KEY_H_
