/*
 * Picks at compile time whether CheckLeaksNow calls LeakSanitizer or compiles to an empty body.
 */
#include "base/leak_check.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define BASE_LEAK_CHECK_BUILT_IN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC's sign of AddressSanitizer; __has_feature above is Clang's.
#define BASE_LEAK_CHECK_BUILT_IN 1
#endif

#if defined(BASE_LEAK_CHECK_BUILT_IN)
#include <sanitizer/lsan_interface.h>
#endif

namespace base {

void CheckLeaksNow() {
#if defined(BASE_LEAK_CHECK_BUILT_IN)
  __lsan_do_leak_check();
#endif
}

}  // namespace base
