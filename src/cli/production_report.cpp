/*
 * Summarizes production records, parsed JSON objects one per unit, into totals, counts per day,
 * station and firmware, failure reasons, and rolling values given to more than one unit of one
 * product. SummarizeRecords builds the ProductionReport once; ReportText, ReportJson and ReportSvg
 * each render that report, as text tables, a JSON object and an SVG chart of units and yield per
 * day. Records lacking a string time of at least ten characters or a string result are counted as
 * unreadable rather than summarized.
 */
#include "cli/production_report.h"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>

namespace txisp::cli {
namespace {

// The time must hold at least ten characters, since its first ten are taken as the day.
bool IsRecord(const nlohmann::ordered_json& record) {
    return record.is_object() && record.contains("time") && record["time"].is_string() &&
           record["time"].get_ref<const std::string&>().size() >= 10 && record.contains("result") &&
           record["result"].is_string();
}

// A missing or non-string field reads as empty, so such records group under the empty key.
std::string TextOf(const nlohmann::ordered_json& record, const char* key) {
    if (!record.contains(key) || !record[key].is_string()) return {};
    return record[key].get<std::string>();
}

// Firmware is keyed by file name plus the first 12 characters of the SHA-256, so the same name
// with different content counts separately; no name shows as "(unknown)".
std::string FirmwareOf(const nlohmann::ordered_json& record) {
    const std::string file = std::filesystem::path(TextOf(record, "firmware_file")).filename();
    const std::string sha = TextOf(record, "firmware_sha256");
    const std::string name = file.empty() ? "(unknown)" : file;
    return sha.empty() ? name : name + " " + sha.substr(0, 12);
}

void Count(UnitCount& count, bool succeeded) {
    ++count.Units;
    if (succeeded) ++count.Succeeded;
}

std::string Percent(const UnitCount& count) {
    return fmt::format("{:.1f}%", count.Yield() * 100.0);
}

// The first column is as wide as the longest key or the title, so rows line up; rows come in the
// map's sorted key order.
std::string Table(const std::string& title, const std::map<std::string, UnitCount>& rows) {
    std::size_t width = title.size();
    for (const auto& [key, count] : rows)
        width = std::max(width, key.size());
    std::string text = fmt::format("{:<{}}  {:>8}  {:>9}  {:>6}  {:>7}\n", title, width, "units",
                                   "succeeded", "failed", "yield");
    for (const auto& [key, count] : rows) {
        text += fmt::format("{:<{}}  {:>8}  {:>9}  {:>6}  {:>7}\n", key, width, count.Units,
                            count.Succeeded, count.Failed(), Percent(count));
    }
    return text;
}

nlohmann::ordered_json CountJson(const std::string& key_name, const std::string& key,
                                 const UnitCount& count) {
    nlohmann::ordered_json row;
    row[key_name] = key;
    row["units"] = count.Units;
    row["succeeded"] = count.Succeeded;
    row["failed"] = count.Failed();
    row["yield"] = count.Yield();
    return row;
}

nlohmann::ordered_json CountsJson(const std::string& key_name,
                                  const std::map<std::string, UnitCount>& rows) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& [key, count] : rows)
        array.push_back(CountJson(key_name, key, count));
    return array;
}

