#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/binding.h"

namespace tools::botcmd::commands {

const base::Error& ErrBindingFailOn() {
  static const base::Error* err = new base::Error(base::Error::New("binding: one or more entities matched --fail-on"));
  return *err;
}

}  // namespace tools::botcmd::commands
