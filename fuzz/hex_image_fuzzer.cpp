// Intel HEX files as Load File reads them for a TX64 chip: the whole file
// through LoadHexBinFile, and every line of it through ParseHexLine.
//
// Invariants: the load never fails on a readable file; what it reports
// agrees with the buffer (no byte differs from the fill value unless a record
// stored it, and no more bytes are stored than the file has hex digit pairs);
// line numbers point into the file; a parsed data record holds exactly the
// bytes its count announces.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "firmware/chip_data.h"
#include "firmware/firmware_image.h"
#include "firmware/hex_image.h"
#include "firmware/tx64_file.h"
#include "fuzz_support.h"

namespace {

using namespace txisp::firmware;

TXISP_FUZZ_NO_COVERAGE std::size_t CountLineEnds(std::span<const std::uint8_t> bytes) {
    std::size_t count = 0;
    for (std::uint8_t byte : bytes)
        count += byte == '\n' ? 1 : 0;
    return count;
}

TXISP_FUZZ_NO_COVERAGE std::size_t CountHexDigits(std::span<const std::uint8_t> bytes) {
    std::size_t count = 0;
    for (std::uint8_t byte : bytes)
        count += std::isxdigit(byte) ? 1 : 0;
    return count;
}

bool Ascending(const std::vector<std::size_t>& lines, std::size_t last_line) {
    return std::is_sorted(lines.begin(), lines.end()) &&
           std::adjacent_find(lines.begin(), lines.end()) == lines.end() &&
           std::all_of(lines.begin(), lines.end(),
                       [&](std::size_t line) { return line >= 1 && line <= last_line; });
}

void CheckLines(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        const auto record = ParseHexLine(line);
        if (record) {
            TXISP_FUZZ_CHECK(line.size() >= 9);
            if (record->RecordType == 0) {
                const std::size_t count = std::stoul(std::string(line.substr(1, 2)), nullptr, 16);
                TXISP_FUZZ_CHECK(record->Data.size() == count);
                TXISP_FUZZ_CHECK(line.size() >= 9 + 2 * count);
            } else {
                TXISP_FUZZ_CHECK(record->Data.empty());
            }
        }
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckLines(text);

    // The family only decides the fill value; let the size pick one.
    const ChipFamily family = static_cast<ChipFamily>(size % kChipFamilyCount);
    const std::uint8_t fill = Tx64FillValue(family);
    static auto image = std::make_unique<FirmwareImage>();
    image->Tx5ImageBuffer.fill(0x5A);
    image->Tx64ImageBuffer.fill(static_cast<std::uint8_t>(~fill));

    const auto file = txisp::fuzz::WriteScratchFile("firmware.hex", bytes);
    const HexBinLoad load = LoadHexBinFile(file, family, *image);
    TXISP_FUZZ_CHECK(load.Type == Tx64FileType::Hex);
    TXISP_FUZZ_CHECK(load.Rolling.has_value());
    const HexLoadReport& report = load.Hex;
    TXISP_FUZZ_CHECK(load.Outcome.ok() == report.Loaded());

    const std::size_t lines = CountLineEnds(bytes);
    TXISP_FUZZ_CHECK(Ascending(report.MalformedLines, lines));
    TXISP_FUZZ_CHECK(Ascending(report.LongLines, lines));
    TXISP_FUZZ_CHECK(Ascending(report.ClippedLines, lines));
    if (report.UnterminatedLine) TXISP_FUZZ_CHECK(*report.UnterminatedLine == lines + 1);

    const std::size_t hex_digits = CountHexDigits(bytes);
    TXISP_FUZZ_CHECK(report.DataBytes <= hex_digits / 2);
    const std::size_t changed = txisp::fuzz::CountBytesOtherThan(image->Tx64ImageBuffer, fill);
    TXISP_FUZZ_CHECK(changed <= report.DataBytes);
    // The other kind's buffer is not this load's business.
    TXISP_FUZZ_CHECK(txisp::fuzz::AllBytesAre(image->Tx5ImageBuffer, 0x5A));
    return 0;
}
