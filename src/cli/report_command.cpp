/*
 * Gathers production records from a database store or from JSON-lines files, keeps simulated runs'
 * records only when asked, summarizes them, optionally writes an SVG chart, and prints the summary
 * as text or as a JSON document. Records read from files are tagged with the folder they came
 * from; the store is given the simulated flag itself. The three read and write failures go through
 * ReportFailure with their exit code. Duplicate serial numbers set exit code RunFailed, but the
 * report is still printed.
 */
#include "cli/report_command.h"

#include <fmt/core.h>

#include <fstream>
#include <span>

#include "cli/json_output.h"
#include "cli/production_report.h"
#include "engine/production_record.h"
#include "platform/files.h"
#include "platform/user_folders.h"
#include "store/pg_connection.h"
#include "store/record_rows.h"
#include "store/store_address.h"

namespace txisp::cli {
namespace {

using Records = std::vector<nlohmann::ordered_json>;

// The lines of a production.jsonl; a line that is not a JSON object still
// counts, as an unreadable record.
Status ReadRecordFile(const std::filesystem::path& file, bool simulated, Records& records) {
    std::ifstream in(file);
    if (!in) return Status::Fail(file.string() + ": cannot be read");
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        // With exceptions turned off, a line that is not JSON comes back as a discarded value
        // rather than throwing. It is not an object, so it is kept untagged and the summary counts
        // it as unreadable.
        nlohmann::ordered_json record = nlohmann::ordered_json::parse(line, nullptr, false);
        // The tag overwrites any "simulated" field the line already had, so the folder a record
        // was read from decides whether it counts as simulated.
        if (record.is_object()) record["simulated"] = simulated;
        records.push_back(std::move(record));
    }
    return Status::Ok();
}

Result<Records> ReadFiles(const ReportRequest& request) {
    Records records;
    // An explicit file replaces both state-folder files. Its records are tagged as real, so the
    // simulated filter later keeps all of them.
    if (request.Records) {
        if (Status read = ReadRecordFile(*request.Records, false, records); !read) return read;
        return records;
    }
    Result<std::filesystem::path> state = platform::UserStateFolder();
    if (!state) return state.status();
    // A station that has programmed nothing yet has no file: no records.
    const std::filesystem::path real = *state / engine::kProductionRecordFile;
    if (std::filesystem::exists(real)) {
        if (Status read = ReadRecordFile(real, false, records); !read) return read;
    }
    const std::filesystem::path simulated = *state / "simulated" / engine::kProductionRecordFile;
    // Real records are read first, so they come before simulated ones. The simulated folder's file
    // is only opened when the request asks for it.
    if (request.Simulated && std::filesystem::exists(simulated)) {
        if (Status read = ReadRecordFile(simulated, true, records); !read) return read;
    }
    return records;
}

// Every failure here (a bad address, no connection, a failed query) maps to StoreUnavailable,
// which is exit 6 in the command's contract.
std::variant<Records, CliError> ReadDatabase(const std::string& text, bool simulated) {
    Result<store::StoreAddress> address = store::StoreAddress::Parse(text);
    if (!address) return CliError{ExitCode::StoreUnavailable, address.error()};
    auto opened = store::PgConnection::Open(*address);
    if (auto* error = std::get_if<store::PgError>(&opened)) {
        return CliError{ExitCode::StoreUnavailable, "the store " + address->Display() +
                                                        " cannot be reached: " + error->Message};
    }
    auto read = store::ReadRecords(*std::get<0>(opened), simulated);
    if (auto* error = std::get_if<store::PgError>(&read)) {
        return CliError{ExitCode::StoreUnavailable,
                        "the store " + address->Display() + ": " + error->Message};
    }
    // Reached only when ReadRecords returned no PgError, so the variant holds the records.
    return std::get<Records>(std::move(read));
}

Status WriteSvg(const std::filesystem::path& file, const std::string& svg) {
    // Views the string's characters as bytes, without copying, for a file written atomically with
    // mode 0644.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size());
    return platform::WriteFileAtomically(file, bytes, 0644);
}

}  // namespace

ExitCode RunReport(const ReportRequest& request, Reporter& reporter) {
    Records records;
    if (request.Store) {
        std::variant<Records, CliError> read = ReadDatabase(*request.Store, request.Simulated);
        if (auto* error = std::get_if<CliError>(&read))
            return ReportFailure(reporter, request.Json, *error);
        records = std::get<Records>(std::move(read));
    } else {
        Result<Records> read = ReadFiles(request);
        if (!read)
            return ReportFailure(reporter, request.Json, {ExitCode::RunFailed, read.error()});
        records = std::move(*read);
    }
    // Drops records tagged simulated, including store records that carry the field. Unreadable
    // lines are not objects, so they stay in and are counted.
    if (!request.Simulated) {
        std::erase_if(records, [](const nlohmann::ordered_json& record) {
            return record.is_object() && record.value("simulated", false);
        });
    }
    const ProductionReport report = SummarizeRecords(records);
    // The chart is written before anything is printed. A failed write therefore ends the run with
    // no report on standard output.
    if (request.Svg) {
        if (Status written = WriteSvg(*request.Svg, ReportSvg(report)); !written) {
            return ReportFailure(reporter, request.Json,
                                 {ExitCode::RunFailed, "--svg: " + written.message()});
        }
    }
    ExitCode code = ExitCode::Success;
    nlohmann::ordered_json body = ReportJson(report);
    // For example, with two serial numbers each given to two units, the message reads "2 serial
    // numbers were given to more than one unit". It goes to standard error and into the JSON
    // body's "error", and the exit code becomes 1.
    if (!report.Duplicates.empty()) {
        code = ExitCode::RunFailed;
        const std::string error = fmt::format("{} serial numbers were given to more than one unit",
                                              report.Duplicates.size());
        reporter.Error(error);
        body["error"] = error;
    }
    if (request.Json) {
        PrintEndingJson(reporter, code, body);
    } else {
        reporter.Out() << ReportText(report);
    }
    return code;
}

}  // namespace txisp::cli
