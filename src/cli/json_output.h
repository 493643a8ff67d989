#pragma once

// The JSON documents --json puts on standard output, and how a failing
// command ends: the message on standard error and, with --json, a document
// with "error" and "exit_code" so that a script always has something to
// parse.
//
// Every document is an object that starts with the same keys (the
// envelope): schema_version, command and simulated. A document that ends a
// command carries result and exit_code next. Commands print one indented
// document; a watch prints JSON Lines - one compact document per line,
// written out as it happens: a line per unit ("event": "unit") and a last
// line ("event": "summary"). The keys are listed in txisp(1), JSON OUTPUT;
// schema_version changes when a key is renamed, retyped or removed.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/exit_codes.h"
#include "cli/reporter.h"

namespace txisp::cli {

inline constexpr int kJsonSchemaVersion = 1;
// The command name of `program --watch`, whose documents are JSON Lines.
inline constexpr std::string_view kWatchCommand = "watch";

// schema_version, command ("list", "info", "image", "pack", "program",
// "watch"; null when the command line names none) and simulated.
nlohmann::ordered_json JsonEnvelope(const std::optional<std::string>& command, bool simulated);

// A document that ends a command: `envelope`, in a watch "event":
// "summary", then result ("success" with exit code 0, else "failure") and
// exit_code, then the keys of `body` (an object).
nlohmann::ordered_json EndingDocument(nlohmann::ordered_json envelope, ExitCode code,
                                      const nlohmann::ordered_json& body);

// Indented, or on one line when the document is a watch's; flushed either
// way, so a line is there for a script the moment it is written.
void WriteJson(std::ostream& out, const nlohmann::ordered_json& document);

// The reporter's envelope followed by the keys of `body`.
void PrintJson(Reporter& reporter, const nlohmann::ordered_json& body);

// EndingDocument on the reporter's envelope.
void PrintEndingJson(Reporter& reporter, ExitCode code, const nlohmann::ordered_json& body);

ExitCode ReportFailure(Reporter& reporter, bool json, const CliError& error);

// Checksums as every document gives them: "0x1A2B".
std::string JsonChecksumText(std::uint16_t checksum);

// A text that is null when empty (a USB serial the device does not have).
nlohmann::ordered_json TextOrNull(const std::string& text);

}  // namespace txisp::cli
