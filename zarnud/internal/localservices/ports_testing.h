// Test support: a free loopback port, and the machine-wide lock that tests starting a service on its
// fixed port (8771, 8772, ...) hold for their whole run, so that two such
// tests, of this test run or of another one on the same machine, never meet
// on a port. Blocks until the lock is free; released when destroyed.
#ifndef ZARNUD_INTERNAL_LOCALSERVICES_PORTS_TESTING_H_
#define ZARNUD_INTERNAL_LOCALSERVICES_PORTS_TESTING_H_

namespace zarnud::localservices {

// A TCP port of 127.0.0.1 that nothing listened on a moment ago.
int FreeLoopbackPort();

class FixedPortsLock {
 public:
  FixedPortsLock();
  ~FixedPortsLock();
  FixedPortsLock(const FixedPortsLock&) = delete;
  FixedPortsLock& operator=(const FixedPortsLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace zarnud::localservices

#endif  // ZARNUD_INTERNAL_LOCALSERVICES_PORTS_TESTING_H_
