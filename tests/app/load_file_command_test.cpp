// Load File in file mode: the chip list, then a TX5 file checked against the
// chip or a HEX/binary file loaded at once, and what each outcome does to the
// controls; Set Rolling Code's width by chip kind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firmware/tx64_file.h"
#include "station_harness.h"

namespace txisp::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LoadFileTest : public StationTest {
protected:
    // Every test here begins with the window opened with no arguments, which is file mode, so Load
    // File is available from the first step.
    LoadFileTest() { Open(); }

    // The controls Load File changes for the chip's kind.
    void ExpectPasswordShown(bool shown) {
        EXPECT_EQ(view_.Visible(ControlId::PasswordBox), shown);
        EXPECT_EQ(view_.Visible(ControlId::PasswordLabel), shown);
        // The password and the code-security radios trade places: where the password box and label
        // are shown (TX5 kind) every radio is disabled, and where they are hidden (TX64 kind)
        // every radio is enabled.
        for (const ControlId radio : kCodeSecurityRadios) {
            EXPECT_EQ(view_.Enabled(radio), !shown) << FakeStationView::Name(radio);
        }
    }
};

// Each case starts from a good TX5K3317 load (mask 0xFA) and checks what one more Load File leaves
// behind. A refused header and a cancelled file dialog both drop the mask to 0xF2, while a
// cancelled chip list leaves 0xFA.
TEST_F(LoadFileTest, Tx5FileOutcomes) {
    const fs::path good = CopyFirmware("TX5K3317.TX5");
    const fs::path later_chip = CopyFirmware("TX5K3317B.TX5");
    const struct {
        const char* name;
        std::optional<std::string> chip;  // nullopt: the chip list is cancelled
        std::optional<fs::path> file;     // nullopt: the file dialog is cancelled
        std::uint8_t mask;
        std::string firmware_path;  // as the window shows it
        std::vector<std::string> messages;
    } kCases[] = {
        {"valid", "TX5K3317", good, 0xFA, good.string(), {}},
        {"header names a longer chip", "TX5K3317", later_chip, 0xFA, later_chip.string(), {}},
        {"header names another chip", "TX5K3307", good, 0xF2, "None", {"Not a valid TX5 file!!"}},
        {"file dialog cancelled", "TX5K3317", std::nullopt, 0xF2, good.string(), {}},
        {"chip list cancelled", std::nullopt, good, 0xFA, good.string(), {}},
    };
    // Cases run one after another on the same window, so each one rebuilds its own starting point
    // rather than relying on the case before it.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // This reload puts the previous firmware in place, so the checks can tell "kept" from
        // "cleared". For example, the cancelled file dialog still shows the good path, but the
        // refused header shows "None".
        LoadFile("TX5K3317", good);  // what was loaded before
        ASSERT_EQ(State().ControlMask, 0xFA);
        // Prompts and view calls are cleared after the baseline load, so the messages and the
        // "chip list"-only call list hold nothing but this case's effects.
        prompts_.Clear();
        view_.ClearCalls();

        // With a chip, LoadFile answers the chip list and then the file dialog. Without one, only
        // the chip list is answered, with nothing, and the command runs directly, so no file
        // dialog is ever reached.
        if (c.chip) {
            LoadFile(*c.chip, c.file);
        } else {
            view_.AnswerChip(std::nullopt);
            LoadFileCommand();
        }

        EXPECT_EQ(State().ControlMask, c.mask);
        EXPECT_EQ(view_.Text(ControlId::StatusText), "ISP Program");
        EXPECT_EQ(State().Tx5File.DisplayText(), c.firmware_path);
        // A cancelled chip list leaves the firmware chip at the baseline's TX5K3317.
        EXPECT_EQ(view_.FirmwareChip(), c.chip.value_or("TX5K3317"));
        EXPECT_EQ(view_.FirmwareFile(), c.firmware_path);
        std::vector<std::string> messages;
        // Every prompt must carry the "txisp" caption, and the texts are compared in order against
        // the case's list, so an extra or missing message fails the case.
        for (const Prompt& prompt : Prompts()) {
            EXPECT_EQ(prompt.Caption, "txisp");
            messages.push_back(prompt.Text);
        }
        EXPECT_EQ(messages, c.messages);
        // Every case that got past the chip list leaves the password shown, even when the file was
        // refused or its dialog was cancelled, because the chosen chip is of the TX5 kind.
        if (c.chip) {
            ExpectPasswordShown(true);
        } else {
            EXPECT_THAT(view_.Calls(), ElementsAre("chip list")) << "nothing changes";
        }
    }
}

