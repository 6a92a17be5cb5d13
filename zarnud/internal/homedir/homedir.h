// The user's home folder: $HOME when set and not empty, else the password
// database's entry for the real user. Safe from several threads.
#ifndef ZARNUD_INTERNAL_HOMEDIR_HOMEDIR_H_
#define ZARNUD_INTERNAL_HOMEDIR_HOMEDIR_H_

#include <string>

#include "base/result.h"

namespace zarnud::homedir {

// The home folder, or "$HOME is not defined" when neither source has one.
base::Result<std::string> Get();

// The home folder joined with ".zarnu"; the relative ".zarnu" without one.
std::string ZarnuDir();

}  // namespace zarnud::homedir

#endif  // ZARNUD_INTERNAL_HOMEDIR_HOMEDIR_H_
