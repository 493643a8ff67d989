/*
 * Turns a DeviceFailure into text. FailureStepName maps each step to the fixed snake_case name
 * that the production record stores. FailureContextLine builds the run log's one-line summary from
 * the device number, its location and whichever of the failure's optional parts are set.
 */
#include "engine/device_failure.h"

#include "platform/files.h"

namespace txisp::engine {

std::string_view FailureStepName(FailureStep step) {
    switch (step) {
        case FailureStep::DeviceSelection:
            return "device_selection";
        case FailureStep::FamilyRoutine:
            return "family_routine";
        case FailureStep::RollingCode:
            return "rolling_code";
        case FailureStep::DeviceCheck:
            return "device_check";
        case FailureStep::BootModeSwitch:
            return "boot_mode_switch";
        case FailureStep::VersionRead:
            return "version_read";
        case FailureStep::VersionCheck:
            return "version_check";
        case FailureStep::Password:
            return "password";
        case FailureStep::CrystalCheck:
            return "crystal_check";
        case FailureStep::EncryptionReset:
            return "encryption_reset";
        case FailureStep::Erase:
            return "erase";
        case FailureStep::BlankCheck:
            return "blank_check";
        case FailureStep::Program:
            return "program";
        case FailureStep::Verify:
            return "verify";
        case FailureStep::CodeOption:
            return "code_option";
        case FailureStep::Security:
            return "security";
        case FailureStep::ReturnToUserMode:
            return "return_to_user_mode";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer, because
    // every named step returns inside the switch.
    return "unknown";
}

std::string FailureContextLine(int device_number, std::string_view location,
                               const DeviceFailure& failure) {
    std::string line = "device " + std::to_string(device_number);
    // An empty location drops the " at ..." part, giving "device 2: failed in step ...".
    if (!location.empty()) line += " at " + std::string(location);
    line += ": failed in step " + std::string(FailureStepName(failure.Step));
    // The block count is printed only under a known block, so a count without a block is dropped.
    // Block 11 with BlockCount 2046 gives ", data block 11 of 2046", and Block 11 alone gives ",
    // data block 11".
    if (failure.Block) {
        line += ", data block " + std::to_string(*failure.Block);
        if (failure.BlockCount) line += " of " + std::to_string(*failure.BlockCount);
    }
    // The errno appears both as its number and as the system's text for it, so the line can be
    // read without looking the number up.
    if (failure.SystemError) {
        line += ", system error " + std::to_string(*failure.SystemError) + " (" +
                platform::ErrnoText(*failure.SystemError) + ")";
    }
    return line;
}

}  // namespace txisp::engine
