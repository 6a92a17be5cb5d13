// Runs a test again as root of a user and mount namespace of its own
// ("unshare -U -r -m"), where it may set the namespace's own kernel limits
// and mount over what the namespace shows of the machine's, and never
// touches the machine's own. The test's body is:
//
//   if (!base::InOwnUserNamespace()) return;
//   ... the work, inside the namespace ...
#ifndef BASE_USERNS_TESTING_H_
#define BASE_USERNS_TESTING_H_

namespace base {

// True inside the run made for the current test in a namespace of its own.
// Outside it, runs the test program again there on the current test alone
// and answers false: that run's failure fails this test. Where the machine
// refuses such namespaces the test is skipped, and fails under CI (the
// variable CI set), as a fresh Debian 12 machine allows them to its root
// and its users.
bool InOwnUserNamespace();

}  // namespace base

#endif  // BASE_USERNS_TESTING_H_