// An unopenable file ends like a refused header, with mask 0xF2, and gives exactly one prompt.
// Only its caption and a non-empty text are pinned, not its wording.
TEST_F(LoadFileTest, Tx5FileThatCannotBeOpenedIsReported) {
    LoadFile("TX5K3317", dir_ / "missing.TX5");

    EXPECT_EQ(State().ControlMask, 0xF2);
    ASSERT_EQ(Prompts().size(), 1u);
    EXPECT_EQ(Prompts()[0].Caption, "txisp");
    EXPECT_FALSE(Prompts()[0].Text.empty());
}

TEST_F(LoadFileTest, RollingCodeIsOfferedWhenItsSettingsFileExists) {
    for (const bool settings_exist : {true, false}) {
        SCOPED_TRACE(settings_exist ? "settings file beside the firmware" : "none");
        // The settings file is the firmware's name with only its last extension swapped:
        // prod.rev.TX5 looks for prod.rev.INI. Separate folders keep the INI of the first pass
        // away from the second.
        const fs::path firmware = dir_ / (settings_exist ? "with" : "without") / "prod.rev.TX5";
        fs::create_directories(firmware.parent_path());
        fs::copy_file(Example("firmware/TX5K3317.TX5"), firmware);
        if (settings_exist) txisp::testing::WriteText(firmware.parent_path() / "prod.rev.INI", "");

        LoadFile("TX5K3317", firmware);

        EXPECT_EQ(State().RollingEnabled, settings_exist);
        // The settings path is recorded even when no file exists there.
        EXPECT_EQ(State().RollingSettingsFile, firmware.parent_path() / "prod.rev.INI");
        EXPECT_EQ(view_.Enabled(ControlId::EnableRollingCode), settings_exist);
        EXPECT_EQ(view_.Enabled(ControlId::SetRollingCode), settings_exist);
    }
    // A cancelled file dialog takes the rolling code away again.
    LoadFile("TX5K3317", std::nullopt);
    EXPECT_FALSE(State().RollingEnabled);
    EXPECT_EQ(view_.Enabled(ControlId::EnableRollingCode), false);
}

// What a window user may set for the file loaded: the rolling code where its
// settings file lies beside the firmware, the protection level for the TX64
// kind; a prepared tool shows neither. Shown means enabled too, so a control
// is never on screen without use, nor usable unseen.
TEST_F(StationTest, RollingCodeAndSecurityShowForTheLoadedFileInFileModeOnly) {
    enum class Mode { File, EmbeddedTx5, EmbeddedTx64 };
    struct Load {
        const char* Chip;
        const char* File;
        bool Settings;  // a rolling settings file beside it
    };
    const Load tx5{"TX5K3317", "TX5K3317.TX5", false};
    const Load tx5_rolling{"TX5K3317", "TX5K3317.TX5", true};
    const Load tx5_refused{"TX5K3307", "TX5K3317.TX5", true};  // the header names another chip
    const Load tx64{"TX64K39x", "TX64K39x.hex", false};
    const Load tx64_rolling{"TX64K39x", "TX64K39x.hex", true};
    const struct {
        const char* name;
        Mode mode;
        std::vector<Load> loads;
        bool rolling;
        bool security;
    } kCases[] = {
        {"file mode before Load File", Mode::File, {}, false, false},
        {"TX5 with rolling settings", Mode::File, {tx5_rolling}, true, false},
        {"TX5 without", Mode::File, {tx5}, false, false},
        {"TX64 with rolling settings", Mode::File, {tx64_rolling}, true, true},
        {"TX64 without", Mode::File, {tx64}, false, true},
        {"TX64 then TX5 without", Mode::File, {tx64_rolling, tx5}, false, false},
        {"TX5 file refused", Mode::File, {tx5_rolling, tx5_refused}, false, false},
        {"prepared TX5 tool", Mode::EmbeddedTx5, {}, false, false},
        {"prepared TX64 tool", Mode::EmbeddedTx64, {}, false, false},
    };
    // The counter runs across all cases, so no two loads share a folder, and an INI written for
    // one load never lies beside another load's firmware.
    int folder = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Restart followed by one of the Open forms gives each case a fresh window in the mode it
        // names.
        Restart();
        switch (c.mode) {
            case Mode::File:
                Open();
                break;
            case Mode::EmbeddedTx5:
                Open(SampleProductBundle());
                break;
            case Mode::EmbeddedTx64:
                Open(EmbeddedBundle("TX64K39x", false, std::nullopt));
                break;
        }
        // Loads are applied in order and the last one decides. In "TX64 then TX5 without", the TX5
        // load hides both the rolling and the security controls the TX64 load had shown.
        for (const Load& load : c.loads) {
            const fs::path firmware = dir_ / std::to_string(++folder) / load.File;
            fs::create_directories(firmware.parent_path());
            fs::copy_file(Example(std::string("firmware/") + load.File), firmware);
            if (load.Settings) {
                // The INI is named from the firmware's stem, so it is the one Load File looks for.
                txisp::testing::WriteText(
                    firmware.parent_path() / (firmware.stem().string() + ".INI"), "");
            }
            LoadFile(load.Chip, firmware);
        }

        // Visible and enabled are checked together, which holds the rule that a control is never
        // shown without use nor usable while unseen.
        for (const ControlId id : {ControlId::EnableRollingCode, ControlId::SetRollingCode}) {
            EXPECT_EQ(view_.Visible(id), c.rolling) << FakeStationView::Name(id);
            EXPECT_EQ(view_.Enabled(id), c.rolling) << FakeStationView::Name(id);
        }
        EXPECT_EQ(view_.Visible(ControlId::CodeSecurityGroup), c.security);
        for (const ControlId radio : kCodeSecurityRadios) {
            EXPECT_EQ(view_.Visible(radio), c.security) << FakeStationView::Name(radio);
            EXPECT_EQ(view_.Enabled(radio), c.security) << FakeStationView::Name(radio);
        }
    }
}

