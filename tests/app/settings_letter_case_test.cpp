// Settings archives are made on Windows, where letter case tells no two names
// apart: an archive that spells the settings folder, UISettings.ini, the
// image folder, the skin pictures or a special entry's firmware in another
// case than the window asks for still gives the tool its texts, version,
// skin and special entries.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include "station_harness.h"

namespace txisp::app::testing {
namespace {

using ::testing::IsEmpty;

constexpr std::uint16_t kSpecialVid = 0x1234;
constexpr std::uint16_t kSpecialPid = 0x5678;

struct ArchiveSpelling {
    const char* Name;
    // Folder and file names as the archive stores them.
    const char* Settings;
    const char* UiSettings;
    const char* Image;
    const char* FirmwareFolder;
    const char* FirmwareFile;  // may hold a subfolder, with '\'
    // The special entry's FWName, as UISettings.ini gives it.
    const char* FwName;
};

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

std::string Ini(const ArchiveSpelling& c) {
    return "[UISettings]\r\nISPTitle=Letter case\r\nStartButtonString=Update\r\n"
           "[FWVer]\r\nVersion=0x0123\r\n"
           "[SpecialPID]\r\nCount=1\r\n"
           "[SpecialPID0]\r\nVID=0x1234\r\nPID=0x5678\r\nChipName=TX5K3307\r\n"
           "FWName=" +
           std::string(c.FwName) + "\r\nFWType=TX5\r\n";
}

std::vector<std::uint8_t> Archive(const fs::path& scratch, const ArchiveSpelling& c) {
    const std::string settings = std::string(c.Settings) + "\\";
    const std::vector<std::uint8_t> ini = txisp::testing::Utf16LeWithBom(Ini(c));
    const std::vector<std::uint8_t> firmware =
        txisp::testing::ReadBytes(Example("firmware/TX5K3307.TX5"));
    std::vector<txisp::testing::ZipEntrySpec> entries = {
        {settings + c.UiSettings, std::string(ini.begin(), ini.end())},
        {settings + c.FirmwareFolder + "\\" + c.FirmwareFile,
         std::string(firmware.begin(), firmware.end())},
    };
    // Every other picture in capitals, the rest as the window names them.
    for (std::size_t i = 0; i < kSkinImageCount; ++i) {
        const std::string_view name = kSkinImageFiles[i];
        entries.push_back(
            {settings + c.Image + "\\" + (i % 2 == 0 ? Upper(name) : std::string(name)), "BM"});
    }
    const fs::path zip = scratch / "settings.zip";
    txisp::testing::WriteZip(zip, entries);
    return txisp::testing::ReadBytes(zip);
}

sim::SimDeviceConfig SpecialDevice() {
    sim::SimDeviceConfig device = ExampleDevice("TX5K3307");
    device.Vid = kSpecialVid;
    device.Pid = kSpecialPid;
    return device;
}

TEST_F(StationTest, SettingsAreFoundWhateverTheArchivesLetterCase) {
    const ArchiveSpelling kCases[] = {
        {"as the window asks", "Settings", "UISettings.ini", "Image", "FWFiles", "fw.TX5",
         "fw.TX5"},
        {"settings folder in small letters", "settings", "UISettings.ini", "Image", "FWFiles",
         "fw.TX5", "fw.TX5"},
        {"folder and file in capitals", "SETTINGS", "UISETTINGS.INI", "Image", "FWFiles", "fw.TX5",
         "fw.TX5"},
        {"image folder in capitals", "Settings", "UISettings.ini", "IMAGE", "FWFiles", "fw.TX5",
         "fw.TX5"},
        {"firmware named in another case", "Settings", "UISettings.ini", "Image", "fwfiles",
         "FW.tx5", "fw.TX5"},
        {"firmware in a subfolder, all mixed", "sEtTiNgS", "uisettings.ini", "image", "FWFILES",
         "Line\\Fw.Tx5", "LINE\\fw.TX5"},
    };
    for (const ArchiveSpelling& c : kCases) {
        SCOPED_TRACE(c.Name);
        Restart();
        Plug(SpecialDevice());
        Open(EmbeddedBundle("TX5K3317", true, Archive(dir_.path(), c)));

        EXPECT_EQ(view_.Title(), "Letter case");
        EXPECT_EQ(view_.Text(ControlId::Start), "Update");
        EXPECT_EQ(State().ToolFwVersion, 0x0123);
        ASSERT_TRUE(view_.Skin().has_value());
        for (std::size_t i = 0; i < kSkinImageCount; ++i)
            EXPECT_TRUE((*view_.Skin())[i].has_value()) << kSkinImageFiles[i];

        ASSERT_EQ(State().SpecialPidList.size(), 1u);
        const DeviceSearch search = Dialog().DetectDevice();
        EXPECT_EQ(search.Result, SearchResult::Found);
        EXPECT_EQ(State().Config.ChipName, "TX5K3307");
        EXPECT_THAT(Prompts(), IsEmpty());
    }
}

// A special entry whose firmware is missing in every spelling still says so,
// naming the file as the settings wrote it.
TEST_F(StationTest, AMissingSpecialFirmwareIsStillRefused) {
    const ArchiveSpelling spelling = {"missing", "settings",  "uisettings.ini", "image",
                                      "FWFiles", "other.TX5", "fw.TX5"};
    Plug(SpecialDevice());
    Open(EmbeddedBundle("TX5K3317", true, Archive(dir_.path(), spelling)));

    ASSERT_EQ(State().SpecialPidList.size(), 1u);
    EXPECT_EQ(State().SpecialPidList[0].FirmwarePath.filename(), "fw.TX5");
    EXPECT_EQ(Dialog().DetectDevice().Result, SearchResult::SpecialFirmwareRefused);
}

}  // namespace
}  // namespace txisp::app::testing
