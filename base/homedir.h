// The user's home folder: $HOME when set and not empty, else the password
// database's entry for the real user. Safe from several threads.
#ifndef BASE_HOMEDIR_H_
#define BASE_HOMEDIR_H_

#include <string>

#include "base/result.h"

namespace base::homedir {

// The home folder, or "$HOME is not defined" when neither source has one.
base::Result<std::string> Get();

// The home folder joined with ".zarnu"; the relative ".zarnu" without one.
std::string ZarnuDir();

}  // namespace base::homedir

#endif  // BASE_HOMEDIR_H_
