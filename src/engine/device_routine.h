#pragma once

// The device routine: everything one selected device goes through. It
// switches the device into its boot loader (following it to its new node
// when it re-enumerates, device_follow.h), reads the boot loader's version
// with the family's command set, checks it by the family's version rule
// against the family and the image, selects the chip variant's parameter row
// and runs the sequence the family's routine row names for that variant (see
// firmware::FamilyRoutine for the rules and the protection-level handling).

#include "engine/device_run.h"

namespace txisp::engine {

// True when the device was programmed and verified.
bool RunDeviceRoutine(DeviceRun& run);

}  // namespace txisp::engine
