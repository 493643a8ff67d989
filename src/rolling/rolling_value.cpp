/*
 * Converts the stored hex text of a rolling value to a number and back, and steps it either with a
 * restart at 0 (NextRollingValue, AdvanceRollingValue) or with a stop (FollowingRollingValue). The
 * limit for a width is 16 to the power of its digit count.
 */
#include "rolling/rolling_value.h"

#include <optional>

#include "platform/text.h"

namespace txisp::rolling {
namespace {

std::optional<unsigned> HexDigitValue(char16_t unit) {
    if (unit >= u'0' && unit <= u'9') return unit - u'0';
    if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
    return std::nullopt;
}

// 16^digits, for digits below 16.
std::uint64_t Limit(int digits) {
    return std::uint64_t{1} << (4 * digits);
}

}  // namespace

std::uint64_t ReadRollingValue(std::string_view text, int digits) {
    // Characters, not bytes: a stray non-ASCII letter counts as one place.
    const std::u16string units = platform::Utf8ToUtf16(text);
    const auto width = static_cast<std::size_t>(digits);
    // With digits 4, the text "AB" gives lead 2 and first 0 and reads as 00AB, while "12345" gives
    // lead 0 and first 1 and reads as 2345.
    const std::size_t lead = units.size() < width ? width - units.size() : 0;
    const std::size_t first = units.size() > width ? units.size() - width : 0;
    std::uint64_t value = 0;
    for (std::size_t place = 0; place < width; ++place) {
        const unsigned digit =
            place < lead ? 0 : HexDigitValue(units[first + place - lead]).value_or(0);
        value = (value << 4) | digit;
    }
    return value;
}

std::uint64_t NextRollingValue(std::uint64_t value, std::uint64_t step, int digits) {
    const std::uint64_t sum = value + step;
    // With digits 2, FE + 2 is 0x100, which is not below 0x100, so the result is 0. At 16 digits
    // only the unsigned sum's own wrap modulo 2^64 applies.
    if (digits < 16 && sum >= Limit(digits)) return 0;
    return sum;
}

std::optional<std::uint64_t> FollowingRollingValue(std::uint64_t value, std::uint64_t step,
                                                   int digits) {
    const std::uint64_t sum = value + step;
    // An unsigned overflow shows as a sum smaller than the value. At 16 digits this is the only
    // stop.
    if (sum < value) return std::nullopt;
    if (digits < 16 && sum >= Limit(digits)) return std::nullopt;
    return sum;
}

std::uint64_t AdvanceRollingValue(std::uint64_t value, std::uint64_t step, int digits,
                                  std::uint64_t steps) {
    for (std::uint64_t i = 0; i < steps; ++i)
        value = NextRollingValue(value, step, digits);
    return value;
}

std::string FormatRollingValue(std::uint64_t value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (auto place = text.rbegin(); place != text.rend(); ++place) {
        *place = kDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}

}  // namespace txisp::rolling
