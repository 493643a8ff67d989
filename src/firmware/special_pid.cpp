/*
 * Reads the numbered SpecialPID sections of an INI settings file into a table of VID/PID entries
 * and loads the firmware an entry names. ReadSpecialPidTable reads Count, then one section per
 * index, setting aside entries with a bad CodeSecurity; LoadSpecialFirmware dispatches on FWType
 * to the TX5 reader or the HEX loader and reports a failure kind with its cause.
 */
#include "firmware/special_pid.h"

#include "firmware/chip_data.h"
#include "firmware/hex_image.h"
#include "firmware/tx5_file.h"
#include "platform/files.h"
#include "platform/ini_profile.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace txisp::firmware {

namespace {

constexpr std::string_view kListSection = "SpecialPID";

// Joined as text rather than as paths: a name with a leading separator then
// still lies below FWFiles instead of replacing the whole path. The settings
// come from Windows, where FWName and FWFiles match in any letter case; a
// file found neither way keeps the name as written, for the error.
std::filesystem::path FirmwarePathFor(const std::filesystem::path& settings_folder,
                                      std::string_view fw_name) {
    // With fw_name "app.hex" this gives settings_folder + "/FWFiles/app.hex".
    const std::string relative = "FWFiles/" + platform::ToNativeSeparators(fw_name);
    std::filesystem::path as_written = settings_folder.string() + "/" + relative;
    std::error_code ec;
    // The exact spelling is tried first; the case-insensitive search runs only when it is missing,
    // and an error from exists counts as missing.
    if (std::filesystem::exists(as_written, ec)) return as_written;
    return platform::FindFileIgnoringCase(settings_folder, relative).value_or(as_written);
}

SpecialPidEntry ReadEntry(const std::filesystem::path& settings_folder,
                          const std::filesystem::path& ini_path, std::size_t index) {
    // Index 0 reads section SpecialPID0, index 1 SpecialPID1, and so on; a missing key gives an
    // empty string, or CodeSecurity 0.
    const std::string section = std::string(kListSection) + std::to_string(index);
    auto text = [&](std::string_view key) {
        return platform::ReadProfileString(ini_path, section, key, "");
    };
    SpecialPidEntry entry;
    entry.Vid = text("VID");
    entry.Pid = text("PID");
    entry.ChipName = text("ChipName");
    entry.FirmwarePath = FirmwarePathFor(settings_folder, text("FWName"));
    entry.FirmwareType = text("FWType");
    entry.CodeSecurity = platform::ReadProfileInt(ini_path, section, "CodeSecurity", 0);
    return entry;
}

std::string ForVidPid(std::string_view before, const SpecialPidEntry& entry,
                      std::string_view after) {
    return std::string(before) + entry.Vid + ", PID " + entry.Pid + std::string(after);
}

}  // namespace

std::string WrongCodeSecurityMessage(const SpecialPidEntry& entry) {
    return ForVidPid("The code security setting of special VID ", entry, " is wrong.");
}

std::string MalformedHexMessage(const SpecialPidEntry& entry) {
    return ForVidPid("The format of hex file for special VID ", entry, " is wrong!");
}

SpecialPidTable ReadSpecialPidTable(const std::filesystem::path& settings_folder,
                                    const std::filesystem::path& ini_path) {
    SpecialPidTable table;
    const std::int32_t count = platform::ReadProfileInt(ini_path, kListSection, "Count", 0);
    // A missing or non-positive Count gives an empty table.
    if (count <= 0) return table;
    std::size_t entries = static_cast<std::size_t>(count);
    if (entries > kMaxSpecialPidEntries) {
        platform::Trace(platform::TraceLevel::Info, "special VID/PID Count " +
                                                        std::to_string(count) + " read as " +
                                                        std::to_string(kMaxSpecialPidEntries));
        entries = kMaxSpecialPidEntries;
    }
    for (std::size_t i = 0; i < entries; ++i) {
        SpecialPidEntry entry = ReadEntry(settings_folder, ini_path, i);
        // The unsigned cast lets one comparison reject negatives too: -1 becomes 4294967295, above
        // 2, so only 0, 1 and 2 pass.
        if (static_cast<std::uint32_t>(entry.CodeSecurity) > 2) {
            // A rejected entry still uses up its index and is kept for WrongCodeSecurityMessage.
            table.WrongCodeSecurity.push_back(std::move(entry));
            continue;
        }
        table.Entries.push_back(std::move(entry));
    }
    return table;
}

SpecialFirmwareLoad LoadSpecialFirmware(const SpecialPidEntry& entry, FirmwareImage& image) {
    SpecialFirmwareLoad load;
    load.ChipName = entry.ChipName;
    // FWType is matched without regard to ASCII case, so "tx5" and "Hex" are accepted.
    if (platform::EqualsIgnoreAsciiCase(entry.FirmwareType, "TX5")) {
        Result<Tx5ImageRead> read = ReadTx5Image(entry.FirmwarePath, image);
        if (!read) {
            platform::Trace(platform::TraceLevel::Info, "special firmware: " + read.error());
            load.Failure = SpecialFirmwareFailure::Tx5Unreadable;
            load.Cause = read.error();
            return load;
        }
        load.Loaded = true;
        load.FileSha256 = read->FileSha256;
        return load;
    }
    if (platform::EqualsIgnoreAsciiCase(entry.FirmwareType, "HEX")) {
        // CodeSecurity is copied only for HEX firmware; a TX5 load leaves the result's initial
        // value.
        load.CodeSecurity = entry.CodeSecurity;
        // The family comes from the chip name alone and decides the buffer's fill value.
        const ChipFamily family = FindChipFamily(entry.ChipName, 0);
        Result<HexLoadReport> hex = LoadHexImage(entry.FirmwarePath, family, image);
        // A readable file without any data byte counts as malformed too, with a cause naming the
        // file.
        if (!hex || !hex->Loaded()) {
            load.Failure = SpecialFirmwareFailure::HexMalformed;
            load.Cause = hex ? entry.FirmwarePath.string() + ": no data" : hex.error();
            return load;
        }
        load.Loaded = true;
        load.FileSha256 = hex->FileSha256;
        return load;
    }
    // Any other type, an empty one included, reports success without reading a file or setting a
    // hash.
    load.Loaded = true;
    return load;
}

}  // namespace txisp::firmware
