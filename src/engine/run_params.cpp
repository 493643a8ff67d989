/*
 * Picks a chip family's waits from its traits' timing-class column, with class 0 when the family
 * has no traits, and turns the operator's password text into packed bytes or the message to show.
 */
#include "engine/run_params.h"

#include "platform/text.h"

namespace txisp::engine {
namespace {

constexpr std::size_t kPasswordDigitCount = 8;

}  // namespace

int IspTimingClassFor(firmware::ChipFamily family) {
    const firmware::FamilyTraits* traits = firmware::FindFamilyTraits(family);
    return traits != nullptr ? traits->TimingClass : 0;
}

IspTiming IspTimingFor(firmware::ChipFamily family) {
    return IspTimingClasses[static_cast<std::size_t>(IspTimingClassFor(family))];
}

std::variant<isp::PasswordBytes, std::string_view> PackPassword(std::string_view text) {
    // Counted in UTF-16 units like the password box, so a non-ASCII character counts once here but
    // still fails the digit check below.
    const std::size_t length = platform::Utf8ToUtf16(text).size();
    if (length == 0) return kPasswordEmpty;
    if (length != kPasswordDigitCount) return kPasswordLength;
    for (const char c : text) {
        if (c < '0' || c > '9') return kPasswordDigits;
    }
    isp::PasswordBytes bytes{};
    for (std::size_t j = 0; j < bytes.size(); ++j) {
        // Pair j takes characters 2j and 2j+1: for "40172958", j = 1 gives '1' and '7', so the
        // byte is 0x17.
        bytes[j] = static_cast<std::uint8_t>((text[2 * j] - '0') << 4 | (text[2 * j + 1] - '0'));
    }
    return bytes;
}

}  // namespace txisp::engine
