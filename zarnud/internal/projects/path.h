// What makes a folder a project, and the one form of a project's path: a
// project folder holds info.json or manifest.json and a "story" entry; its
// canonical path is absolute, clean and free of symbolic links. Stateless
// and safe from any thread.
//
//   base::Result<std::string> p = projects::canonicalProjectPath(given);
//   if (!p.ok() && base::Is(p.error(), projects::ErrNoProject())) { ... 404 ... }
#ifndef ZARNUD_INTERNAL_PROJECTS_PATH_H_
#define ZARNUD_INTERNAL_PROJECTS_PATH_H_

#include <string>

#include "base/error.h"
#include "base/result.h"

namespace zarnud::projects {

// "no project at this path": wrapped by every refusal of a path that is not
// a project.
const base::Error& ErrNoProject();

// No error when path holds info.json or manifest.json and a "story" entry
// that exists in any form: "missing info.json or manifest.json in %s",
// "missing story/ directory in %s". A relative path is taken from the
// working directory, unchanged.
base::Error Validate(const std::string& path);

// The path made absolute and resolved as the file system walks it (every
// symbolic link followed, a ".." after a link taken from its target, never
// cleaned as text first), then validated. A path that does not resolve, or is no project, gives "%w: %v"
// of ErrNoProject() around the cause; the failure to find the working
// directory is returned unchanged.
base::Result<std::string> canonicalProjectPath(const std::string& path);

// Whether both paths can be examined (links followed) and name the same
// file: the same device and inode.
bool sameFile(const std::string& a, const std::string& b);

// The path made absolute against the working directory, and cleaned.
base::Result<std::string> absolutePath(const std::string& path);

}  // namespace zarnud::projects

#endif  // ZARNUD_INTERNAL_PROJECTS_PATH_H_
