#include "cli/json_output.h"

namespace txisp::cli {

void PrintJson(Reporter& reporter, const nlohmann::ordered_json& document) {
    nlohmann::ordered_json marked = document;
    const std::string key(kSimulatedKey);
    if (marked.is_object()) marked[key] = reporter.Simulated();
    if (marked.is_array()) {
        for (nlohmann::ordered_json& entry : marked) {
            if (entry.is_object()) entry[key] = reporter.Simulated();
        }
    }
    // Replacement characters rather than an exception for a device path or
    // serial that is not UTF-8.
    reporter.Out() << marked.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                   << std::endl;
}

ExitCode ReportFailure(Reporter& reporter, bool json, const CliError& error) {
    reporter.Error(error.Message);
    if (json) PrintJson(reporter, {{"error", error.Message}, {"exit_code", ToInt(error.Code)}});
    return error.Code;
}

}  // namespace txisp::cli
