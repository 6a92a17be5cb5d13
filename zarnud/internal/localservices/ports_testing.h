// Test support: a free loopback port, and the machine-wide lock that tests
// starting a service on its fixed port (8771, 8772, ...) hold for their
// whole run (base::FixedPortsLock).
#ifndef ZARNUD_INTERNAL_LOCALSERVICES_PORTS_TESTING_H_
#define ZARNUD_INTERNAL_LOCALSERVICES_PORTS_TESTING_H_

#include "base/fixed_ports_testing.h"

namespace zarnud::localservices {

// A TCP port of 127.0.0.1 that nothing listened on a moment ago.
int FreeLoopbackPort();

using FixedPortsLock = base::FixedPortsLock;

}  // namespace zarnud::localservices

#endif  // ZARNUD_INTERNAL_LOCALSERVICES_PORTS_TESTING_H_
