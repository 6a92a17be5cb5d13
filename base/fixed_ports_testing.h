// The machine-wide lock that tests listening on a fixed loopback port
// (11434, 8771, 8772, ...) hold for their whole run, so that two such tests,
// of this test run or of another one on the same machine, never meet on a
// port. Blocks until the lock is free; released when destroyed. For tests.
//
// Every user's runs share the one lock file, so any user can take it: it is
// opened read-only for flock(2) and made readable by all (0666) when
// missing. A test that cannot take it fails at once, naming the file and
// the reason, rather than running without the lock.
//
//   base::FixedPortsLock ports;
//   StandIn standin(11434);   // fails, never skips, when the port is taken
#ifndef BASE_FIXED_PORTS_TESTING_H_
#define BASE_FIXED_PORTS_TESTING_H_

namespace base {

// The lock file that FixedPortsLock and scripts/check-readme take.
inline constexpr char kFixedPortsLockPath[] = "/tmp/zarnud-service-ports.lock";

class FixedPortsLock {
 public:
  // Takes the lock, waiting for another holder; when the lock cannot be
  // taken, records a test failure with the reason and ends the test program.
  FixedPortsLock();
  ~FixedPortsLock();
  FixedPortsLock(const FixedPortsLock&) = delete;
  FixedPortsLock& operator=(const FixedPortsLock&) = delete;

 private:
  int fd_ = -1;  // the lock file, open read-only and locked
};

}  // namespace base

#endif  // BASE_FIXED_PORTS_TESTING_H_
