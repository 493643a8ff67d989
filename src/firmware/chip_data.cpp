/*
 * Look-ups over the constant tables. Each checks the family code or row number before indexing and
 * returns nullptr, 0xFF or an end row for values outside the table, so no caller indexes a table
 * directly.
 */
#include "firmware/chip_data.h"

namespace txisp::firmware {

ChipFamily FindChipFamily(std::string_view name, ChipFamily not_found) {
    for (const ChipTableEntry& entry : ChipTable) {
        if (entry.Name == name) return entry.Family;
    }
    return not_found;
}

bool IsChipFamily(ChipFamily family) {
    // kNoFamily (0xFFFF) fails the upper bound.
    return family >= 0 && family < kChipFamilyCount;
}

const FamilyTraits* FindFamilyTraits(ChipFamily family) {
    if (!IsChipFamily(family)) return nullptr;
    return &FamilyTraitsTable[static_cast<std::size_t>(family)];
}

bool IsTx64Kind(ChipFamily family) {
    const FamilyTraits* traits = FindFamilyTraits(family);
    return traits != nullptr && traits->Kind == ChipKind::Tx64;
}

std::uint8_t Tx64FillValue(ChipFamily family) {
    const FamilyTraits* traits = FindFamilyTraits(family);
    return traits != nullptr ? traits->Fill : 0xFF;
}

std::size_t ReportBlockSize(ChipFamily family) {
    if (const FamilyTraits* traits = FindFamilyTraits(family)) return traits->BlockSize;
    // A negative value gets family 0's 8 bytes; kNoFamily gets family 14's 64.
    return family < 0 ? FamilyTraitsTable.front().BlockSize : FamilyTraitsTable.back().BlockSize;
}

const FamilyRoutine* FindFamilyRoutine(ChipFamily family) {
    if (!IsChipFamily(family)) return nullptr;
    return &FamilyRoutineTable[static_cast<std::size_t>(family)];
}

const FamilyDescriptor* FindFamilyDescriptor(ChipFamily family) {
    if (!IsChipFamily(family)) return nullptr;
    return &FamilyDescriptorTable[static_cast<std::size_t>(family)];
}

const ChipParameters* FindChipParameters(std::size_t row) {
    // Rows past 17 give nullptr.
    if (row >= ChipParameterTable.size()) return nullptr;
    return &ChipParameterTable[row];
}

}  // namespace txisp::firmware
