// Test support for the file watch: the kernel watches this process holds,
// and another process of the user holding some, as the user's other
// programs do, so that the kernel's own limit refuses watches before the
// watch's does. For tests only.
//
//   tolq::storetest::WatchHolder other(dir.path(), 200);
//   ASSERT_EQ(other.error(), "");
//   ... marks now meet the kernel's limit 200 watches sooner ...
#ifndef TOLQPROTOCOL_STORE_FILEWATCH_TESTING_H_
#define TOLQPROTOCOL_STORE_FILEWATCH_TESTING_H_

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tolq::storetest {

// How many kernel watches this process holds on all its notification
// queues: the "inotify wd:" lines of its descriptors' information.
size_t KernelWatches();

// A child process that watches n files of its own, made in a fresh folder
// under dir, and holds the watches until the holder goes.
class WatchHolder {
 public:
  // Starts the child and waits until it holds every watch or fails to.
  WatchHolder(const std::string& dir, size_t n);
  // Ends the child, and with it its watches.
  ~WatchHolder();
  WatchHolder(const WatchHolder&) = delete;
  WatchHolder& operator=(const WatchHolder&) = delete;

  // Why the child does not hold the watches; empty when it holds them.
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;  // the end the child waits on; closing it ends the child
  std::string error_;
};

}  // namespace tolq::storetest

#endif  // TOLQPROTOCOL_STORE_FILEWATCH_TESTING_H_
