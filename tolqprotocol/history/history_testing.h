// Test support for the history store and snapshots: writing fixture files,
// listing a directory tree, hashing with the sha256sum program, a small
// story package with a few served files, and the history files of a
// package that do not hold what their names say. For tests only; not
// thread-safe.
#ifndef TOLQPROTOCOL_HISTORY_HISTORY_TESTING_H_
#define TOLQPROTOCOL_HISTORY_HISTORY_TESTING_H_

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace tolq::historytest {

// Writes bytes to root/rel, making parent directories; fails the test on
// an error.
void PutFile(const std::string& root, const std::string& rel, std::string_view bytes);

// Every file and symbolic link below dir, as paths relative to dir.
std::set<std::string> FilesUnder(const std::string& dir);

// The 64 hexadecimal digits sha256sum prints for the file at path.
std::string Sha256sum(const std::string& path);

// The served files of a small story package, by path: the screenplay, the
// info document, a scene with a take under its audio directory, an event
// and a character asset.
std::map<std::string, std::string> FixtureFiles();

// The regular files below root/history (links passed over) whose bytes do
// not hash to the digest their name gives (HistoryFileNameDigest), by
// package-relative path: a pointer's text or an empty file where an
// object's bytes belong.
std::set<std::string> MisnamedHistoryFiles(const std::string& root);

}  // namespace tolq::historytest

#endif  // TOLQPROTOCOL_HISTORY_HISTORY_TESTING_H_
