// The addresses and the key form of the system's hosted services, as the
// build sets them (ZARNU_STORAGE_DEFAULT_ENDPOINT and the ZARNU_MACHINE_*
// cache settings); a build for another deployment points elsewhere. The
// environment overrides the endpoints at run time (ZARNU_STORAGE_ENDPOINT,
// ZARNU_MACHINE_ENDPOINT).
#ifndef TOOLS_CMD_HOSTED_SETTINGS_H_
#define TOOLS_CMD_HOSTED_SETTINGS_H_

#include <string_view>

#ifndef ZARNU_STORAGE_DEFAULT_ENDPOINT
#define ZARNU_STORAGE_DEFAULT_ENDPOINT "https://storage.zarnu.app"
#endif
#ifndef ZARNU_MACHINE_DEFAULT_ENDPOINT
#define ZARNU_MACHINE_DEFAULT_ENDPOINT "https://machine.zarnu.app"
#endif
#ifndef ZARNU_MACHINE_WEB_APP
#define ZARNU_MACHINE_WEB_APP "https://app.zarnu.app"
#endif
#ifndef ZARNU_MACHINE_KEY_PREFIX
#define ZARNU_MACHINE_KEY_PREFIX "zmk_live_"
#endif

namespace tools::cmd {

// The storage service's API base URL when ZARNU_STORAGE_ENDPOINT is unset.
inline constexpr std::string_view kStorageDefaultEndpoint = ZARNU_STORAGE_DEFAULT_ENDPOINT;
// The machine service's base address when ZARNU_MACHINE_ENDPOINT is unset.
inline constexpr std::string_view kMachineDefaultEndpoint = ZARNU_MACHINE_DEFAULT_ENDPOINT;
// The machine service's web application, where an account is provisioned.
inline constexpr std::string_view kMachineWebApp = ZARNU_MACHINE_WEB_APP;
// The nine characters every machine service key begins with.
inline constexpr std::string_view kMachineKeyPrefix = ZARNU_MACHINE_KEY_PREFIX;

}  // namespace tools::cmd

#endif  // TOOLS_CMD_HOSTED_SETTINGS_H_
