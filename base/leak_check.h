// CheckLeaksNow runs LeakSanitizer's end-of-process check at once, in a
// build with AddressSanitizer or LeakSanitizer, and does nothing in any
// other build. A program that ends with _exit skips the exit handlers, and
// with them the check the sanitizer would run there: it calls this just
// before, so that a test which starts the program and stops it fails on a
// leak. With leaks found the check reports them on the error stream and
// ends the process with the sanitizer's exit code (it aborts under
// abort_on_error); the check runs once per process, and a second call does
// nothing. Call it from one thread, at the very end.
//
//   base::CheckLeaksNow();
//   _exit(status);
#ifndef BASE_LEAK_CHECK_H_
#define BASE_LEAK_CHECK_H_

namespace base {

// Runs the leak check of a sanitizer build now; nothing in other builds.
void CheckLeaksNow();

}  // namespace base

#endif  // BASE_LEAK_CHECK_H_
