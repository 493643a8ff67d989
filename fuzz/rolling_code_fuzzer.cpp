// The rolling code: settings of any kind written into an image of any size,
// and the file advanced after a run.
//
// The settings go through a real settings file: whatever text the rest of
// the input holds, with Address, Word_Length, Count and Step written into it.
//
// Invariants:
// - the numbers written read back as written;
// - Apply writes the bytes 2 * Address .. + 2N of the image and nothing else,
//   never outside it (ASan on an image of exactly its size), and refuses
//   only settings it must refuse;
// - Advance stores exactly the width's number of lower-case digits, leaves
//   the other keys alone, and the value it stores is the one Apply gives the
//   device after the ones counted: programming and advancing agree.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/ini_profile.h"
#include "rolling/rolling_code.h"
#include "rolling/rolling_settings.h"
#include "rolling/rolling_value.h"

namespace {

using namespace txisp;
using namespace txisp::rolling;

constexpr std::uint8_t kUntouched = 0xE7;

std::string NumberText(std::int32_t value, bool hex) {
    if (!hex) return std::to_string(value);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (auto bits = static_cast<std::uint32_t>(value); bits != 0 || text.empty(); bits >>= 4)
        text.insert(text.begin(), kDigits[bits & 0xF]);
    return "0x" + text;
}

std::string WithoutLineBreaks(std::string text) {
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

std::vector<std::uint8_t> Applied(const RollingSettings& settings, RollingWidth width,
                                  std::size_t image_size, std::uint64_t device_offset,
                                  RollingOutcome& outcome) {
    std::vector<std::uint8_t> image(image_size, kUntouched);
    outcome = ApplyRollingCode(settings, width, image, device_offset);
    return image;
}

bool Untouched(const std::vector<std::uint8_t>& image, std::size_t from, std::size_t to) {
    return txisp::fuzz::AllBytesAre(std::span(image).subspan(from, to - from), kUntouched);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const RollingWidth width = input.ConsumeBool() ? RollingWidth::Words32 : RollingWidth::Words16;
    const std::size_t image_size = input.PickValueInArray<std::size_t>(
        {0, 1, 2, 7, 8, 16, 0x8400, 0x10000, input.ConsumeIntegralInRange<std::size_t>(0, 64)});
    const std::int32_t address = input.ConsumeBool()
                                     ? input.ConsumeIntegral<std::int32_t>()
                                     : input.ConsumeIntegralInRange<std::int32_t>(
                                           -2, static_cast<std::int32_t>(image_size / 2) + 2);
    const std::int32_t word_length = input.ConsumeBool()
                                         ? input.ConsumeIntegral<std::int32_t>()
                                         : input.ConsumeIntegralInRange<std::int32_t>(-1, 6);
    const bool hex_numbers = input.ConsumeBool();
    const std::string count = WithoutLineBreaks(input.ConsumeRandomLengthString(40));
    const std::string step = WithoutLineBreaks(input.ConsumeRandomLengthString(40));
    const auto device_offset = input.ConsumeIntegralInRange<std::uint64_t>(0, 8);
    const auto devices = input.ConsumeIntegralInRange<std::uint64_t>(0, 8);
    const std::string rest = input.ConsumeRemainingBytesAsString();

    const auto file = txisp::fuzz::WriteScratchFile(
        "firmware.INI", {reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()});
    TXISP_FUZZ_CHECK(platform::WriteProfileString(file, kRollingSection, kAddressKey,
                                                  NumberText(address, hex_numbers)));
    TXISP_FUZZ_CHECK(platform::WriteProfileString(file, kRollingSection, kWordLengthKey,
                                                  NumberText(word_length, hex_numbers)));
    TXISP_FUZZ_CHECK(platform::WriteProfileString(file, kRollingSection, kCountKey, count));
    TXISP_FUZZ_CHECK(platform::WriteProfileString(file, kRollingSection, kStepKey, step));
    const RollingSettings settings = ReadRollingSettings(file);
    TXISP_FUZZ_CHECK(settings.Address == address && settings.WordLength == word_length);

    // Apply.
    RollingOutcome applied = RollingOutcome::Off;
    const auto image = Applied(settings, width, image_size, device_offset, applied);
    const bool length_ok = word_length >= 1 && word_length <= MaxWordLength(width);
    const std::int64_t start = 2 * std::int64_t{address};
    const std::int64_t digits = RollingDigits(width, length_ok ? word_length : 1);
    const bool inside = start >= 0 && start + digits / 2 <= static_cast<std::int64_t>(image_size);
    TXISP_FUZZ_CHECK((applied == RollingOutcome::Done) == (length_ok && inside));
    if (applied != RollingOutcome::Done) {
        TXISP_FUZZ_CHECK(Untouched(image, 0, image_size));
    } else {
        const auto from = static_cast<std::size_t>(start);
        const auto to = from + static_cast<std::size_t>(digits / 2);
        TXISP_FUZZ_CHECK(Untouched(image, 0, from) && Untouched(image, to, image_size));
    }

    // Advance.
    const std::vector<std::uint8_t> before = txisp::fuzz::ReadWholeFile(file);
    const RollingOutcome advanced = AdvanceRollingCode(file, width, devices);
    if (advanced != RollingOutcome::Done) {
        TXISP_FUZZ_CHECK(advanced != RollingOutcome::WriteFailed);
        TXISP_FUZZ_CHECK(txisp::fuzz::ReadWholeFile(file) == before);
        return 0;
    }
    TXISP_FUZZ_CHECK(length_ok && devices > 0);
    const RollingSettings after = ReadRollingSettings(file);
    TXISP_FUZZ_CHECK(after.Address == settings.Address && after.WordLength == settings.WordLength);
    TXISP_FUZZ_CHECK(after.Step == settings.Step);
    TXISP_FUZZ_CHECK(after.Count.size() == static_cast<std::size_t>(digits));
    TXISP_FUZZ_CHECK(std::all_of(after.Count.begin(), after.Count.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }));
    if (inside) {
        RollingOutcome outcome_later = RollingOutcome::Off;
        RollingOutcome outcome_now = RollingOutcome::Off;
        const auto later = Applied(after, width, image_size, 0, outcome_later);
        const auto now = Applied(settings, width, image_size, devices, outcome_now);
        TXISP_FUZZ_CHECK(outcome_later == RollingOutcome::Done &&
                         outcome_now == RollingOutcome::Done);
        TXISP_FUZZ_CHECK(later == now);
    }
    return 0;
}
