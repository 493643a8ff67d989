/*
 * Builds the JSON documents of every command: JsonEnvelope writes the three common keys first,
 * EndingDocument adds the result keys, and WithKeysOf appends a command's own keys after them,
 * relying on ordered_json keeping insertion order. A watch is recognised by its envelope's
 * command, which decides both the "event" key and the compact one-line form. ReportFailure always
 * writes the message as an error and, with --json, also ends with a document holding it.
 */
#include "cli/json_output.h"

#include <fmt/core.h>

namespace txisp::cli {
namespace {

bool IsWatchDocument(const nlohmann::ordered_json& document) {
    const auto command = document.find("command");
    return command != document.end() && command->is_string() &&
           command->get<std::string>() == kWatchCommand;
}

nlohmann::ordered_json WithKeysOf(nlohmann::ordered_json document,
                                  const nlohmann::ordered_json& body) {
    // A key already in the envelope is overwritten in its existing place; new keys go after it.
    for (const auto& [key, value] : body.items())
        document[key] = value;
    return document;
}

nlohmann::ordered_json ReporterEnvelope(const Reporter& reporter) {
    return JsonEnvelope(reporter.Command(), reporter.Simulated());
}

}  // namespace

nlohmann::ordered_json JsonEnvelope(const std::optional<std::string>& command, bool simulated) {
    return {
        {"schema_version", kJsonSchemaVersion},
        {"command", command ? nlohmann::ordered_json(*command) : nlohmann::ordered_json(nullptr)},
        {"simulated", simulated},
    };
}

nlohmann::ordered_json EndingDocument(nlohmann::ordered_json envelope, ExitCode code,
                                      const nlohmann::ordered_json& body) {
    // Set before result so "event" comes right after the envelope keys.
    if (IsWatchDocument(envelope)) envelope["event"] = "summary";
    envelope["result"] = code == ExitCode::Success ? "success" : "failure";
    envelope["exit_code"] = ToInt(code);
    return WithKeysOf(std::move(envelope), body);
}

void WriteJson(std::ostream& out, const nlohmann::ordered_json& document) {
    // An indent of -1 writes the document on one line, as JSON Lines needs; std::endl flushes
    // after each document.
    const int indent = IsWatchDocument(document) ? -1 : 2;
    // Replacement characters rather than an exception for a device path or
    // serial that is not UTF-8.
    out << document.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
        << std::endl;
}

void PrintJson(Reporter& reporter, const nlohmann::ordered_json& body) {
    WriteJson(reporter.Out(), WithKeysOf(ReporterEnvelope(reporter), body));
}

void PrintEndingJson(Reporter& reporter, ExitCode code, const nlohmann::ordered_json& body) {
    WriteJson(reporter.Out(), EndingDocument(ReporterEnvelope(reporter), code, body));
}

ExitCode ReportFailure(Reporter& reporter, bool json, const CliError& error) {
    reporter.Error(error.Message);
    // The body is just "error", so a failing document holds the envelope, result, exit_code and
    // error.
    if (json) PrintEndingJson(reporter, error.Code, {{"error", error.Message}});
    return error.Code;
}

std::string JsonChecksumText(std::uint16_t checksum) {
    return fmt::format("0x{:04X}", checksum);
}

nlohmann::ordered_json TextOrNull(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

}  // namespace txisp::cli
