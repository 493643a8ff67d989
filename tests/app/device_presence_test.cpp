// Device presence: the order in which identities are searched, the Start
// caption's colour and the upgrade warning it leads to, unplugging, and
// device changes that come while a run is going.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include "station_harness.h"

namespace txisp::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The boot loader's PID for this family; the detection and refusal cases below expect it whenever
// the boot-loader identity is the one searched.
constexpr std::uint16_t kBootPid3317 = 0x7300;  // the TX5K3317 family's boot loader

// Starts from the harness's example device for `chip` and changes only its USB identity, so a
// special entry's VID/PID can be matched while everything else stays the same.
sim::SimDeviceConfig Device(std::string_view chip, std::uint16_t vid, std::uint16_t pid) {
    sim::SimDeviceConfig device = ExampleDevice(chip);
    device.Vid = vid;
    device.Pid = pid;
    return device;
}

// The same example device, but it is plugged already in its boot loader, so it answers only under
// the boot-loader identity and not the application one.
sim::SimDeviceConfig InBootLoader(std::string_view chip) {
    sim::SimDeviceConfig device = ExampleDevice(chip);
    device.StartInBootLoader = true;
    return device;
}

// Builds a [SpecialPID] section whose Count equals the number of entries, then one [SpecialPID<n>]
// section per entry, numbered from 0. Each entry's text is appended as it is, so it must end with
// its own CRLF. For example, two entries give Count=2 and the sections SpecialPID0 and
// SpecialPID1.
std::string SpecialEntries(std::initializer_list<std::string_view> entries) {
    std::string ini = "[SpecialPID]\r\nCount=" + std::to_string(entries.size()) + "\r\n";
    int index = 0;
    for (const std::string_view entry : entries) {
        ini += "[SpecialPID" + std::to_string(index++) + "]\r\n" + std::string(entry);
    }
    return ini;
}

const std::string kFirstEntry =
    "VID=0x1111\r\nPID=0x2222\r\nChipName=TX5K3317\r\nFWName=none.bin\r\nFWType=BIN\r\n";
// PID is written in decimal here: 22136 is 0x5678, and a device plugged as 0x5678 is expected to
// be found under this entry. The entry also names fw.TX5, which the tests pack into the settings
// zip.
const std::string kSecondEntry =
    "VID=0x1234\r\nPID=22136\r\nChipName=TX5K3307\r\nFWName=fw.TX5\r\nFWType=tx5\r\n";
// The chip name is one the chip table does not know, and there is no FWName. The cases below show
// that such a chip is searched with 64-byte reports only.
const std::string kUnknownChipEntry =
    "VID=0x1234\r\nPID=0x5678\r\nChipName=TX5K3317x\r\nFWType=BIN\r\n";

// One detection case: the devices on the bus, the settings, and the identity and chip name
// expected afterwards. Vid and Pid are checked only when Found is true.
struct Detection {
    const char* Name;
    // The product's UISettings.ini; nullopt: the tool carries no settings,
    // so the boot-loader identity is tried.
    std::optional<std::string> Settings;
    std::vector<sim::SimDeviceConfig> Devices;
    bool Found;
    std::uint16_t Vid = 0;
    std::uint16_t Pid = 0;
    // The bundle's own chip. It remains the chip name whenever no special entry with another chip
    // is found.
    std::string ChipName = "TX5K3317";
};

