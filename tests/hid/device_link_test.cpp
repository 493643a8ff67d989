// A run's link to one device: whose bytes travel behind a short block, and how
// often the node is opened.

#include "hid/device_link.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "support/fake_hid_backend.h"

namespace txisp::hid {
namespace {

using txisp::testing::FakeHidBackend;
using txisp::testing::TransferKind;

HidDeviceRecord RecordOf(const std::string& path) {
    HidDeviceRecord record;
    record.DevicePath = path;
    record.FeatureReportByteLength = 65;
    record.Vid = 0x5E3A;
    record.Pid = 0x3442;
    return record;
}

// The report sent last to `path`.
std::vector<std::uint8_t> LastSent(const FakeHidBackend& backend, const std::string& path) {
    std::vector<std::uint8_t> report;
    for (const auto& transfer : backend.Log()) {
        if (transfer.Kind == TransferKind::Set && transfer.Path == path) report = transfer.Report;
    }
    return report;
}

// Device A answers a whole report; then B and A each get an 8-byte command in
// their 65-byte reports. With buffers of their own, what travels behind the
// command is each link's own previous transfer: nothing yet for B, A's reply
// for A. Through one shared buffer (a run that goes one device after
// another), B carries what A received.
TEST(DeviceLink, BytesBehindAShortBlockComeFromThePathsOwnPreviousTransfer) {
    const struct {
        const char* Name;
        bool Shared;
        std::uint8_t BehindB;
    } cases[] = {
        {"own buffers", false, 0x00},
        {"one shared buffer", true, 0xA5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeHidBackend backend;
        backend.AddInterface(FakeHidBackend::Interface("a", 0x5E3A, 0x3442, 65));
        backend.AddInterface(FakeHidBackend::Interface("b", 0x5E3A, 0x3442, 65));
        backend.QueueReply("a", std::vector<std::uint8_t>(64, 0xA5));
        std::array<std::uint8_t, HidDeviceTable::kReportBufferSize> shared{};
        DeviceLink a = c.Shared ? DeviceLink(backend, RecordOf("a"), shared)
                                : DeviceLink(backend, RecordOf("a"));
        DeviceLink b = c.Shared ? DeviceLink(backend, RecordOf("b"), shared)
                                : DeviceLink(backend, RecordOf("b"));

        std::array<std::uint8_t, 64> reply{};
        ASSERT_TRUE(a.ReceiveFeatureBlock(reply).ok());
        const std::array<std::uint8_t, 8> command{0x07, 0x00, 0xAA, 0x55, 1, 2, 3, 4};
        ASSERT_TRUE(b.SendFeatureBlock(command).ok());
        ASSERT_TRUE(a.SendFeatureBlock(command).ok());

        const std::vector<std::uint8_t> to_b = LastSent(backend, "b");
        const std::vector<std::uint8_t> to_a = LastSent(backend, "a");
        ASSERT_EQ(to_b.size(), 65u);
        ASSERT_EQ(to_a.size(), 65u);
        EXPECT_EQ(std::vector(to_b.begin() + 1, to_b.begin() + 9),
                  std::vector(command.begin(), command.end()));
        EXPECT_EQ(std::vector(to_b.begin() + 9, to_b.end()),
                  std::vector<std::uint8_t>(56, c.BehindB));
        EXPECT_EQ(std::vector(to_a.begin() + 9, to_a.end()), std::vector<std::uint8_t>(56, 0xA5));
    }
}

// A link that cannot open its node fails its transfer with the open's errno
// and tries again at the next one.
TEST(DeviceLink, AFailedOpenFailsTheTransferAndIsTriedAgain) {
    class Refusing final : public FakeHidBackend {
    public:
        OpenedConnection Open(const std::string& path) override {
            if (refusals_ > 0) {
                --refusals_;
                return {nullptr, EACCES};
            }
            return FakeHidBackend::Open(path);
        }
        int refusals_ = 1;
    } backend;
    backend.AddInterface(FakeHidBackend::Interface("a", 0x5E3A, 0x3442, 65));
    DeviceLink link(backend, RecordOf("a"));
    const std::array<std::uint8_t, 8> command{};

    const TransferResult refused = link.SendFeatureBlock(command);
    EXPECT_EQ(refused.SystemError(), EACCES);
    EXPECT_TRUE(backend.Log().empty());
    EXPECT_TRUE(link.SendFeatureBlock(command).ok());
}

}  // namespace
}  // namespace txisp::hid
