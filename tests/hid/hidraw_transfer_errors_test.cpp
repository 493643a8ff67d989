// A hidraw transfer that fails says why with the system's own errno, so a
// failed run can tell a missing node from a node that is no hidraw device.

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "fake_sysfs.h"
#include "hid/hidraw_backend.h"

namespace txisp::hid {
namespace {

using testing::FakeSysfs;
using testing::FeatureDescriptor;

TEST(HidrawTransferErrors, FailuresCarryTheSystemsErrno) {
    FakeSysfs sysfs;
    sysfs.Add({0, FeatureDescriptor(0xFF00, 1, 8)});
    HidrawBackend backend = sysfs.Backend();
    const struct {
        const char* name;
        std::string path;
        std::size_t report_bytes;
        int system_error;
    } kCases[] = {
        // A regular file opens, but the feature ioctls are not its own.
        {"not a hidraw node", sysfs.NodePath(0), 9, ENOTTY},
        {"no node", sysfs.NodePath(7), 9, ENOENT},
        {"empty report", sysfs.NodePath(0), 0, EINVAL},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> report(c.report_bytes, 0);
        const TransferResult sent = backend.SetFeature(c.path, report);
        const TransferResult received = backend.GetFeature(c.path, report);
        EXPECT_FALSE(sent.ok());
        EXPECT_EQ(sent.SystemError(), c.system_error);
        EXPECT_FALSE(received.ok());
        EXPECT_EQ(received.SystemError(), c.system_error);
    }
}

}  // namespace
}  // namespace txisp::hid