TEST_F(StationTest, DetectionTriesTheIdentitiesInOrder) {
    // Taken together, the first five cases show that a missing CheckBootLoaderID key counts as 0
    // once settings exist, while having no settings at all lets the boot loader be tried. The last
    // two cases show that an entry's chip name is adopted only when its device is found.
    const Detection kCases[] = {
        {"the boxes' identity", std::nullopt, {ExampleDevice("TX5K3317")}, true, 0x5E3A, 0x3442},
        {"the boot loader's when the boxes find nothing",
         std::nullopt,
         {InBootLoader("TX5K3317")},
         true,
         0x5E3A,
         kBootPid3317},
        {"the boxes before the boot loader",
         std::nullopt,
         {InBootLoader("TX5K3317"), ExampleDevice("TX5K3317")},
         true,
         0x5E3A,
         0x3442},
        {"no boot loader with CheckBootLoaderID=0",
         "[UISettings]\r\nCheckBootLoaderID=0\r\n",
         {InBootLoader("TX5K3317")},
         false},
        {"no boot loader when the key is absent",
         "[UISettings]\r\nISPTitle=T\r\n",
         {InBootLoader("TX5K3317")},
         false},
        {"the second special entry when the first finds nothing",
         SpecialEntries({kFirstEntry, kSecondEntry}),
         {Device("TX5K3307", 0x1234, 0x5678)},
         true,
         0x1234,
         0x5678,
         "TX5K3307"},
        {"the first special entry when both would",
         SpecialEntries({kFirstEntry, kSecondEntry}),
         {Device("TX5K3307", 0x1234, 0x5678), Device("TX5K3317", 0x1111, 0x2222)},
         true,
         0x1111,
         0x2222},
        {"special entries instead of the boxes",
         SpecialEntries({kSecondEntry}),
         {ExampleDevice("TX5K3317")},
         false},
        // A chip the table does not know is searched with 64-byte reports.
        {"unknown chip: no 8-byte device",
         SpecialEntries({kUnknownChipEntry}),
         {Device("TX5K3317", 0x1234, 0x5678)},
         false},
        {"unknown chip: a 64-byte device",
         SpecialEntries({kUnknownChipEntry}),
         {Device("TX64K36x", 0x1234, 0x5678)},
         true,
         0x1234,
         0x5678,
         "TX5K3317x"},
    };
    const std::vector<std::uint8_t> special_firmware =
        txisp::testing::ReadBytes(Example("firmware/TX5K3307.TX5"));
    for (const Detection& c : kCases) {
        SCOPED_TRACE(c.Name);
        Restart();
        for (const sim::SimDeviceConfig& device : c.Devices)
            Plug(device);
        std::optional<std::vector<std::uint8_t>> zip;
        // Only cases with settings get a zip. It carries fw.TX5 because kSecondEntry's FWName
        // points at it.
        if (c.Settings) {
            zip = SettingsZip(dir_.path(), *c.Settings,
                              {{"Settings\\FWFiles\\fw.TX5",
                                std::string(special_firmware.begin(), special_firmware.end())}});
        }
        Open(EmbeddedBundle("TX5K3317", true, zip));

        // Vid and Pid are compared only when a device was found. ChipName and the empty prompt
        // list are checked in every case, including the cases where nothing is found.
        EXPECT_EQ(Dialog().DetectDevice().Result == SearchResult::Found, c.Found);
        if (c.Found) {
            EXPECT_EQ(State().DeviceVid, c.Vid);
            EXPECT_EQ(State().DevicePid, c.Pid);
        }
        EXPECT_EQ(State().Config.ChipName, c.ChipName);
        EXPECT_THAT(Prompts(), IsEmpty());
    }
}

// One interface under `vid`:`pid` that the user may not open.
sim::SimDeviceConfig Refused(std::uint16_t vid, std::uint16_t pid) {
    // The single interface replaces the device's default interfaces, so every node of this device
    // fails to open with a permission error.
    sim::SimDeviceConfig device = Device("TX5K3317", vid, pid);
    sim::SimInterface refused;
    refused.OpenError = "permission denied";
    device.Interfaces = {refused};
    return device;
}

