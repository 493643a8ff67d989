#pragma once

// The report descriptor a simulated interface shows the kernel when it is
// presented through /dev/uhid: the collection its class calls for, with one
// feature report of the interface's length.

#include <cstdint>
#include <vector>

#include "hid/hid_backend.h"

namespace txisp::sim::uhid {

// A vendor-defined application collection for a plain HID interface; the
// usual boot mouse or boot keyboard collection for the input classes, with
// the feature report in it. `report_length` counts the report-ID byte, as the
// host does (9 for 8 data bytes); a `report_id` of 0 declares no report IDs.
// A length of 1 leaves no data byte, so no feature item is declared.
std::vector<std::uint8_t> ReportDescriptorFor(hid::InterfaceClass interface_class,
                                              int report_length, int report_id);

}  // namespace txisp::sim::uhid
