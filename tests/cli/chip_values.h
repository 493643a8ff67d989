#pragma once

// Simulated units whose programmed rolling value the simulator writes out
// (the scenario's record_chip_bytes), and the JSON Lines files a test
// compares them with: the chips' bytes and the production records.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace txisp::cli::testing {

// Rolling values from 0x0010 on, one 16-bit word at word address 0x0400
// (image offset 0x0800), low byte first.
inline constexpr const char* kRolling =
    "[Rolling Code]\r\nAddress=0x0400\r\nWord_Length=1\r\nCount=0010\r\nStep=0001\r\n";
inline constexpr int kRollingOffset = 0x0800;
inline constexpr int kFirstValue = 0x10;

// Each line of a JSON Lines file; a line that is not JSON is a discarded
// value, so that a test meets it in its comparison.
inline std::vector<nlohmann::json> JsonLinesOf(const std::filesystem::path& file) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return lines;
}

// A record's rolling value, given as hex digits.
inline int ValueOf(const nlohmann::json& rolling_value) {
    return std::stoi(rolling_value.get<std::string>(), nullptr, 16);
}

// A chip's rolling value as the simulator wrote its bytes, low byte first.
inline int ChipValueOf(const nlohmann::json& chip) {
    const std::string hex = chip["bytes"].get<std::string>();
    return std::stoi(hex.substr(2, 2) + hex.substr(0, 2), nullptr, 16);
}

}  // namespace txisp::cli::testing