// The trace and the command line name every node the user may not open,
// once, whichever identity or special entry it was met under.
TEST_F(StationTest, RefusedNodesAreNamedOnceOverEveryIdentitySearched) {
    const struct {
        const char* name;
        std::optional<std::string> settings;
        std::vector<sim::SimDeviceConfig> devices;
    } kCases[] = {
        {"the boxes' and the boot loader's identity",
         std::nullopt,
         {Refused(0x5E3A, 0x3442), Refused(0x5E3A, kBootPid3317)}},
        // The unknown chip's entry has no boot-loader identity.
        {"every special entry, one of them twice",
         "[UISettings]\r\nCheckBootLoaderID=1\r\n" +
             SpecialEntries({kFirstEntry, kUnknownChipEntry, kFirstEntry}),
         {Refused(0x1111, 0x2222), Refused(0x5E3A, kBootPid3317), Refused(0x1234, 0x5678)}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Restart();
        std::vector<std::string> refused;
        for (const sim::SimDeviceConfig& device : c.devices) {
            // Plug returns the bus index of the device it adds. Its node paths are collected in
            // plug order, which these cases arrange to be the search order. In the second case the
            // search tries 0x1111:0x2222, then that entry's boot loader 0x5E3A:0x7300, then
            // 0x1234:0x5678, then the repeated first entry, which adds no second name.
            for (const std::string& path : bus_.PathsOf(Plug(device)))
                refused.push_back(path);
        }
        std::optional<std::vector<std::uint8_t>> zip;
        // No firmware file is packed here, since every node is refused and nothing is found.
        if (c.settings) zip = SettingsZip(dir_.path(), *c.settings);
        Open(EmbeddedBundle("TX5K3317", true, zip));

        const DeviceSearch search = Dialog().DetectDevice();

        EXPECT_EQ(search.Result, SearchResult::NotAllowed);
        // The comparison is exact, so a node named twice or out of search order fails this test.
        EXPECT_EQ(search.DeniedNodes, refused);
    }
}

TEST_F(StationTest, SpecialEntryFirmwareIsLoadedWhenItsDeviceIsFound) {
    const std::vector<std::uint8_t> file =
        txisp::testing::ReadBytes(Example("firmware/TX5K3307.TX5"));
    Plug(Device("TX5K3307", 0x1234, 0x5678));
    Open(EmbeddedBundle(
        "TX5K3317", true,
        SettingsZip(dir_.path(), SpecialEntries({kFirstEntry, kSecondEntry}),
                    {{"Settings\\FWFiles\\fw.TX5", std::string(file.begin(), file.end())}})));

    const std::vector<std::uint8_t> image = SampleTx5Image("TX5K3307");
    ASSERT_LE(image.size(), Dialog().Image().Tx5ImageBuffer.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), Dialog().Image().Tx5ImageBuffer.begin()));
    // The device information shows the identity it was found under.
    EXPECT_EQ(view_.Text(ControlId::DeviceVidBox), "0x1234");
    EXPECT_EQ(view_.Text(ControlId::DevicePidBox), "0x5678");
}

