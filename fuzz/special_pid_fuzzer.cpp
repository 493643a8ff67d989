// The special VID/PID table of a prepared tool: UISettings.ini of any
// content, then the firmware of the entries it names.
//
// The settings folder holds FWFiles/ with a small TX5 file and a small HEX
// file, so entries can name something that exists. Only names that stay
// inside FWFiles are loaded: the file is the product maker's own, and the
// target must not read whatever the host happens to have.
//
// Invariants:
// - at most min(Count, 1024) entries, each with a level of 0 to 2, one message
//   per entry dropped for its level, and a firmware path below FWFiles/;
// - loading an entry names its chip, and either loads or says why: a TX5 entry
//   writes only the TX5 buffer, a HEX entry only the TX64 buffer, any other
//   type neither.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "firmware/firmware_image.h"
#include "firmware/special_pid.h"
#include "fuzz_support.h"
#include "platform/ini_profile.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using namespace txisp;
using namespace txisp::firmware;

constexpr std::size_t kEntriesLoaded = 4;
// Every entry is read key by key from the file afresh, so an input with a
// Count near the cap of 1024 costs thousands of file reads, and mutations
// make such Counts all the time. One in kLargeCountSample of them is run and
// checked; none is kept for mutation. The time goes to the inputs that cost
// milliseconds, and the cap is still exercised.
constexpr std::size_t kEntriesKept = 64;
constexpr std::size_t kLargeCountSample = 16;
constexpr std::uint8_t kUntouched = 0x99;

// `name` relative to the scratch folder.
void WriteText(std::string_view name, std::string_view text) {
    txisp::fuzz::WriteScratchFile(
        name, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

const fs::path& SettingsFolder() {
    static const fs::path folder = [] {
        const fs::path settings = txisp::fuzz::ScratchFolder() / "Settings";
        fs::create_directories(settings / "FWFiles");
        std::string tx5(256, '\0');
        tx5.replace(0, 9, "TX5K3317B");
        tx5 += "\x01\x02\x03\x04";
        WriteText("Settings/FWFiles/fw.TX5", tx5);
        WriteText("Settings/FWFiles/fw.hex", ":0400000001020304F2\n:00000001FF\n");
        return settings;
    }();
    return folder;
}

bool StaysInside(const fs::path& file, const fs::path& folder) {
    const fs::path normal = file.lexically_normal();
    const auto [end, unused] =
        std::mismatch(folder.begin(), folder.end(), normal.begin(), normal.end());
    (void)unused;
    return end == folder.end() && normal != folder;
}

bool All(std::span<const std::uint8_t> buffer) {
    return txisp::fuzz::AllBytesAre(buffer, kUntouched);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& settings = SettingsFolder();
    const fs::path ini = settings / "UISettings.ini";
    WriteText("Settings/UISettings.ini",
              std::string_view(reinterpret_cast<const char*>(data), size));

    const std::int32_t count = platform::ReadProfileInt(ini, "SpecialPID", "Count", 0);
    const std::size_t read = count <= 0 ? 0 : std::min<std::size_t>(count, kMaxSpecialPidEntries);
    if (read > kEntriesKept && size % kLargeCountSample != 0) return -1;

    const SpecialPidTable table = ReadSpecialPidTable(settings, ini);
    const SpecialPidList& list = table.Entries;
    TXISP_FUZZ_CHECK(list.size() <= read);
    TXISP_FUZZ_CHECK(table.WrongCodeSecurity.size() == read - list.size());
    const fs::path fw_files = settings / "FWFiles";
    for (const SpecialPidEntry& entry : list) {
        TXISP_FUZZ_CHECK(entry.CodeSecurity >= 0 && entry.CodeSecurity <= 2);
        TXISP_FUZZ_CHECK(entry.FirmwarePath.string().starts_with(fw_files.string() + "/"));
    }

    static auto image = std::make_unique<FirmwareImage>();
    for (std::size_t i = 0; i < std::min(list.size(), kEntriesLoaded); ++i) {
        const SpecialPidEntry& entry = list[i];
        if (!StaysInside(entry.FirmwarePath, fw_files)) continue;
        image->Tx5ImageBuffer.fill(kUntouched);
        image->Tx64ImageBuffer.fill(kUntouched);
        const SpecialFirmwareLoad load = LoadSpecialFirmware(entry, *image);
        TXISP_FUZZ_CHECK(load.ChipName == entry.ChipName);
        TXISP_FUZZ_CHECK(load.Loaded == (load.Failure == SpecialFirmwareFailure::None));
        const bool tx5 = platform::EqualsIgnoreAsciiCase(entry.FirmwareType, "TX5");
        const bool hex = platform::EqualsIgnoreAsciiCase(entry.FirmwareType, "HEX");
        if (!hex) TXISP_FUZZ_CHECK(All(image->Tx64ImageBuffer));
        if (!tx5) TXISP_FUZZ_CHECK(All(image->Tx5ImageBuffer));
        TXISP_FUZZ_CHECK(load.CodeSecurity.has_value() == hex);
    }
    return read > kEntriesKept ? -1 : 0;
}
