// The push that follows a checkpoint.
#include "zarnu-tools/code/cmd/zarnu-tools/tolq.h"

namespace tools::cmd {

// No package is tied to hosted storage yet: there is nothing to push.
void pushIfStorageConfigured(const std::string& project, const IO& io) {
  (void)project;
  (void)io;
}

}  // namespace tools::cmd