// A tick the operator can no longer see or take back must not make the next
// run write rolling values.
TEST_F(LoadFileTest, RollingCodeThatGoesAwayIsUnticked) {
    const fs::path with = dir_ / "with" / "TX5K3317.TX5";
    fs::create_directories(with.parent_path());
    fs::copy_file(Example("firmware/TX5K3317.TX5"), with);
    txisp::testing::WriteText(with.parent_path() / "TX5K3317.INI", "");
    LoadFile("TX5K3317", with);
    view_.Tick(ControlId::EnableRollingCode, true);
    ASSERT_TRUE(State().RollingChecked);

    // CopyFirmware puts this copy in a folder without an INI beside it, so this load withdraws the
    // rolling code that was ticked.
    LoadFile("TX5K3317", CopyFirmware("TX5K3317.TX5"));

    EXPECT_EQ(view_.Visible(ControlId::EnableRollingCode), false);
    EXPECT_FALSE(view_.IsChecked(ControlId::EnableRollingCode));
    // Both the box on screen and the state behind it must be cleared, because the run reads the
    // state.
    EXPECT_FALSE(State().RollingChecked);
}

// A run without the rolling code leaves its controls shown but disabled
// until the next Load File offers them again.
TEST_F(LoadFileTest, RunWithoutTheRollingCodeDisablesItUntilTheNextLoadFile) {
    const fs::path firmware = CopyFirmware("TX5K3317.TX5");
    // The INI sits beside the copy CopyFirmware makes, so this load offers the rolling code.
    txisp::testing::WriteText(dir_ / "TX5K3317.INI", "");
    Plug(ExampleDevice("TX5K3317"));
    LoadFile("TX5K3317", firmware);

    // The run goes through without the rolling box ever being ticked.
    StartAndFinish();

    EXPECT_EQ(view_.Visible(ControlId::EnableRollingCode), true);
    EXPECT_EQ(view_.Enabled(ControlId::EnableRollingCode), false);
    EXPECT_EQ(view_.Enabled(ControlId::SetRollingCode), false);

    // Loading the same file again is enough to offer the controls once more.
    LoadFile("TX5K3317", firmware);
    EXPECT_EQ(view_.Enabled(ControlId::EnableRollingCode), true);
    EXPECT_EQ(view_.Enabled(ControlId::SetRollingCode), true);
}

TEST_F(LoadFileTest, Tx64ChipLoadsAHexFileAndHidesThePassword) {
    const fs::path hex = CopyFirmware("TX64K39x.hex");
    firmware::FirmwareImage expected;
    // The expected image is read straight from the file, so the comparison shows that Load File
    // put exactly this HEX content in the buffer.
    ASSERT_TRUE(firmware::LoadHexBinFile(hex, 13, expected).Outcome.ok());

    LoadFile("TX64K39x", hex);

    EXPECT_EQ(Dialog().Image().Tx64ImageBuffer, expected.Tx64ImageBuffer);
    EXPECT_EQ(State().ControlMask, 0xFA);
    ExpectPasswordShown(false);
    // A TX64 chip never opens the TX5 file dialog.
    EXPECT_EQ(view_.CountCalls("tx5 file dialog"), 0);
    EXPECT_THAT(Prompts(), IsEmpty());
    EXPECT_EQ(view_.FirmwareChip(), "TX64K39x");
    EXPECT_EQ(view_.FirmwareFile(), hex.string());
}

