// What the operator or the product's settings chose reaches the device a run
// programs: the password in the password request, the VID and PID the device
// is found under, and the code-security level a TX64 chip is left at. Each
// case puts a device under the default identity beside the one meant, so a
// run that fell back on the defaults would program the wrong one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "station_harness.h"

namespace txisp::app::testing {
namespace {

using SecurityBytes = std::array<std::uint8_t, 4>;

// The reports sent to the device at bus index `device`, without the
// report-ID byte.
std::vector<std::vector<std::uint8_t>> SentTo(const sim::SimBus& bus, int device) {
    std::vector<std::vector<std::uint8_t>> sent;
    for (const sim::Transfer& t : bus.Transcript()) {
        if (t.Direction == sim::TransferDirection::Set && t.Device == device && t.Ok)
            sent.emplace_back(t.Report.begin() + 1, t.Report.end());
    }
    return sent;
}

// The first request with `code` sent to `device`; empty when none was.
std::vector<std::uint8_t> RequestTo(const sim::SimBus& bus, int device, std::uint8_t code) {
    for (const std::vector<std::uint8_t>& report : SentTo(bus, device)) {
        if (report[0] == code && report[1] == 0xAA && report[2] == 0x55)
            return {report.begin(), report.begin() + 8};
    }
    return {};
}

TEST_F(StationTest, PasswordIdsAndLevelTypedReachTheDevice) {
    const struct {
        const char* name;
        const char* chip;
        const char* firmware;
        const char* password;  // typed; nullptr: the box left alone
        std::array<std::uint8_t, 4> device_password;
        const char* vid;
        const char* pid;
        std::int32_t level;
        std::vector<std::uint8_t> password_request;  // empty: not looked at
        std::optional<SecurityBytes> security;       // what a TX64 chip is left at
    } kCases[] = {
        {"TX5 chip with its own password",
         "TX5K3317",
         "firmware/TX5K3317.TX5",
         "12345678",
         {0x12, 0x34, 0x56, 0x78},
         "1234",
         "5678",
         0,
         {0x02, 0xAA, 0x55, 0x00, 0x12, 0x34, 0x56, 0x78},
         std::nullopt},
        {"TX64 chip at level 1",
         "TX64K36x",
         "firmware/TX64K36x.hex",
         nullptr,
         {0x40, 0x17, 0x29, 0x58},
         "abcd",
         "0102",
         1,
         {},
         SecurityBytes{0xFF, 0xFF, 0x5A, 0x5A}},
        {"TX64 chip at level 2",
         "TX64K38x",
         "firmware/TX64K38x.hex",
         nullptr,
         {0x40, 0x17, 0x29, 0x58},
         "2468",
         "1357",
         2,
         {},
         SecurityBytes{0xFF, 0xFF, 0xA5, 0xA5}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Restart();
        const std::uint16_t vid = static_cast<std::uint16_t>(std::stoul(c.vid, nullptr, 16));
        const std::uint16_t pid = static_cast<std::uint16_t>(std::stoul(c.pid, nullptr, 16));
        const int decoy = Plug(ExampleDevice(c.chip));
        sim::SimDeviceConfig meant = ExampleDevice(c.chip);
        meant.Vid = vid;
        meant.Pid = pid;
        meant.Password = c.device_password;
        const int device = Plug(meant);
        Open();
        LoadFile(c.chip, Example(c.firmware));
        if (c.password) view_.Type(ControlId::PasswordBox, c.password);
        view_.Type(ControlId::VidBox, c.vid);
        view_.Type(ControlId::PidBox, c.pid);
        ASSERT_EQ(Dialog().OnCodeSecurityRadio(c.level), ControlCommand::Applied);
        bus_.ClearTranscript();

        StartAndFinish();

        EXPECT_EQ(view_.Log().back(), "Program successfully");
        EXPECT_THAT(SentTo(bus_, decoy), ::testing::IsEmpty());
        EXPECT_EQ(State().DeviceVid, vid);
        EXPECT_EQ(State().DevicePid, pid);
        if (!c.password_request.empty()) {
            EXPECT_EQ(RequestTo(bus_, device, 0x02), c.password_request);
        }
        const sim::SimDevice programmed = bus_.Device(device);
        EXPECT_EQ(programmed.Mode(), sim::DeviceMode::Application);
        EXPECT_EQ(programmed.Memory().AppVersion(), 0x0101);
        if (c.security) {
            EXPECT_EQ(programmed.SecurityBytes(), *c.security);
        }
    }
}

// A tool prepared with a special VID/PID entry programs the device found
// under it with the entry's chip and firmware, and a HEX entry's level, not
// with the tool's own TX5K3317 image.
TEST_F(StationTest, SpecialEntryDecidesChipFirmwareAndLevelOfTheRun) {
    const struct {
        const char* name;
        const char* chip;
        const char* firmware;  // the sample file the entry names
        const char* type;
        std::int32_t level;
        std::optional<SecurityBytes> security;
    } kCases[] = {
        {"HEX entry at level 2", "TX64K36x", "TX64K36x.hex", "HEX", 2,
         SecurityBytes{0xFF, 0xFF, 0xA5, 0xA5}},
        {"HEX entry at level 1", "TX64K33x", "TX64K33x.hex", "hex", 1,
         SecurityBytes{0xFF, 0xFF, 0x5A, 0x5A}},
        // A TX5 chip has no level; the entry's file and chip still decide.
        {"TX5 entry", "TX5K3307", "TX5K3307.TX5", "TX5", 0, std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Restart();
        const int decoy = Plug(SampleProductDevice());
        sim::SimDeviceConfig meant = ExampleDevice(c.chip);
        meant.Vid = 0x2345;
        meant.Pid = 0x6789;
        const int device = Plug(meant);
        const std::vector<std::uint8_t> file =
            txisp::testing::ReadBytes(Example("firmware/" + std::string(c.firmware)));
        const std::string ini =
            "[SpecialPID]\r\nCount=1\r\n[SpecialPID0]\r\nVID=0x2345\r\n"
            "PID=0x6789\r\nChipName=" +
            std::string(c.chip) + "\r\nFWName=" + c.firmware + "\r\nFWType=" + c.type +
            "\r\nCodeSecurity=" + std::to_string(c.level) + "\r\n";
        Open(EmbeddedBundle("TX5K3317", true,
                            SettingsZip(dir_.path(), ini,
                                        {{"Settings\\FWFiles\\" + std::string(c.firmware),
                                          std::string(file.begin(), file.end())}})));
        ASSERT_THAT(Prompts(), ::testing::IsEmpty());
        bus_.ClearTranscript();

        StartAndFinish();

        ASSERT_TRUE(Dialog().LastRunReport());
        EXPECT_EQ(Dialog().LastRunReport()->Result, engine::kRunSucceeded);
        EXPECT_EQ(State().Config.ChipName, c.chip);
        EXPECT_THAT(SentTo(bus_, decoy), ::testing::IsEmpty());
        const sim::SimDevice programmed = bus_.Device(device);
        EXPECT_EQ(programmed.Mode(), sim::DeviceMode::Application);
        // The sample firmware's version: the entry's file went in, and it
        // verified on the entry's chip.
        EXPECT_EQ(programmed.Memory().AppVersion(), 0x0101);
        if (c.security) {
            EXPECT_EQ(programmed.SecurityBytes(), *c.security);
        }
    }
}

}  // namespace
}  // namespace txisp::app::testing