std::string XmlEscaped(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace

// Zero units gives a yield of 0 rather than dividing by zero; e.g. 7 succeeded of 8 gives 0.875.
double UnitCount::Yield() const {
    return Units == 0 ? 0.0 : static_cast<double>(Succeeded) / static_cast<double>(Units);
}

// An explicit product wins; otherwise the firmware file's stem, e.g. "board.hex" gives "board".
std::string ProductOf(const nlohmann::ordered_json& record) {
    if (std::string product = TextOf(record, "product"); !product.empty()) return product;
    return std::filesystem::path(TextOf(record, "firmware_file")).stem();
}

ProductionReport SummarizeRecords(const std::vector<nlohmann::ordered_json>& records) {
    ProductionReport report;
    // Counts units per (product, rolling value) pair, so the same value under two products is not
    // a duplicate.
    std::map<std::pair<std::string, std::string>, std::int64_t> serials;
    for (const nlohmann::ordered_json& record : records) {
        if (!IsRecord(record)) {
            ++report.Unreadable;
            continue;
        }
        // Only the exact result text "success" counts as a success; any other text is a failure.
        const bool succeeded = TextOf(record, "result") == "success";
        Count(report.Total, succeeded);
        // The day is the first ten characters of the time, e.g. a time "YYYY-MM-DDThh:mm" groups
        // under "YYYY-MM-DD".
        Count(report.PerDay[TextOf(record, "time").substr(0, 10)], succeeded);
        Count(report.PerStation[TextOf(record, "station")], succeeded);
        Count(report.PerFirmware[FirmwareOf(record)], succeeded);
        if (!succeeded) ++report.FailureReasons[TextOf(record, "failure")];
        if (const std::string value = TextOf(record, "rolling_value"); !value.empty())
            ++serials[{ProductOf(record), value}];
    }
    for (const auto& [serial, units] : serials) {
        // Duplicates come out sorted by product, then by value, in the map's order.
        if (units > 1) report.Duplicates.push_back({serial.first, serial.second, units});
    }
    return report;
}

std::string ReportText(const ProductionReport& report) {
    std::string text =
        fmt::format("{} units, {} succeeded, {} failed, yield {}\n\n", report.Total.Units,
                    report.Total.Succeeded, report.Total.Failed(), Percent(report.Total));
    text += Table("day", report.PerDay) + "\n";
    text += Table("station", report.PerStation) + "\n";
    text += Table("firmware", report.PerFirmware) + "\n";
    text += "failure reasons:\n";
    if (report.FailureReasons.empty()) text += "  none\n";
    for (const auto& [reason, units] : report.FailureReasons)
        text += fmt::format("  {:>6}  {}\n", units, reason.empty() ? "(no text)" : reason);
    text += "serial numbers given to more than one unit:\n";
    if (report.Duplicates.empty()) text += "  none\n";
    for (const DuplicateSerial& duplicate : report.Duplicates) {
        text += fmt::format("  {} {}: {} units\n", duplicate.Product, duplicate.RollingValue,
                            duplicate.Units);
    }
    if (report.Unreadable > 0)
        text += fmt::format("{} records could not be read and were left out\n", report.Unreadable);
    return text;
}

nlohmann::ordered_json ReportJson(const ProductionReport& report) {
    nlohmann::ordered_json body;
    body["units"] = report.Total.Units;
    body["succeeded"] = report.Total.Succeeded;
    body["failed"] = report.Total.Failed();
    body["yield"] = report.Total.Yield();
    body["days"] = CountsJson("day", report.PerDay);
    body["stations"] = CountsJson("station", report.PerStation);
    body["firmware"] = CountsJson("firmware", report.PerFirmware);
    nlohmann::ordered_json reasons = nlohmann::ordered_json::array();
    for (const auto& [reason, units] : report.FailureReasons)
        reasons.push_back({{"failure", reason}, {"units", units}});
    body["failure_reasons"] = reasons;
    nlohmann::ordered_json duplicates = nlohmann::ordered_json::array();
    for (const DuplicateSerial& duplicate : report.Duplicates) {
        duplicates.push_back({{"product", duplicate.Product},
                              {"rolling_value", duplicate.RollingValue},
                              {"units", duplicate.Units}});
    }
    body["duplicate_serials"] = duplicates;
    body["unreadable"] = report.Unreadable;
    return body;
}

// Draws one bar per day, scaled to the busiest day, and one yield point on the same 300-pixel
// height, so a yield of 100% sits at the top of the plot. most starts at 1 so an empty report does
// not divide by zero.
std::string ReportSvg(const ProductionReport& report) {
    constexpr int kLeft = 60;
    constexpr int kTop = 40;
    constexpr int kPlotHeight = 300;
    constexpr int kBarStep = 70;
    constexpr int kBarWidth = 40;
    const int days = static_cast<int>(report.PerDay.size());
    // Room for at least one bar slot is kept, so a report with no days still gets a plot.
    const int width = kLeft + std::max(days, 1) * kBarStep + 60;
    const int height = kTop + kPlotHeight + 80;
    std::int64_t most = 1;
    for (const auto& [day, count] : report.PerDay)
        most = std::max(most, count.Units);

    std::string svg = fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
        "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\" font-size=\"12\">\n"
        "<title>Units and yield per day</title>\n"
        "<text x=\"{2}\" y=\"20\" font-size=\"16\">Units (bars) and yield (points) per "
        "day</text>\n"
        "<line x1=\"{2}\" y1=\"{3}\" x2=\"{4}\" y2=\"{3}\" stroke=\"#444\"/>\n",
        width, height, kLeft, kTop + kPlotHeight, width - 20);
    int index = 0;
    for (const auto& [day, count] : report.PerDay) {
        const int x = kLeft + index * kBarStep + (kBarStep - kBarWidth) / 2;
        // Multiplying before dividing keeps small days from rounding to zero; e.g. with most 40, a
        // day of 10 units gets 10 * 300 / 40 = 75 pixels.
        const int bar = static_cast<int>(count.Units * kPlotHeight / most);
        // SVG y grows downward, so the bar's top and the yield point are measured up from the
        // baseline at kTop + kPlotHeight.
        const int yield_y = kTop + kPlotHeight - static_cast<int>(count.Yield() * kPlotHeight);
        const std::string figures = fmt::format("{}: {} units, {} succeeded, yield {}", day,
                                                count.Units, count.Succeeded, Percent(count));
        svg += fmt::format(
            "<g class=\"day\" data-day=\"{0}\" data-units=\"{1}\" data-succeeded=\"{2}\" "
            "data-yield=\"{3}\">\n"
            "<title>{4}</title>\n"
            "<rect x=\"{5}\" y=\"{6}\" width=\"{7}\" height=\"{8}\" fill=\"#4a7ab5\"/>\n"
            "<circle cx=\"{9}\" cy=\"{10}\" r=\"5\" fill=\"#c0392b\"/>\n"
            "<text x=\"{9}\" y=\"{11}\" text-anchor=\"middle\">{1}</text>\n"
            "<text x=\"{9}\" y=\"{12}\" text-anchor=\"middle\">{3}</text>\n"
            "<text x=\"{9}\" y=\"{13}\" text-anchor=\"middle\">{0}</text>\n"
            "</g>\n",
            XmlEscaped(day), count.Units, count.Succeeded, Percent(count), XmlEscaped(figures), x,
            kTop + kPlotHeight - bar, kBarWidth, bar, x + kBarWidth / 2, yield_y,
            kTop + kPlotHeight - bar - 6, kTop + kPlotHeight + 18, kTop + kPlotHeight + 34);
        ++index;
    }
    return svg + "</svg>\n";
}

}  // namespace txisp::cli
