// INI profiles in every encoding they ship in: reads of strings and numbers
// from arbitrary files, then one write and what it must leave alone.
//
// The input is split by FuzzedDataProvider: an encoding choice, the names and
// value of the write, a second section and key to watch, a buffer size, and
// the file itself (the rest).
//
// Invariants after WriteProfileString:
// - it succeeds (the scratch folder is writable, the texts have no line break);
// - reading the key back gives the value as a read delivers it: blanks and
//   tabs trimmed, one pair of enclosing quotes removed, cut to 259 UTF-16 units;
// - any other key reads as before;
// - the old file's bytes are all still there but for a piece of the one line
//   whose value was replaced: no line end is lost, the byte-order mark stays.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/ini_profile.h"
#include "platform/text.h"

namespace {

using namespace txisp::platform;

enum class Encoding { AsIs, Utf16Le, Utf16Be, Utf8Bom };

std::vector<std::uint8_t> Encode(Encoding encoding, std::string_view text) {
    std::vector<std::uint8_t> out;
    if (encoding == Encoding::AsIs) return {text.begin(), text.end()};
    if (encoding == Encoding::Utf8Bom) {
        out = {0xEF, 0xBB, 0xBF};
        out.insert(out.end(), text.begin(), text.end());
        return out;
    }
    const bool little = encoding == Encoding::Utf16Le;
    out = little ? std::vector<std::uint8_t>{0xFF, 0xFE} : std::vector<std::uint8_t>{0xFE, 0xFF};
    for (char16_t unit : Utf8ToUtf16(text)) {
        const auto low = static_cast<std::uint8_t>(unit & 0xFF);
        const auto high = static_cast<std::uint8_t>(unit >> 8);
        out.push_back(little ? low : high);
        out.push_back(little ? high : low);
    }
    return out;
}

// Without line breaks, and as it comes back through UTF-16: a name the file
// cannot hold is no name a caller writes.
std::string Clean(std::string text) {
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return Utf16ToUtf8(Utf8ToUtf16(text));
}

// Names a write can hold as keys and sections: a key with '=' or a key that
// looks like a section header would be read back as something else.
std::string CleanKey(std::string text) {
    text = Clean(std::move(text));
    std::erase(text, '=');
    if (!TrimBlanks(text).empty() && TrimBlanks(text).front() == '[') text.insert(0, "k");
    return text;
}

// What a read gives for a stored value.
std::string AsRead(std::string_view value) {
    value = TrimBlanks(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    std::u16string units = Utf8ToUtf16(value);
    if (units.size() > kProfileBufferUnits - 1) {
        units.resize(kProfileBufferUnits - 1);
        if (units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
    }
    return Utf16ToUtf8(units);
}

// The file as the reader sees it: a byte-order mark, then 8- or 16-bit units
// (a stray odd byte at the end of a UTF-16 file is no unit).
struct Units {
    std::vector<std::uint8_t> Mark;
    std::u16string Text;
};

Units UnitsOf(const std::vector<std::uint8_t>& bytes) {
    Units units;
    std::size_t mark = 0;
    int order = 0;  // 0: bytes, 1: little-endian pairs, 2: big-endian pairs
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        mark = 2;
        order = 1;
    } else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        mark = 2;
        order = 2;
    } else if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        mark = 3;
    }
    units.Mark.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(mark));
    for (std::size_t at = mark; at < bytes.size(); at += order == 0 ? 1 : 2) {
        if (order == 0) {
            units.Text.push_back(bytes[at]);
        } else if (at + 1 < bytes.size()) {
            units.Text.push_back(static_cast<char16_t>(
                order == 1 ? bytes[at] | bytes[at + 1] << 8 : bytes[at] << 8 | bytes[at + 1]));
        }
    }
    return units;
}

// Whether `after` is `before` with a piece of one line replaced or something
// inserted: same byte-order mark, and the units between the longest common
// prefix and the longest common suffix hold no line end.
bool OnlyPartOfALineRemoved(const std::vector<std::uint8_t>& before,
                            const std::vector<std::uint8_t>& after) {
    const Units old_units = UnitsOf(before);
    const Units new_units = UnitsOf(after);
    if (old_units.Mark != new_units.Mark) return false;
    const std::u16string& a = old_units.Text;
    const std::u16string& b = new_units.Text;
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t prefix = 0;
    while (prefix < common && a[prefix] == b[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < common - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    const std::u16string_view removed(a.data() + prefix, a.size() - suffix - prefix);
    return removed.find_first_of(u"\r\n") == std::u16string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto encoding = static_cast<Encoding>(input.ConsumeIntegralInRange(0, 3));
    const std::string section = CleanKey(input.ConsumeRandomLengthString(24));
    const std::string key = CleanKey(input.ConsumeRandomLengthString(24));
    const std::string value = Clean(input.ConsumeRandomLengthString(300));
    const std::string other_section = CleanKey(input.ConsumeRandomLengthString(24));
    const std::string other_key = CleanKey(input.ConsumeRandomLengthString(24));
    const auto buffer_units = input.ConsumeIntegralInRange<std::size_t>(0, 300);
    const std::vector<std::uint8_t> before =
        Encode(encoding, input.ConsumeRemainingBytesAsString());

    const auto file = txisp::fuzz::WriteScratchFile("profile.ini", before);
    // Reads of anything, with any buffer.
    const std::string small = ReadProfileString(file, section, key, "default ", buffer_units);
    TXISP_FUZZ_CHECK(Utf8ToUtf16(small).size() <= (buffer_units == 0 ? 0 : buffer_units - 1));
    (void)ReadProfileInt(file, section, key, -1);
    (void)ParseIntEx(ReadProfileString(file, section, key, ""));
    const std::string other_before = ReadProfileString(file, other_section, other_key, "\x01");

    TXISP_FUZZ_CHECK(WriteProfileString(file, section, key, value));
    TXISP_FUZZ_CHECK(ReadProfileString(file, section, key, "\x01") == AsRead(value));
    const bool same_key = EqualsIgnoreAsciiCase(TrimBlanks(section), TrimBlanks(other_section)) &&
                          EqualsIgnoreAsciiCase(TrimBlanks(key), TrimBlanks(other_key));
    if (!same_key) {
        TXISP_FUZZ_CHECK(ReadProfileString(file, other_section, other_key, "\x01") == other_before);
    }

    TXISP_FUZZ_CHECK(OnlyPartOfALineRemoved(before, txisp::fuzz::ReadWholeFile(file)));
    return 0;
}
