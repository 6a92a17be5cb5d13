// The change signature of projects: a SHA-256 over the names, modification
// times and sizes of the few files whose change alters a project row or the
// recent list, so that the project stream can poll every 2 s without
// reading any row. Only files are examined (links followed); none is read.
// A signature is compared only with earlier ones of the same daemon. Safe
// from any thread.
#ifndef ZARNUD_INTERNAL_PROJECTS_SIGNATURE_H_
#define ZARNUD_INTERNAL_PROJECTS_SIGNATURE_H_

#include <string>
#include <vector>

namespace zarnud::projects {

// The 64 lowercase hexadecimal digits of the hash over each path ("project",
// NUL, the path, NUL) followed by the stamps of its targets: "<target> NUL
// <modification time in ns> NUL <size> NUL", or "<target> NUL absent NUL"
// for a target that cannot be examined.
std::string Signature(const std::vector<std::string>& paths);

// What a project folder's stamp covers, in order: the folder, info.json,
// manifest.json, story/screenplay.json, package-stage.json,
// story/composition, .git, .git/HEAD, .git/index, .git/packed-refs, then
// every entry of story/composition that is not a folder and ends in
// ".json", by name in byte order.
std::vector<std::string> signatureTargets(const std::string& path);

}  // namespace zarnud::projects

#endif  // ZARNUD_INTERNAL_PROJECTS_SIGNATURE_H_
