// The Start command: the checks that stop it, in their order and with their
// messages; the device mask the device list gives; Enter while a run is
// going; the command's own waits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "station_harness.h"

namespace txisp::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr std::string_view kTitle = "TX5 ISP Update Tool";

// Each value is one way Start is stopped before any device is written.
enum class Situation {
    PasswordEmpty,
    PasswordShort,
    PasswordLetter,
    NoDevice,
    DeviceListCancelled,
    Tx5FileGone,
    NoTx5FileChosen,
};

struct StartFailure {
    const char* Name;
    // Seen holds the message boxes in the order shown; MaskAfter is the ControlMask expected once
    // Start has given up.
    Situation What;
    std::vector<Prompt> Seen;
    std::uint8_t MaskAfter;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const StartFailure& failure, std::ostream* out) {
    *out << failure.Name;
}

class StartFailureTest : public StationTest, public ::testing::WithParamInterface<StartFailure> {
protected:
    void Prepare(Situation what) {
        switch (what) {
            case Situation::PasswordEmpty:
            case Situation::PasswordShort:
            case Situation::PasswordLetter:
                Plug(SampleProductDevice());
                Open(SampleProductBundle());
                // Empty, seven digits, and eight characters with one letter: one input for each
                // password check.
                view_.Type(ControlId::PasswordBox, what == Situation::PasswordEmpty   ? ""
                                                   : what == Situation::PasswordShort ? "4017295"
                                                                                      : "4017295a");
                return;
            case Situation::NoDevice:
                Open(SampleProductBundle());
                return;
            case Situation::DeviceListCancelled:
                Plug(SampleProductDevice());
                // Two devices make Start show the device list, which the queued nullopt answer
                // then cancels.
                Plug(SampleProductDevice());
                Open(SampleProductBundle());
                view_.AnswerDevices(std::nullopt);
                return;
            case Situation::Tx5FileGone: {
                Plug(ExampleDevice("TX5K3317"));
                Open();
                const fs::path file = CopyFirmware("TX5K3317.TX5");
                LoadFile("TX5K3317", file);
                // 0xFA is the mask with a file loaded; the failed load clears bit 0x08, leaving
                // the 0xF2 the table expects.
                ASSERT_EQ(State().ControlMask, 0xFA);
                // Removed after loading, so only Start's own check can notice the file is gone.
                fs::remove(file);
                return;
            }
            case Situation::NoTx5FileChosen:
                Plug(ExampleDevice("TX5K3317"));
                // Opened without a bundle, so no firmware comes from resources and none is chosen.
                Open();
                return;
        }
    }
};

TEST_P(StartFailureTest, StopsWithItsMessagesAndLeavesTheDialogAsItWas) {
    const StartFailure& failure = GetParam();
    Prepare(failure.What);
    // Baselines taken after Prepare, so only what Start itself does is compared.
    const std::vector<std::string> log_before = view_.Log();
    prompts_.Clear();
    bus_.ClearTranscript();

    Start();

    EXPECT_THAT(Prompts(), ElementsAreArray(failure.Seen));
    EXPECT_FALSE(State().Busy);
    EXPECT_EQ(State().ControlMask, failure.MaskAfter);
    EXPECT_EQ(view_.Log(), log_before);
    // Get transfers are allowed, since checks may read devices; only a Set would mean a run had
    // begun.
    for (const sim::Transfer& transfer : bus_.Transcript()) {
        EXPECT_NE(transfer.Direction, sim::TransferDirection::Set)
            << "nothing is written to a device before the run";
    }
    // No run report means no run began, not even one that failed at once.
    EXPECT_FALSE(Dialog().LastRunReport().has_value());
}

// Every password refusal is followed by this second box.
const Prompt kWrongFormat = Message("Error", "Wrong Password Format!!");
const Prompt kLoadFailed = Message("Error", "Load TX5 File Failed!!");

