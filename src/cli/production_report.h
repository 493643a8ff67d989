#pragma once

// What `txisp report` tells a line manager from the production records,
// whichever store holds them: units and yield per day, per station and per
// firmware, the failures by their text, and the serial numbers given to more
// than one unit (which must never happen).

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace txisp::cli {

struct UnitCount {
    std::int64_t Units = 0;
    std::int64_t Succeeded = 0;

    std::int64_t Failed() const { return Units - Succeeded; }
    // Succeeded / Units; 0 without units.
    double Yield() const;
};

struct DuplicateSerial {
    std::string Product;
    std::string RollingValue;
    std::int64_t Units = 0;
};

struct ProductionReport {
    UnitCount Total;
    // Keyed by the day (UTC, "2025-01-02"), the station, the firmware
    // ("fw.TX5 1a2b3c4d5e6f": the file's name and the start of its SHA-256).
    std::map<std::string, UnitCount> PerDay;
    std::map<std::string, UnitCount> PerStation;
    std::map<std::string, UnitCount> PerFirmware;
    // Failure text → units.
    std::map<std::string, std::int64_t> FailureReasons;
    std::vector<DuplicateSerial> Duplicates;
    // Lines or rows that were not records, skipped.
    std::int64_t Unreadable = 0;
};

// The report over records in the production record's form (production.jsonl
// objects; "product" and "simulated" when the store adds them). A record
// that lacks the keys a report needs counts as unreadable.
ProductionReport SummarizeRecords(const std::vector<nlohmann::ordered_json>& records);

// The product a record's serial number belongs to: its "product" when the
// store names one, else the firmware file's name without its extension, as
// stations name products by default.
std::string ProductOf(const nlohmann::ordered_json& record);

// The report as text tables for a terminal.
std::string ReportText(const ProductionReport& report);
// The report's keys for the --json document.
nlohmann::ordered_json ReportJson(const ProductionReport& report);
// An SVG chart of units and yield per day: a bar per day for its units, a
// point per day for its yield, and each day's figures as text and in the
// day's <title>.
std::string ReportSvg(const ProductionReport& report);

}  // namespace txisp::cli
