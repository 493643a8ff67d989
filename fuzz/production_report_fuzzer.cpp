// production.jsonl of any content, summed up as txisp report does it.
//
// Invariants:
// - every non-empty line is a unit or an unreadable record, never both;
// - the units per day, per station and per firmware each add up to the
//   total, succeeded ones too, and no count has more succeeded than units;
// - a serial number reported as given twice was given at least twice;
// - the chart has one day group per day, and the text and JSON forms are
//   made without an exception.

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/production_report.h"
#include "fuzz_support.h"

namespace {

using txisp::cli::UnitCount;

void CheckAddsUp(const std::map<std::string, UnitCount>& rows, const UnitCount& total) {
    std::int64_t units = 0;
    std::int64_t succeeded = 0;
    for (const auto& [key, count] : rows) {
        TXISP_FUZZ_CHECK(count.Units > 0 && count.Succeeded <= count.Units);
        units += count.Units;
        succeeded += count.Succeeded;
    }
    TXISP_FUZZ_CHECK(units == total.Units && succeeded == total.Succeeded);
}

std::size_t Occurrences(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<nlohmann::ordered_json> records;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        records.push_back(nlohmann::ordered_json::parse(line, nullptr, false));
    }
    const txisp::cli::ProductionReport report = txisp::cli::SummarizeRecords(records);
    TXISP_FUZZ_CHECK(report.Total.Units + report.Unreadable ==
                     static_cast<std::int64_t>(records.size()));
    TXISP_FUZZ_CHECK(report.Total.Succeeded <= report.Total.Units);
    CheckAddsUp(report.PerDay, report.Total);
    CheckAddsUp(report.PerStation, report.Total);
    CheckAddsUp(report.PerFirmware, report.Total);
    for (const auto& duplicate : report.Duplicates)
        TXISP_FUZZ_CHECK(duplicate.Units >= 2);
    const std::string svg = txisp::cli::ReportSvg(report);
    TXISP_FUZZ_CHECK(Occurrences(svg, "<g class=\"day\"") == report.PerDay.size());
    TXISP_FUZZ_CHECK(Occurrences(svg, "<g ") == Occurrences(svg, "</g>"));
    (void)txisp::cli::ReportText(report);
    (void)txisp::cli::ReportJson(report).dump(-1, ' ', false,
                                              nlohmann::ordered_json::error_handler_t::replace);
    return 0;
}
