// The descriptors txisp-uhid gives the kernel must read back, through the
// host's own parser, as the interface they stand for: otherwise the host
// would skip a device the simulator offers.

#include "sim/uhid/uhid_report_descriptor.h"

#include <gtest/gtest.h>

#include "hid/hidraw_backend.h"
#include "hid/report_descriptor.h"

namespace txisp::sim::uhid {
namespace {

struct DescriptorCase {
    hid::InterfaceClass Class;
    int ReportLength;
    int ReportId;
};

class ReportDescriptorRoundTrip : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(ReportDescriptorRoundTrip, ReadsBackAsTheInterface) {
    const DescriptorCase& c = GetParam();
    const auto parsed =
        hid::ParseReportDescriptor(ReportDescriptorFor(c.Class, c.ReportLength, c.ReportId));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(hid::ClassOfUsage(parsed->UsagePage, parsed->Usage), c.Class);
    EXPECT_EQ(parsed->FeatureReportByteLength, c.ReportLength);
    EXPECT_EQ(parsed->FeatureReportId, c.ReportId);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, ReportDescriptorRoundTrip,
                         ::testing::Values(DescriptorCase{hid::InterfaceClass::Hid, 9, 0},
                                           DescriptorCase{hid::InterfaceClass::Hid, 65, 0},
                                           // a count beyond one byte needs the two-byte item
                                           DescriptorCase{hid::InterfaceClass::Hid, 4096, 0},
                                           DescriptorCase{hid::InterfaceClass::Hid, 9, 5},
                                           // input reports ahead of the feature report must not
                                           // count towards its length, nor hide its report ID
                                           DescriptorCase{hid::InterfaceClass::Mouse, 9, 0},
                                           DescriptorCase{hid::InterfaceClass::Mouse, 65, 3},
                                           DescriptorCase{hid::InterfaceClass::Keyboard, 9, 0},
                                           DescriptorCase{hid::InterfaceClass::Keyboard, 65, 0}));

TEST(ReportDescriptor, ALengthWithoutDataBytesDeclaresNoFeatureReport) {
    const auto parsed =
        hid::ParseReportDescriptor(ReportDescriptorFor(hid::InterfaceClass::Hid, 1, 0));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->FeatureReportByteLength, 0);
}

}  // namespace
}  // namespace txisp::sim::uhid
