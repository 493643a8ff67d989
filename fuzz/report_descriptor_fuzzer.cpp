// HID report descriptors as devices hand them over.
//
// Invariants: a descriptor is parsed or refused, never read past its end
// (ASan); what a parse reports lies inside the limits the parser promises:
// a feature report of at most kMaxReportBytes plus the report-ID byte, a
// report ID of one byte, and no report ID without a feature report. Bytes
// after a complete descriptor that form whole items the search ignores (a
// long item) change nothing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "hid/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace txisp::hid;
    const std::span<const std::uint8_t> descriptor(data, size);
    const auto info = ParseReportDescriptor(descriptor);
    if (!info) return 0;

    TXISP_FUZZ_CHECK(info->FeatureReportByteLength >= 0);
    TXISP_FUZZ_CHECK(info->FeatureReportByteLength <= static_cast<int>(kMaxReportBytes) + 1);
    TXISP_FUZZ_CHECK(info->FeatureReportId >= 0 && info->FeatureReportId <= 0xFF);
    if (info->FeatureReportByteLength == 0) TXISP_FUZZ_CHECK(info->FeatureReportId == 0);

    std::vector<std::uint8_t> longer(data, data + size);
    longer.insert(longer.end(), {0xFE, 0x02, 0x10, 0xAB, 0xCD});
    const auto again = ParseReportDescriptor(longer);
    TXISP_FUZZ_CHECK(again.ok());
    TXISP_FUZZ_CHECK(again->FeatureReportByteLength == info->FeatureReportByteLength);
    TXISP_FUZZ_CHECK(again->FeatureReportId == info->FeatureReportId);
    TXISP_FUZZ_CHECK(again->UsagePage == info->UsagePage && again->Usage == info->Usage);
    return 0;
}
