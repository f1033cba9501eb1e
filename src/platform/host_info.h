#pragma once

#include <QString>

namespace ferlox::platform {

// The local host name as the system reports it (may be empty).
QString hostName();
// The operating system's version text, for example "Debian GNU/Linux 12 (bookworm)".
QString osVersionText();
// The platform name this build announces and writes into exports.
inline constexpr auto kPlatformName = "linux";

} // namespace ferlox::platform