// The Start caption is green while the device's firmware is not newer than
// the tool's [FWVer] Version (0x0101 in the sample settings), red when it is;
// a red caption puts the upgrade warning before every Start, and an operator
// who cancels it starts nothing. Without the warning every Start runs.
TEST_F(StationTest, NewerDeviceFirmwareTurnsTheCaptionRedAndWarnsBeforeEveryStart) {
    // The cases show the revision text in hex without padding to four digits: 0x0101 reads 0x101
    // and 0x0005 reads 0x05. Only a version above 0x0101 turns the caption red.
    const struct {
        const char* name;
        bool embedded;
        std::uint16_t device_version;
        bool query_fails;
        const char* rev_text;
        Rgb colour;
        bool warns;
    } kCases[] = {
        {"same version", true, 0x0101, false, "0x101", kDeviceNotNewerColour, false},
        {"older device", true, 0x0005, false, "0x05", kDeviceNotNewerColour, false},
        {"newer device", true, 0x0102, false, "0x102", kDeviceNewerColour, true},
        // No version to compare: nothing to warn about. File mode reads none;
        // a failed query clears the boxes.
        {"file mode", false, 0x0102, false, "", kDeviceNotNewerColour, false},
        {"query fails", true, 0x0102, true, "", kDeviceNotNewerColour, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Restart();
        sim::SimDeviceConfig device = SampleProductDevice();
        device.AppVersion = c.device_version;
        // The receive fault makes the version query fail, which leaves the revision box empty and
        // keeps the caption green.
        if (c.query_fails) device.Faults.FailReceive = 1;
        Plug(device);
        // A plain ResourceBundle carries no embedded firmware, which puts the tool in file mode;
        // no version is read from the device in that mode.
        Open(c.embedded ? SampleProductBundle() : platform::ResourceBundle());

        EXPECT_EQ(view_.Text(ControlId::DeviceRevBox), c.rev_text);
        // Checked before back() is used, because back() on an empty list would be undefined.
        ASSERT_FALSE(view_.Colours().empty());
        EXPECT_EQ(view_.Colours().back(), c.colour);
        // DeviceNotNewer is expected to mirror the caption colour exactly.
        EXPECT_EQ(State().DeviceNotNewer, c.colour == kDeviceNotNewerColour);

        // File mode needs a loaded firmware file before Start can run.
        if (!c.embedded) LoadFile("TX5K3317", Example("firmware/TX5K3317.TX5"));
        // The device's own password: nothing but the warning can stop a Start.
        view_.Type(ControlId::PasswordBox, "40172958");
        // Calls are cleared here so the counts at the end cover only the two Starts.
        view_.ClearCalls();
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            // Each Start's upgrade warning is answered with cancel. A warned Start therefore never
            // sets Busy, and the loop skips FinishRun for it.
            view_.AnswerUpgrade(false);
            Start();
            if (c.warns) {
                EXPECT_FALSE(State().Busy);
                continue;
            }
            ASSERT_TRUE(State().Busy) << "no run started";
            FinishRun();
        }
        // With a red caption both Starts warn and neither programs; otherwise neither Start warns
        // and both program.
        EXPECT_EQ(view_.CountCalls("upgrade warning"), c.warns ? 2 : 0);
        EXPECT_EQ(view_.CountCalls("device 1 programmed"), c.warns ? 0 : 2);
    }
}

