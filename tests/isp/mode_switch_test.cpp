// The requests to the application firmware: into the boot loader, and the
// device-information query.

#include "isp/mode_switch.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "hid/hid_device_table.h"
#include "isp/device_info.h"
#include "support/fake_hid_backend.h"
#include "timeline.h"

namespace txisp::isp {
namespace {

using testing::Bytes;
using testing::FakeHidBackend;
using testing::Hex;
using testing::Timeline;
using testing::TimelineBackend;
using testing::TimelineClock;
using Steps = std::vector<std::string>;

// The single fake interface every fixture test plugs in; OpenHidDevice finds it by these two IDs.
constexpr std::uint16_t kVid = 0x5E3A;
constexpr std::uint16_t kPid = 0x3442;
const std::string kPath = "/dev/hidraw2";

// Family 0 ends the default request in CC and family 6 in 81. A setting replaces all eight bytes
// only when it is exactly sixteen hex digits, in either case, so fifteen or seventeen digits fall
// back to the family's default.
TEST(BootModeRequestTest, SettingReplacesTheDefaultOnlyWhenItIsSixteenHexDigits) {
    const struct {
        const char* command;
        int family;
        const char* request;
    } kCases[] = {
        {"", 0, "AA 55 A5 5A FF 00 33 CC"},
        {"", 6, "AA 55 A5 5A FF 00 33 81"},
        {"ED84D98CAC8616F", 6, "AA 55 A5 5A FF 00 33 81"},
        {"ED84D98CAC8616FE0", 0, "AA 55 A5 5A FF 00 33 CC"},
        // Every byte comes from the setting, the family's last byte included.
        {"ED84D98CAC8616FE", 6, "ED 84 D9 8C AC 86 16 FE"},
        {"ed84d98cac8616fe", 0, "ED 84 D9 8C AC 86 16 FE"},
        {"AA55A55AFF0033CC", 6, "AA 55 A5 5A FF 00 33 CC"},
        // Sixteen characters that are not all hex digits name no request.
        {"ED84D98CAC8616FG", 0, "AA 55 A5 5A FF 00 33 CC"},
        {"0x84D98CAC8616FE", 6, "AA 55 A5 5A FF 00 33 81"},
        {"ED84D98CAC8616 E", 0, "AA 55 A5 5A FF 00 33 CC"},
        // Sixteen UTF-16 units, not bytes: "é" is one unit but two bytes.
        {"ED84D98CAC8616F\xC3\xA9", 0, "AA 55 A5 5A FF 00 33 CC"},
    };
    for (const auto& c : kCases) {
        // The loop hides which row failed, so each failure is labelled with its setting and
        // family.
        SCOPED_TRACE(::testing::Message() << '"' << c.command << "\", family " << c.family);
        const BootModeRequestBlock request = BootModeRequest(c.family, c.command);
        EXPECT_EQ(testing::HexText(request), c.request);
    }
}

// Sends, reads and waits all land in one ordered Timeline, because the backend and the clock both
// write to it.
class ModeSwitchTest : public ::testing::Test {
protected:
    // The length counts the report ID byte, so the block size is one less: 9 gives 8 payload
    // bytes.
    void Plug(int length) {
        fake_.AddInterface(FakeHidBackend::Interface(kPath, kVid, kPid, length));
        table_.SetReportBlockSize(length - 1);
        ASSERT_TRUE(table_.OpenHidDevice(kVid, kPid));
        // Drops the traffic made while opening, so the entries start at the command under test.
        timeline_.Clear();
    }

