/*
 * Builds a run's state from the constant family tables and the image's buffer for the family, and
 * moves the selected parameter row by a device-reported variant, keeping the row and its
 * parameters in step.
 */
#include "firmware/family_run.h"

namespace txisp::firmware {

std::optional<FamilyRunState> NewFamilyRunState(ChipFamily family, FirmwareImage& image) {
    const FamilyDescriptor* descriptor = FindFamilyDescriptor(family);
    if (descriptor == nullptr) return std::nullopt;
    FamilyRunState state;
    state.Descriptor = descriptor;
    state.Traits = FindFamilyTraits(family);
    state.Routine = FindFamilyRoutine(family);
    // Other kinds keep 0 here until the version check fills in what the device reported.
    if (IsTx64Kind(family)) {
        state.VersionByte2 = descriptor->VersionByte2;
        state.VersionByte3 = descriptor->VersionByte3;
    }
    state.SelectedParameterRow = descriptor->FirstParameterRow;
    state.Parameters = FindChipParameters(descriptor->FirstParameterRow);
    state.Image = image.BufferFor(family);
    return state;
}

bool SelectParameterRow(FamilyRunState& state, std::size_t variant) {
    // First row 5 and variant 2 select row 7; if FindChipParameters has no row 7, nothing changes.
    const std::size_t row = state.Descriptor->FirstParameterRow + variant;
    const ChipParameters* parameters = FindChipParameters(row);
    if (parameters == nullptr) return false;
    state.SelectedParameterRow = row;
    state.Parameters = parameters;
    return true;
}

}  // namespace txisp::firmware
