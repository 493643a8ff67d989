#pragma once

// The ISP password as the window's password box takes it: eight decimal
// digits, checked with the window's own messages.

#include <string>
#include <string_view>
#include <vector>

namespace txisp::cli {

// For CLI11's check(): "" for eight digits, otherwise the window's message
// ("Password should be 8 characters!!", "Only 0 ~ 9 can be filled!!").
// The box holds eight characters at most, so a longer text is refused
// rather than cut.
std::string CheckPasswordText(const std::string& text);

// What stands in for a password in logs and traces.
inline constexpr std::string_view kPasswordMask = "**";

// The command line as one text for the log, each word separated by a
// blank, with the value of --password (as the next word or after "=")
// replaced by kPasswordMask, and the password of a store address (a
// postgresql:// URI or key=value string) by "***".
std::string RedactedCommandLine(const std::vector<std::string>& words);

}  // namespace txisp::cli
