// TX5 firmware files as Load File checks them and Start reads them: the
// header check against a chip name, then the image behind the header.
//
// Invariants: a readable file is never "cannot open"; a rejected file leaves
// nothing for Start to read and says so once; the image lands at the start of
// Tx5ImageBuffer byte for byte, at most 0x8400 bytes, everything behind it
// and the other buffer untouched. Read once more with a buffer's worth of
// bytes behind it, the image is cut at 0x8400 bytes and the rest counted.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "firmware/chip_data.h"
#include "firmware/firmware_image.h"
#include "firmware/tx5_file.h"
#include "fuzz_support.h"

namespace {

using namespace txisp::firmware;

constexpr std::uint8_t kUntouched = 0xC3;
constexpr std::uint8_t kPadding = 0x5A;

// Even sizes check the header against a chip it names, when it names one,
// so both verdicts stay in reach; odd sizes against any chip.
std::string_view ChipFor(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 2 == 0) {
        const std::string_view header(reinterpret_cast<const char*>(bytes.data()),
                                      std::min(bytes.size(), kTx5HeaderSize));
        for (const ChipTableEntry& entry : ChipTable) {
            if (header.find(entry.Name) != std::string_view::npos) return entry.Name;
        }
    }
    return ChipTable[bytes.size() % ChipTable.size()].Name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view chip = ChipFor(bytes);
    const auto file = txisp::fuzz::WriteScratchFile("firmware.TX5", bytes);

    Tx5FileChoice choice;
    const Tx5FileCheck check = CheckChosenTx5File(file, chip, choice);
    TXISP_FUZZ_CHECK(check.Verdict != Tx5FileVerdict::CannotOpen);
    TXISP_FUZZ_CHECK(check.Rolling.has_value());
    const bool valid = CheckTx5Header(bytes, chip);
    TXISP_FUZZ_CHECK(valid == (check.Verdict == Tx5FileVerdict::Valid));
    TXISP_FUZZ_CHECK(check.FileSize == size);
    if (valid) {
        TXISP_FUZZ_CHECK(choice.UsableFile() == file);
    } else {
        TXISP_FUZZ_CHECK(!choice.UsableFile() && choice.DisplayText() == "None");
    }

    static auto image = std::make_unique<FirmwareImage>();
    image->Tx5ImageBuffer.fill(kUntouched);
    image->Tx64ImageBuffer.fill(kUntouched);
    const auto read = LoadTx5Image(choice, *image);
    TXISP_FUZZ_CHECK(read.ok() == valid);
    if (!read) return 0;

    const std::size_t image_bytes = size > kTx5HeaderSize ? size - kTx5HeaderSize : 0;
    const std::size_t kept = std::min(image_bytes, kTx5ImageSize);
    TXISP_FUZZ_CHECK(read->ImageLength == kept);
    TXISP_FUZZ_CHECK(read->DroppedBytes == image_bytes - kept);
    const auto& buffer = image->Tx5ImageBuffer;
    TXISP_FUZZ_CHECK(std::equal(buffer.begin(), buffer.begin() + kept,
                                bytes.begin() + std::min(size, kTx5HeaderSize)));
    TXISP_FUZZ_CHECK(txisp::fuzz::AllBytesAre(std::span(buffer).subspan(kept), kUntouched));
    TXISP_FUZZ_CHECK(txisp::fuzz::AllBytesAre(image->Tx64ImageBuffer, kUntouched));

    // The same file with a buffer's worth behind it: the image is cut at
    // 0x8400 bytes and the rest counted.
    std::vector<std::uint8_t> longer(bytes.begin(), bytes.end());
    longer.resize(size + kTx5ImageSize, kPadding);
    const auto long_read = ReadTx5Image(txisp::fuzz::WriteScratchFile("long.TX5", longer), *image);
    TXISP_FUZZ_CHECK(long_read.ok());
    const std::size_t long_image = longer.size() - std::min(longer.size(), kTx5HeaderSize);
    TXISP_FUZZ_CHECK(long_read->ImageLength == std::min(long_image, kTx5ImageSize));
    TXISP_FUZZ_CHECK(long_read->DroppedBytes == long_image - long_read->ImageLength);
    TXISP_FUZZ_CHECK(
        std::memcmp(buffer.data(), longer.data() + kTx5HeaderSize, long_read->ImageLength) == 0);
    return 0;
}