TEST_F(LoadFileTest, Tx64FollowUpHappensWhateverTheFileDialogGives) {
    LoadFile("TX5K3317", CopyFirmware("TX5K3317.TX5"));
    ExpectPasswordShown(true);

    // Unlike the TX5 kind, where a cancelled file dialog gives mask 0xF2, a TX64 chip still ends
    // at 0xFA with the password hidden and the chip recorded.
    LoadFile("TX64K36x", std::nullopt);

    EXPECT_EQ(State().ControlMask, 0xFA);
    ExpectPasswordShown(false);
    EXPECT_EQ(State().ChosenChip, "TX64K36x");
    // The buffer holds no file of this Load File.
    EXPECT_EQ(view_.FirmwareChip(), "TX64K36x");
    EXPECT_EQ(view_.FirmwareFile(), "");
}

TEST_F(LoadFileTest, SetRollingCodeOpensTheDialogForTheChipsWordWidth) {
    LoadFile("TX5K33E55B", CopyFirmware("TX5K3317.TX5"));  // family 12: TX5 kind
    EXPECT_EQ(Dialog().SetRollingCodeCommand(), RollingCodeEdit::Saved);
    LoadFile("TX64K36xB", CopyFirmware("TX64K36xB.hex"));
    view_.SetRollingCodeSaved(false);
    EXPECT_EQ(Dialog().SetRollingCodeCommand(), RollingCodeEdit::Cancelled);

    // Each dialog call names the settings file and the word width: 4 for the TX5-kind chip and 8
    // for the TX64 one.
    EXPECT_EQ(view_.CountCalls("rolling code dialog TX5K3317.INI 4"), 1);
    EXPECT_EQ(view_.CountCalls("rolling code dialog TX64K36xB.INI 8"), 1);
    // The config follows the most recent Load File.
    EXPECT_EQ(State().Config.ChipName, "TX64K36xB");
}

// A simulated station's runs and Rolling Code edits go to the companion of
// the settings file, made from it when first needed; the real file stays as
// it is.
TEST_F(LoadFileTest, SimulatedStationUsesTheCompanionOfTheRollingSettings) {
    // The fixture's dialog is dropped, so that Open can make a new one with a scenario path, which
    // turns the station into a simulated one.
    dialog_.reset();
    fs::create_directories(StateFolder());
    Open({}, fs::path("/scenarios/line.json"));
    EXPECT_EQ(view_.CountCalls("simulated simulated devices from /scenarios/line.json: nothing "
                               "real is programmed"),
              1);
    const fs::path firmware = CopyFirmware("TX64K36xB.hex");
    const fs::path real = firmware.parent_path() / "TX64K36xB.INI";
    // The companion's name is the settings stem plus ".sim.INI", placed beside the real file.
    const fs::path companion = firmware.parent_path() / "TX64K36xB.sim.INI";
    txisp::testing::WriteText(real, "[Rolling Code]\r\nCount=0010\r\n");

    LoadFile("TX64K36xB", firmware);
    EXPECT_TRUE(State().RollingEnabled);
    EXPECT_EQ(State().RollingSettingsFile, companion);
    EXPECT_FALSE(fs::exists(companion)) << "made when first needed, not at Load File";

    EXPECT_EQ(Dialog().SetRollingCodeCommand(), RollingCodeEdit::Saved);
    EXPECT_EQ(view_.CountCalls("rolling code dialog TX64K36xB.sim.INI 8"), 1);
    // The companion is made on the first Rolling Code edit, as an exact copy of the real file's
    // text.
    EXPECT_EQ(txisp::testing::ReadText(companion), "[Rolling Code]\r\nCount=0010\r\n");
    EXPECT_TRUE(fs::is_directory(StateFolder() / "simulated"));
}

TEST_F(LoadFileTest, RadioButtonsSetTheIdBoxesAndTheLevel) {
    // The typed VID is there to show that the ISP device radio overwrites both ID boxes with fixed
    // values and locks them, with mask 0x72.
    view_.Type(ControlId::VidBox, "1234");
    EXPECT_EQ(Dialog().OnIspDeviceRadio(), ControlCommand::Applied);
    EXPECT_EQ(view_.Text(ControlId::VidBox), "5E3A");
    EXPECT_EQ(view_.Text(ControlId::PidBox), "3442");
    EXPECT_EQ(view_.Enabled(ControlId::VidBox), false);
    EXPECT_EQ(State().ControlMask, 0x72);

    // The customer radio unlocks both boxes and moves the mask to 0xF2.
    EXPECT_EQ(Dialog().OnCustomerRadio(), ControlCommand::Applied);
    EXPECT_EQ(view_.Enabled(ControlId::VidBox), true);
    EXPECT_EQ(view_.Enabled(ControlId::PidBox), true);
    EXPECT_EQ(State().ControlMask, 0xF2);

    // The level passed to the radio handler becomes the config's CodeSecurity.
    Dialog().OnCodeSecurityRadio(2);
    EXPECT_EQ(State().Config.CodeSecurity, 2);
}

}  // namespace
}  // namespace txisp::app::testing
