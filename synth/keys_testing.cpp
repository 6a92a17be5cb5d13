/*
 * Keeps one key per account in a plain file, so that forked test processes see each other's keys.
 */
#include "synth/keys_testing.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/format.h"

namespace synth {

namespace fs = std::filesystem;

const base::Error& ErrTestKeyAbsent() {
  // One shared instance, so that base::Is can recognise it inside the wrapped error from resolve.
  static const base::Error e = base::Error::New("custody: credential absent");
  return e;
}

KeyCustody FileCustody(const std::string& store) {
  KeyCustody c;
  c.store_path = [store]() -> base::Result<std::string> { return store; };
  c.resolve = [store](const base::Context&, const std::string& account) -> base::Result<std::string> {
    std::ifstream in(store + "." + account);
    if (!in) return base::Errorf("resolve %s: %w", account, ErrTestKeyAbsent());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  c.set_key = [store](const base::Context&, const std::string& account, const std::string& key) -> base::Error {
    // Writing to a name that holds the process id and then renaming means a reader sees the old
    // key or the whole new one, never a partly written file.
    std::string tmp = store + "." + account + ".tmp" + std::to_string(getpid());
    std::ofstream(tmp) << key;
    fs::rename(tmp, store + "." + account);
    return {};
  };
  c.is_absent = [](const base::Error& err) { return base::Is(err, ErrTestKeyAbsent()); };
  return c;
}

}  // namespace synth