    // Declaration order matters: backend_, table_ and clock_ hold references to the members above
    // them, and members are constructed in declaration order.
    FakeHidBackend fake_;
    Timeline timeline_;
    TimelineBackend backend_{fake_, timeline_};
    hid::HidDeviceTable table_{backend_};
    TimelineClock clock_{timeline_};
};

TEST_F(ModeSwitchTest, AcceptedRequestGivesTheBootLoaderTenMilliseconds) {
    Plug(9);
    EXPECT_TRUE(ReturnBootMode(table_, clock_, 6, "").ok());
    // One report carries family 6's request, and the 10 ms busy wait comes only after it succeeds.
    EXPECT_EQ(timeline_.Entries(), (Steps{"> AA 55 A5 5A FF 00 33 81", "busy 10"}));
}

// The trace line and the box that follow are the run's (the engine's
// failure tests show them); the request gives back why it failed.
TEST_F(ModeSwitchTest, RefusedRequestGivesItsSystemErrorAndWaitsForNothing) {
    Plug(9);
    // Makes transfer number 1, the request itself, fail with EPIPE, so the timeline shows ">!" and
    // no wait follows.
    fake_.FailTransfer(1, EPIPE);
    const hid::TransferResult switched = ReturnBootMode(table_, clock_, 0, "ED84D98CAC8616FE");
    EXPECT_FALSE(switched.ok());
    EXPECT_EQ(switched.SystemError(), EPIPE);
    EXPECT_EQ(timeline_.Entries(), (Steps{">! ED 84 D9 8C AC 86 16 FE"}));
}

// The version is the first two reply bytes, low byte first: "CD AB" gives 0xABCD and "05 00" gives
// 0x0005. The reply may be shorter than the report.
TEST_F(ModeSwitchTest, DeviceVersionIsReadAfterTheInformationRequest) {
    const struct {
        int length;
        const char* reply;
        std::uint16_t version;
        const char* text;
    } kCases[] = {
        {9, "01 01 00 00 00 00 00 00", 0x0101, "0x101"},
        {9, "05 00", 0x0005, "0x05"},
        {65, "CD AB 77 77", 0xABCD, "0xABCD"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        // Each case builds its own backend, table and clock because the report length differs, and
        // a plain VirtualClock records the waits.
        FakeHidBackend fake;
        hid::HidDeviceTable table(fake);
        table.SetReportBlockSize(c.length - 1);
        platform::VirtualClock clock;
        fake.AddInterface(FakeHidBackend::Interface(kPath, kVid, kPid, c.length));
        ASSERT_TRUE(table.OpenHidDevice(kVid, kPid));
        fake.QueueReply(kPath, Hex(c.reply));

        const std::optional<std::uint16_t> version = QueryDeviceInfo(table, clock);
        ASSERT_TRUE(version.has_value());
        EXPECT_EQ(*version, c.version);
        EXPECT_EQ(FormatDeviceRevision(*version), c.text);

        // The sent report is the eight request bytes zero-padded to the payload length, then
        // prefixed with report ID 0. For example, length 65 gives 1 + 64 bytes.
        Bytes expected = Hex("AA 55 A5 5A FF 00 33 01");
        expected.resize(static_cast<std::size_t>(c.length - 1), 0);
        expected.insert(expected.begin(), 0);  // report ID
        EXPECT_EQ(fake.Log().front().Report, expected);
        EXPECT_EQ(clock.Waits(),
                  (std::vector<platform::RecordedWait>{{platform::WaitKind::Busy, 10, 0}}));
    }
}

TEST_F(ModeSwitchTest, DeviceVersionNeedsBothTransfers) {
    // Failing either the request (1) or the reply read (2) yields no version, even though a reply
    // is queued.
    for (const int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        FakeHidBackend fake;
        hid::HidDeviceTable table(fake);
        platform::VirtualClock clock;
        fake.AddInterface(FakeHidBackend::Interface(kPath, kVid, kPid, 9));
        ASSERT_TRUE(table.OpenHidDevice(kVid, kPid));
        fake.QueueReply(kPath, Hex("01 01"));
        fake.FailTransfer(failing);
        EXPECT_EQ(QueryDeviceInfo(table, clock), std::nullopt);
    }
}

}  // namespace
}  // namespace txisp::isp
