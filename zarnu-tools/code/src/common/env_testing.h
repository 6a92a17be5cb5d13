// The tool's tests set environment variables with base::ScopedEnv.
#ifndef TOOLS_COMMON_ENV_TESTING_H_
#define TOOLS_COMMON_ENV_TESTING_H_

#include "base/env_testing.h"

namespace tools::common {

using ScopedEnv = base::ScopedEnv;

}  // namespace tools::common

#endif  // TOOLS_COMMON_ENV_TESTING_H_