TEST_F(StationTest, UnpluggingClearsOnlyTheRevisionWhileNoDeviceIsLeft) {
    const struct {
        const char* name;
        int devices;
        const char* rev_after;
    } kCases[] = {
        {"the only device", 1, ""},
        {"one of two", 2, "0x102"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Restart();
        sim::SimDeviceConfig device = SampleProductDevice();
        device.AppVersion = 0x0102;
        int first = -1;
        // Subtracting i from the index Plug returns leaves first at the first plugged device's
        // index, given that indices run on one by one. With two devices, for example, Plug returns
        // 1 on the second pass and first becomes 0.
        for (int i = 0; i < c.devices; ++i)
            first = Plug(device) - i;
        Open(SampleProductBundle());
        ASSERT_EQ(view_.Text(ControlId::DeviceRevBox), "0x102");
        // The colour count is taken before the unplug so the test can tell whether the caption was
        // painted again.
        const std::size_t colours = view_.Colours().size();

        bus_.Unplug(first);
        DeviceChange(DeviceChangeEvent::RemoveComplete);

        EXPECT_EQ(view_.Text(ControlId::DeviceRevBox), c.rev_after);
        EXPECT_EQ(view_.Text(ControlId::DeviceVidBox), "0x5E3A");
        EXPECT_EQ(view_.Text(ControlId::DevicePidBox), "0x3442");
        // The flag still reflects the 0x0102 device found before the unplug, whichever case this
        // is.
        EXPECT_FALSE(State().DeviceNotNewer) << "kept from the device last found";
        // The caption is painted once more only when a device is left for the search to find. In
        // both cases the last colour stays red.
        EXPECT_EQ(view_.Colours().size(), colours + (c.devices > 1 ? 1 : 0));
        EXPECT_EQ(view_.Colours().back(), kDeviceNewerColour);
    }
}

TEST_F(StationTest, OtherDeviceEventsSearchNothing) {
    Open(SampleProductBundle());
    Plug(SampleProductDevice());
    // Both logs are cleared so the check below sees only what the Other event causes.
    view_.ClearCalls();
    bus_.ClearTranscript();

    // An event of kind Other must cause neither a view call nor any bus traffic.
    DeviceChange(DeviceChangeEvent::Other);

    EXPECT_THAT(view_.Calls(), IsEmpty());
    EXPECT_THAT(bus_.Transcript(), IsEmpty());
}

TEST_F(StationTest, PluggingInIsSeenThroughTheNotifications) {
    Open(SampleProductBundle());
    // The notification descriptor must be valid for the poll below.
    ASSERT_GE(Dialog().DeviceNotificationFd(), 0);
    EXPECT_EQ(view_.Text(ControlId::DeviceRevBox), "");

    Plug(SampleProductDevice());
    pollfd ready{Dialog().DeviceNotificationFd(), POLLIN, 0};
    // A timeout of 0 makes poll report readiness only if Plug has already signalled the
    // descriptor.
    ASSERT_EQ(::poll(&ready, 1, 0), 1);
    // Handling the notifications runs the search that fills the boxes; 0x100 is the sample
    // device's version.
    DeviceNotifications();

    EXPECT_EQ(view_.Text(ControlId::DeviceRevBox), "0x100");
    EXPECT_EQ(view_.Colours().back(), kDeviceNotNewerColour);
}

// The device re-enumerates while it is programmed. The window searches
// nothing then (the worker has the device table and the device) and once
// when the run has ended, so the boxes show the programmed firmware.
TEST_F(StationTest, DeviceChangesDuringARunAreHandledOnceAfterIt) {
    // The device is plugged before Open, so the first search at Open finds it and the run can
    // start.
    Plug(SampleProductDevice());
    Open(SampleProductBundle());
    ASSERT_EQ(view_.Text(ControlId::DeviceRevBox), "0x100");
    Start();
    ASSERT_TRUE(State().Busy);
    view_.ClearCalls();

    // Both changes, and the two button presses after them, come while Busy is set and must produce
    // no view calls or prompts.
    DeviceChange(DeviceChangeEvent::RemoveComplete);
    DeviceChange(DeviceChangeEvent::Arrival);
    TestButton();
    DeviceInfoButton();
    EXPECT_THAT(view_.Calls(), IsEmpty());
    EXPECT_THAT(Prompts(), IsEmpty());

    FinishRun();
    const std::vector<std::string>& calls = view_.Calls();
    // 0x101 is the version the device reports after programming, compared with 0x100 before, so
    // finding it shows that the search ran again.
    const auto result = std::find(calls.begin(), calls.end(), "log Program successfully");
    const auto rev = std::find(calls.begin(), calls.end(), "text 1049 0x101");
    EXPECT_NE(result, calls.end());
    EXPECT_NE(rev, calls.end());
    EXPECT_LT(result, rev) << "the search follows the run";
    // Only one revision write is allowed, because the two changes during the run lead to a single
    // search.
    EXPECT_EQ(view_.CountCalls("text 1049"), 1) << "one search for both changes";
    EXPECT_EQ(view_.Colours().back(), kDeviceNotNewerColour);
}

TEST_F(StationTest, TestButtonReportsAMissingDevice) {
    Open();
    TestButton();
    Plug(ExampleDevice("TX5K3317"));
    TestButton();

    // Only the first press prompts; once a device is plugged, the second press raises no error.
    EXPECT_THAT(Prompts(), ElementsAre(Message("Error", "Can't Find USB HID Device!!")));
}

}  // namespace
}  // namespace txisp::app::testing
