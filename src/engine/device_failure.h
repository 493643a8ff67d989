#pragma once

// Why a device of a run failed, as a value: the trace text the system gives
// for it, the step of the device routine or programming sequence it failed
// in, and what the HID layer knew (the data block being sent, the errno of
// a transfer). The trace text is for people and stays the system's own; the
// rest is for the run's log file and the production record, where a line
// engineer can sort failures without parsing texts.

#include <optional>
#include <string>
#include <string_view>

namespace txisp::engine {

// The steps a device goes through, in the order it meets them. Closed: the
// production record's readers match on the names.
enum class FailureStep {
    DeviceSelection,   // no device at the position, or the run never reached it
    FamilyRoutine,     // the chip family has no programming routine
    RollingCode,       // the rolling value could not be written into the image
    DeviceCheck,       // the product refused before anything was sent
    BootModeSwitch,    // the application did not take the boot-mode request
    VersionRead,       // entering ISP mode and reading the boot loader's version
    VersionCheck,      // the version rules of the family and the image
    Password,          // Compare ISP Password
    CrystalCheck,      // reading the code options before the erase; the crystal question
    EncryptionReset,   // Set Encryption Algorithm 0 before the erase
    Erase,             // Enable Erase and its result
    BlankCheck,        // the checksum of the erased flash
    Program,           // Enable Program and the data blocks
    Verify,            // the checksum of the programmed flash
    CodeOption,        // rewriting the code options or the option page
    Security,          // writing the code-protection level
    ReturnToUserMode,  // a Return User Mode whose result is checked
};

// The step's stable snake_case name ("boot_mode_switch", "program").
std::string_view FailureStepName(FailureStep step);

struct DeviceFailure {
    // The trace text that ended the device, exactly as traced; where the
    // system traces nothing, the engine's own explanation.
    std::string Text;
    FailureStep Step = FailureStep::DeviceSelection;
    // The data block of the programming phase (from 0) it failed in, and how
    // many the phase has.
    std::optional<int> Block = std::nullopt;
    std::optional<int> BlockCount = std::nullopt;
    // The errno of the transfer that failed.
    std::optional<int> SystemError = std::nullopt;

    friend bool operator==(const DeviceFailure&, const DeviceFailure&) = default;
};

// The run log's line on a failed device, written after its trace text:
// "device 2 at usb-0000:00:14.0-3/input0: failed in step program, data block
// 11 of 2046, system error 110 (Connection timed out)". Parts that are not
// known are left out.
std::string FailureContextLine(int device_number, std::string_view location,
                               const DeviceFailure& failure);

}  // namespace txisp::engine
