#pragma once

// The version text the main window shows: "Version %d.%d.%d.%d" of the
// program's version, the project version with a fourth number of 0 when it
// has only three.

#include <string>

namespace txisp::app {

std::string ToolVersionText();

// The program's version as `txisp --version` gives it: "0.1.0", with the
// fourth number only when it is not 0.
std::string ToolVersionNumber();

}  // namespace txisp::app
