/*
 * Gives the machine's host name for records, or "localhost" when gethostname fails or gives an
 * empty name.
 */
#include "platform/host.h"

#include <limits.h>
#include <unistd.h>

#include <array>

namespace txisp::platform {

std::string HostName() {
    std::array<char, HOST_NAME_MAX + 1> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "localhost";
    return std::string(name.data());
}

}  // namespace txisp::platform
