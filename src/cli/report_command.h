#pragma once

// txisp report: the production records of a database store (--store, else
// TXISP_STORE) or of this station's files (production.jsonl in the state
// folder, or --records FILE), summed up per day, station and firmware, with
// the failures and a check that no serial number went to two units.

#include <filesystem>
#include <optional>
#include <string>

#include "cli/exit_codes.h"
#include "cli/reporter.h"

namespace txisp::cli {

struct ReportRequest {
    // A database's address; nullopt: the files.
    std::optional<std::string> Store;
    // A production.jsonl to read instead of the state folder's.
    std::optional<std::filesystem::path> Records;
    // Simulated runs' records too (left out otherwise).
    bool Simulated = false;
    bool Json = false;
    // Where to write the SVG chart of units and yield per day.
    std::optional<std::filesystem::path> Svg;
};

// Exit 0; 1 when a serial number went to more than one unit or the chart
// could not be written; 6 when the store cannot be used.
ExitCode RunReport(const ReportRequest& request, Reporter& reporter);

}  // namespace txisp::cli
