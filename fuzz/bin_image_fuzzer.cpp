// Binary images as Load File reads them for a TX64 chip.
//
// Invariants: the first 0x10000 bytes of the file land at address 0 byte for
// byte; every address past the file's end holds the family's fill value;
// the TX5 buffer is not touched. The input is loaded once more with a
// buffer's worth of bytes behind it, so the bytes beyond the buffer are
// always there to be counted, not loaded.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "firmware/chip_data.h"
#include "firmware/firmware_image.h"
#include "firmware/tx64_file.h"
#include "fuzz_support.h"

namespace {

using namespace txisp::firmware;

constexpr std::uint8_t kUntouched = 0x3C;
constexpr std::uint8_t kPadding = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const ChipFamily family = static_cast<ChipFamily>(size % kChipFamilyCount);
    const std::uint8_t fill = Tx64FillValue(family);
    static auto image = std::make_unique<FirmwareImage>();
    image->Tx5ImageBuffer.fill(kUntouched);
    image->Tx64ImageBuffer.fill(static_cast<std::uint8_t>(~fill));

    const auto file = txisp::fuzz::WriteScratchFile("firmware.bin", bytes);
    const HexBinLoad load = LoadHexBinFile(file, family, *image);
    TXISP_FUZZ_CHECK(load.Type == Tx64FileType::Bin);
    TXISP_FUZZ_CHECK(load.Outcome.ok() && load.Rolling.has_value());

    const std::size_t kept = std::min(size, kTx64ImageSize);
    TXISP_FUZZ_CHECK(load.Bin.DataBytes == kept);
    TXISP_FUZZ_CHECK(load.Bin.DroppedBytes == size - kept);
    const auto& buffer = image->Tx64ImageBuffer;
    TXISP_FUZZ_CHECK(std::memcmp(buffer.data(), bytes.data(), kept) == 0);
    TXISP_FUZZ_CHECK(txisp::fuzz::AllBytesAre(std::span(buffer).subspan(kept), fill));
    TXISP_FUZZ_CHECK(txisp::fuzz::AllBytesAre(image->Tx5ImageBuffer, kUntouched));

    // The same bytes with a buffer's worth behind them: whatever lies past
    // 0x10000 is counted, never loaded.
    std::vector<std::uint8_t> longer(bytes.begin(), bytes.end());
    longer.resize(size + kTx64ImageSize, kPadding);
    const HexBinLoad long_load =
        LoadHexBinFile(txisp::fuzz::WriteScratchFile("long.bin", longer), family, *image);
    TXISP_FUZZ_CHECK(long_load.Outcome.ok());
    TXISP_FUZZ_CHECK(long_load.Bin.DataBytes == kTx64ImageSize);
    TXISP_FUZZ_CHECK(long_load.Bin.DroppedBytes == size);
    TXISP_FUZZ_CHECK(std::memcmp(buffer.data(), longer.data(), kTx64ImageSize) == 0);
    return 0;
}
