// Test support for operational keys: a custody double that keeps each
// account's key in a file beside the store path, so several processes share
// it, and answers a missing one with ErrTestKeyAbsent().
#ifndef SYNTH_KEYS_TESTING_H_
#define SYNTH_KEYS_TESTING_H_

#include <string>

#include "synth/keys.h"

namespace synth {

// "custody: credential absent", the double's absent error.
const base::Error& ErrTestKeyAbsent();

// Keys in files named store + "." + account.
KeyCustody FileCustody(const std::string& store);

}  // namespace synth

#endif  // SYNTH_KEYS_TESTING_H_
