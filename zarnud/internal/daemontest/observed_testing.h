// What a daemon-level test looks at around one request: a folder as it is
// on disk (every entry's mode, size, modification time and a file's bytes),
// so that a test can say a request left it exactly as it was, and the
// lines of the daemon's log that hold some words, so that it can say a
// cause was logged once. For the tests of the zarnud program only.
#ifndef ZARNUD_INTERNAL_DAEMONTEST_OBSERVED_TESTING_H_
#define ZARNUD_INTERNAL_DAEMONTEST_OBSERVED_TESTING_H_

#include <map>
#include <string>
#include <vector>

#include "zarnud/internal/daemontest/daemon_testing.h"

namespace zarnud::daemontest {

// root and every entry below it by its path from root ("." for root): its
// mode, size and modification time, and a regular file's bytes. Links are
// not followed. An entry that cannot be examined fails the test.
std::map<std::string, std::string> TreeOf(const std::string& root);

// A user's notes that are no story package (no info.json): the folder
// "<parent>/my notes" holding todo.txt and <inner>/ideas.txt, made; its
// path.
std::string MakeNotes(const std::string& parent, const std::string& inner);
// root, a NUL byte and "/../my notes": a path that a file call cuts short
// at the NUL to root, and that cleaning as text leads to the notes beside
// root.
std::string CutAtNUL(const std::string& root);

// The messages of the daemon's log lines (HOME/.zarnu/logs/zarnud.log)
// whose message holds search, ignoring case, in the order written; none
// when the log cannot be read.
std::vector<std::string> LogLines(const Daemon& d, const std::string& search);

}  // namespace zarnud::daemontest

#endif  // ZARNUD_INTERNAL_DAEMONTEST_OBSERVED_TESTING_H_
