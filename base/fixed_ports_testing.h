// The machine-wide lock that tests listening on a fixed loopback port
// (11434, 8771, 8772, ...) hold for their whole run, so that two such tests,
// of this test run or of another one on the same machine, never meet on a
// port. Blocks until the lock is free; released when destroyed. For tests.
//
//   base::FixedPortsLock ports;
//   StandIn standin(11434);   // fails, never skips, when the port is taken
#ifndef BASE_FIXED_PORTS_TESTING_H_
#define BASE_FIXED_PORTS_TESTING_H_

namespace base {

class FixedPortsLock {
 public:
  FixedPortsLock();
  ~FixedPortsLock();
  FixedPortsLock(const FixedPortsLock&) = delete;
  FixedPortsLock& operator=(const FixedPortsLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace base

#endif  // BASE_FIXED_PORTS_TESTING_H_
