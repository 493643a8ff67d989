#pragma once

// The machine a station runs on, as records name it.

#include <string>

namespace txisp::platform {

// The host name (gethostname); "localhost" when the system gives none.
std::string HostName();

}  // namespace txisp::platform
