#pragma once

// The one JSON document --json puts on standard output, and how a failing
// command ends: the message on standard error and, with --json, a document
// {"error", "exit_code"} so that a script always has something to parse.
//
// Every document says whether the devices were simulated ones: an object
// gets "simulated" as its last key; a list's entries each get it.

#include <nlohmann/json.hpp>
#include <string_view>

#include "cli/exit_codes.h"
#include "cli/reporter.h"

namespace txisp::cli {

inline constexpr std::string_view kSimulatedKey = "simulated";

void PrintJson(Reporter& reporter, const nlohmann::ordered_json& document);

ExitCode ReportFailure(Reporter& reporter, bool json, const CliError& error);

}  // namespace txisp::cli