INSTANTIATE_TEST_SUITE_P(
    Checks, StartFailureTest,
    ::testing::Values(
        StartFailure{"password empty",
                     Situation::PasswordEmpty,
                     {Message(kTitle, "Password should be entered!!"), kWrongFormat},
                     0xFA},
        StartFailure{"password of seven digits",
                     Situation::PasswordShort,
                     {Message(kTitle, "Password should be 8 characters!!"), kWrongFormat},
                     0xFA},
        StartFailure{"password with a letter",
                     Situation::PasswordLetter,
                     {Message(kTitle, "Only 0 ~ 9 can be filled!!"), kWrongFormat},
                     0xFA},
        StartFailure{"no device",
                     Situation::NoDevice,
                     {Message("Error", "Can't Find USB HID Device!!")},
                     0xFA},
        StartFailure{"device list cancelled", Situation::DeviceListCancelled, {}, 0xFA},
        // The firmware-loaded bit goes with the file.
        StartFailure{"TX5 file gone since Load File", Situation::Tx5FileGone, {kLoadFailed}, 0xF2},
        StartFailure{"no TX5 file chosen", Situation::NoTx5FileChosen, {kLoadFailed}, 0xF2}),
    [](const ::testing::TestParamInfo<StartFailure>& param) {
        // gtest accepts only letters, digits and underscores in test names, so "password of seven
        // digits" becomes "password_of_seven_digits".
        std::string name = param.param.Name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// A prepared tool's password and IDs reach the checks whole, however few
// characters their boxes let an operator type: a password one digit too long
// is refused, not cut to eight, and an ID is the whole text or no device.
TEST_F(StationTest, ProgramSetInputsAreCheckedWhole) {
    // The caption here is txisp, not kTitle; this bundle carries only chip name, image and one
    // text resource.
    const Prompt wrong_length = Message("txisp", "Password should be 8 characters!!");
    const Prompt no_device = Message("Error", "Can't Find USB HID Device!!");
    const struct {
        const char* name;
        platform::ResourceId resource;
        const char* text;
        std::vector<Prompt> seen;  // none: the run starts
    } kCases[] = {
        {"password of 7 digits",
         firmware::kPasswordResource,
         "4017295",
         {wrong_length, kWrongFormat}},
        {"password of 8 digits", firmware::kPasswordResource, "40172958", {}},
        {"password of 9 digits",
         firmware::kPasswordResource,
         "401729581",
         {wrong_length, kWrongFormat}},
        {"VID", firmware::kVidResource, "5E3A", {}},
        {"VID led by a zero", firmware::kVidResource, "05E3A", {}},
        {"VID of five digits", firmware::kVidResource, "5E3A0", {no_device}},
        {"VID with a letter beyond F", firmware::kVidResource, "12G4", {no_device}},
        {"VID with 0x", firmware::kVidResource, "0x5E3A", {no_device}},
        {"VID box emptied", firmware::kVidResource, "", {no_device}},
        {"PID of five digits", firmware::kPidResource, "34420", {no_device}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh window, because the bundle is read when the window opens.
        Restart();
        Plug(ExampleDevice("TX5K3317"));
        platform::ResourceMap entries;
        entries[firmware::kChipNameResource] = TextResource("TX5K3317");
        entries[firmware::kFirmwareImageResource] = SampleTx5Image("TX5K3317");
        // An empty resource is as good as none; the operator empties a box.
        if (*c.text != '\0') entries[c.resource] = TextResource(c.text);
        Open(Bundle(entries));
        // Typing the empty text runs SetVidText through the view's input handler, so the box is
        // emptied the way an operator would do it.
        if (*c.text == '\0') view_.Type(ControlId::VidBox, "");
        prompts_.Clear();

        const StartOutcome outcome = Start();

        EXPECT_THAT(Prompts(), ElementsAreArray(c.seen));
        // The run must start exactly when no message box is expected.
        EXPECT_EQ(outcome.Result == StartResult::RunStarted, c.seen.empty());
        // A started run is finished first, so the next Restart does not destroy the Station while
        // its worker is running.
        if (State().Busy) FinishRun();
    }
}

// Which devices a run programs, by how many are present and what the
// operator ticks.
TEST_F(StationTest, DeviceMaskFollowsTheDeviceList) {
    const struct {
        const char* name;
        int devices;
        // Bit i of the ticked value selects list row i; 5 is binary 101, rows 0 and 2, which are
        // device numbers 1 and 3.
        std::optional<std::int32_t> ticked;  // nullopt: no list expected
        std::vector<int> programmed;         // device numbers
        const char* result_line;
        // In these cases the 250 ms wait comes only with the list, and each programmed device adds
        // two 500 ms waits: two devices give four.
        std::vector<std::uint32_t> waits;  // the 200, 250 and 500 ms busy waits
    } kCases[] = {
        {"one device, no list", 1, std::nullopt, {1}, "Program successfully", {200, 500, 500}},
        {"rows 0 and 2 of three",
         3,
         5,
         {1, 3},
         "Program successfully",
         {200, 250, 500, 500, 500, 500}},
        // Confirmed with nothing ticked: a run over no device, which fails.
        {"none of three ticked", 3, 0, {}, "Program fail", {200, 250, 500}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Restart();
        for (int i = 0; i < c.devices; ++i)
            Plug(SampleProductDevice());
        Open(SampleProductBundle());
        // The answer is queued before Start so that the list Start shows is answered at once.
        if (c.ticked) view_.AnswerDevices(*c.ticked);
        const std::size_t lists_before = view_.DeviceLists().size();
        const std::size_t log_before = view_.Log().size();
        // Clearing the waits keeps those from Open out of BusyWaitsOf.
        clock_.ClearWaits();

        StartAndFinish();

        EXPECT_EQ(view_.DeviceLists().size() - lists_before, c.ticked ? 1u : 0u);
        if (c.ticked) {
            // All three plugged devices are offered, whatever is ticked.
            EXPECT_EQ(view_.DeviceLists().back().size(), 3u);
        }
        ASSERT_TRUE(Dialog().LastRunReport().has_value());
        std::vector<int> programmed;
        for (const engine::DeviceOutcome& device : Dialog().LastRunReport()->Devices) {
            // With nothing ticked the report lists no devices, so this loop checks nothing and the
            // fail line comes from the log check.
            EXPECT_TRUE(device.Success) << device.FailureText();
            programmed.push_back(device.Device.DeviceNumber);
        }
        EXPECT_EQ(programmed, c.programmed);
        EXPECT_THAT(
            std::vector(view_.Log().begin() + static_cast<long>(log_before), view_.Log().end()),
            ElementsAre("Start program", c.result_line));
        EXPECT_EQ(BusyWaitsOf({200, 250, 500}), c.waits);
    }
}

// Enter runs the Start command, whose button stays enabled during a run: the
// upgrade warning comes first when the device is newer, then the command
// stops at the busy check.
TEST_F(StationTest, EnterDuringARunStopsAtTheBusyCheck) {
    const struct {
        const char* name;
        std::uint16_t device_version;
        // Two with a newer device: the warning is counted once for Start and once for Enter.
        long warnings;
    } kCases[] = {
        {"device not newer", 0x0101, 0},
        {"device newer", 0x0102, 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Restart();
        sim::SimDeviceConfig device = SampleProductDevice();
        device.AppVersion = c.device_version;
        Plug(device);
        Open(SampleProductBundle());
        view_.ClearCalls();
        prompts_.Clear();

        Start();
        // Enter must arrive while the run is going, or it would start a run of its own.
        ASSERT_TRUE(State().Busy);
        EnterKey();

        EXPECT_EQ(view_.CountCalls("upgrade warning"), c.warnings);
        // A single Start program line shows that Enter started no second run.
        EXPECT_EQ(view_.CountCalls("log Start program"), 1);
        // The busy check stops Enter without any message box.
        EXPECT_THAT(Prompts(), IsEmpty());
        FinishRun();
        EXPECT_EQ(view_.Log().back(), "Program successfully");
        // Only the first run counts toward the success counter.
        EXPECT_EQ(Counter("Success"), "1");
    }
}

// In file mode the first Start already searches the chosen chip's boot
// loader, so a device left there by an interrupted update is found and
// programmed without a run before it.
TEST_F(StationTest, FirstStartInFileModeFindsADeviceInItsBootLoader) {
    const struct {
        const char* chip;
        const char* file;
    } kCases[] = {
        {"TX5K3317", "TX5K3317.TX5"},
        {"TX64K36x", "TX64K36x.hex"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.chip);
        Restart();
        sim::SimDeviceConfig device = ExampleDevice(c.chip);
        // The device is plugged while already in its boot loader, as if an update had stopped
        // halfway.
        device.StartInBootLoader = true;
        Plug(device);
        Open();
        LoadFile(c.chip, CopyFirmware(c.file));
        // Messages from loading the file are dropped, so the check below covers only Start and its
        // run.
        prompts_.Clear();

        StartAndFinish();

        EXPECT_THAT(Prompts(), IsEmpty());
        ASSERT_TRUE(Dialog().LastRunReport().has_value());
        ASSERT_EQ(Dialog().LastRunReport()->Devices.size(), 1u);
        EXPECT_TRUE(Dialog().LastRunReport()->Devices[0].Success)
            << Dialog().LastRunReport()->Devices[0].FailureText();
    }
}

}  // namespace
}  // namespace txisp::app::testing
