#include "tolqprotocol/portability/portability_testing.h"

namespace tolq::porttest {

void GitHomeTest::SetUp() { env_ = std::make_unique<gittest::ScopedEnv>("HOME", home_.path()); }

void GitHomeTest::TearDown() { env_.reset(); }

}  // namespace tolq::porttest
