// Device searches over hidraw nodes laid out as the kernel shows them.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <map>

#include "fake_sysfs.h"
#include "hid/hid_device_table.h"
#include "hid/open_error.h"
#include "platform/files.h"
#include "support/fake_hid_backend.h"
#include "trace_capture.h"

namespace txisp::hid {
namespace {

using platform::TraceLevel;
using testing::FakeHidrawNode;
using testing::FakeSysfs;
using testing::FeatureDescriptor;

constexpr std::uint16_t kVid = 0x5E3A;
constexpr std::uint16_t kPid = 0x7300;
constexpr std::uint16_t kVendorPage = 0xFF00;
constexpr std::uint8_t kGenericDesktop = 0x01;
constexpr std::uint8_t kMouse = 0x02;
constexpr std::uint8_t kKeyboard = 0x06;

class DeviceSearchTest : public ::testing::Test {
protected:
    // Builds a node on the vendor usage page, which the backend classes as a plain HID interface,
    // with a feature report of `feature_bytes` payload bytes. The table records one more byte than
    // that, for the report ID: 8 gives 9, as the first test checks. Each node's Phys ends in its
    // own number, so interfaces never share a physical path.
    FakeHidrawNode Node(int number, std::uint8_t feature_bytes = 8) {
        FakeHidrawNode node(number, FeatureDescriptor(kVendorPage, 0x01, feature_bytes));
        node.Phys = "usb-0000:00:14.0-3/input" + std::to_string(number);
        return node;
    }

    // Lists the records' device paths by index, from 0 up to GetDeviceCount() - 1, so a whole
    // search result can be compared with a single vector.
    std::vector<std::string> RecordPaths() {
        std::vector<std::string> paths;
        for (int i = 0; i < table_.GetDeviceCount(); ++i) {
            paths.push_back(table_.GetRecord(i)->DevicePath);
        }
        return paths;
    }

    // The fixture declares these three in this order so that each member is built from the one
    // declared before it: sysfs_, then backend_, then table_.
    FakeSysfs sysfs_;
    HidrawBackend backend_ = sysfs_.Backend();
    HidDeviceTable table_{backend_};
};

// The nodes are added as 10, 2, 3, 1, yet the records come back as 1, 2, 10. The foreign-vendor
// node 3 is skipped, so each record's Index equals its position among the matches only.
TEST_F(DeviceSearchTest, CompositeDeviceGivesOneRecordPerMatchingInterfaceInNodeOrder) {
    sysfs_.Add(Node(10));
    sysfs_.Add(Node(2));
    auto other_vendor = Node(3);
    other_vendor.Vid = 0x046D;
    other_vendor.Pid = 0xC077;
    sysfs_.Add(other_vendor);
    sysfs_.Add(Node(1));

    ASSERT_TRUE(table_.OpenHidDevice(kVid, kPid));
    EXPECT_EQ(RecordPaths(), (std::vector<std::string>{sysfs_.NodePath(1), sysfs_.NodePath(2),
                                                       sysfs_.NodePath(10)}));
    for (int i = 0; i < table_.GetDeviceCount(); ++i) {
        const auto record = table_.GetRecord(i);
        EXPECT_EQ(record->Index, i);
        EXPECT_EQ(record->FeatureReportByteLength, 9);
    }
}

// The feature report sits under report ID 2, not the implicit ID 0, so the search rejects the node
// and the table stays empty.
TEST_F(DeviceSearchTest, FeatureReportUnderAReportIdIsRefused) {
    auto node = Node(0);
    node.Descriptor = FeatureDescriptor(kVendorPage, 0x01, 8, /*report_id=*/2);
    sysfs_.Add(node);
    EXPECT_FALSE(table_.OpenHidDevice(kVid, kPid));
    EXPECT_EQ(table_.GetDeviceCount(), 0);
}

// A 64-byte payload makes a 65-byte report. The default block size does not accept it.
// SetReportBlockSize(64) returns 65, the report length now accepted, and the same node is found.
// Going back to 8 returns 9 and loses the node again, so only a report of block size + 1 bytes
// matches.
TEST_F(DeviceSearchTest, SixtyFiveByteReportIsFoundOnlyWithSixtyFourByteBlocks) {
    sysfs_.Add(Node(0, 64));
    EXPECT_FALSE(table_.OpenHidDevice(kVid, kPid));
    EXPECT_EQ(table_.SetReportBlockSize(64), 65);
    EXPECT_TRUE(table_.OpenHidDevice(kVid, kPid));
    EXPECT_EQ(table_.GetDeviceCount(), 1);
    EXPECT_EQ(table_.SetReportBlockSize(8), 9);
    EXPECT_FALSE(table_.OpenHidDevice(kVid, kPid));
}

TEST_F(DeviceSearchTest, InputDevicesAreFoundInTheirOwnSearchStep) {
    const struct {
        const char* name;
        std::uint8_t usage;
        InterfaceClass found_in;
    } kCases[] = {
        {"mouse only", kMouse, InterfaceClass::Mouse},
        {"keyboard only", kKeyboard, InterfaceClass::Keyboard},
    };
    // Each case builds its own sysfs, backend and table, so the node from one case never appears
    // in the other's search.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeSysfs sysfs;
        sysfs.Add({0, FeatureDescriptor(kGenericDesktop, c.usage, 8)});
        HidrawBackend backend = sysfs.Backend();
        HidDeviceTable table(backend);
        ASSERT_TRUE(table.OpenHidDevice(kVid, kPid));
        EXPECT_EQ(table.CurrentInterfaceClass(), c.found_in);
        EXPECT_EQ(table.GetDeviceCount(), 1);
    }
}

// The keyboard node also has our IDs, but the search stops in the Hid class because node 1 matched
// there. The keyboard is never added, so the Hid class is searched before the Keyboard class.
TEST_F(DeviceSearchTest, FirstClassWithAnyDeviceWins) {
    sysfs_.Add({0, FeatureDescriptor(kGenericDesktop, kKeyboard, 8)});
    sysfs_.Add(Node(1));
    ASSERT_TRUE(table_.OpenHidDevice(kVid, kPid));
    EXPECT_EQ(table_.CurrentInterfaceClass(), InterfaceClass::Hid);
    EXPECT_EQ(RecordPaths(), std::vector<std::string>{sysfs_.NodePath(1)});
}

// Eleven matching nodes are added, but only the paths of nodes numbered below kMaxDevices are
// expected. The extra matches are dropped in node order, not replaced.
TEST_F(DeviceSearchTest, MoreThanEightMatchesKeepTheFirstEight) {
    std::vector<std::string> first_eight;
    for (int n = 0; n < 11; ++n) {
        sysfs_.Add(Node(n));
        if (n < HidDeviceTable::kMaxDevices) first_eight.push_back(sysfs_.NodePath(n));
    }
    ASSERT_TRUE(table_.OpenHidDevice(kVid, kPid));
    EXPECT_EQ(RecordPaths(), first_eight);
}

TEST_F(DeviceSearchTest, SelectingOutsideTheTableSelectsRecordZero) {
    sysfs_.Add(Node(0));
    sysfs_.Add(Node(1));
    ASSERT_TRUE(table_.OpenHidDevice(kVid, kPid));
    const struct {
        int index;
        int selected;
    } kCases[] = {{1, 1}, {0, 0}, {2, 0}, {3, 0}, {-1, 0}, {INT_MAX, 0}, {INT_MIN, 0}};
    // Each case first selects record 1, so falling back to 0 shows up as a change. Any index
    // outside [0, 2), including -1, INT_MAX and INT_MIN, selects 0 and does not keep the previous
    // choice.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.index);
        table_.SelectDevice(1);
        table_.SelectDevice(c.index);
        EXPECT_EQ(table_.CurrentIndex(), c.selected);
    }
}

// The opens of the files in one folder, by name, as the kernel reports them:
// the backend needs no hook for them to be counted.
class FolderOpens {
public:
    // A non-blocking descriptor lets Take's read return at once when nothing is queued. watching_
    // is false if either inotify_init1 or the watch fails. Its initialiser reads fd_, which works
    // because fd_ is declared first.
    explicit FolderOpens(const std::string& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watching_(fd_.valid() &&
                    ::inotify_add_watch(fd_.get(), folder.c_str(), IN_OPEN | IN_CLOSE) >= 0) {}

    bool Watching() const { return watching_; }

    // The opens since the last call. Closes are watched too, since inotify
    // merges an event into the one queued just before it when they are alike.
    std::map<std::string, int> Take() {
        std::map<std::string, int> opens;
        // Aligned for inotify_event so each event header can be read straight out of the buffer.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
            // Zero or less means the queue is drained, because the descriptor never blocks; the
            // counts gathered so far are returned.
            if (got <= 0) return opens;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Only events with a name are counted, the ones for files inside the folder. One
                // open-then-close of hidraw3 adds 1 under "hidraw3".
                if ((event->mask & IN_OPEN) != 0 && event->len > 0) ++opens[event->name];
                // An event record is its fixed header plus `len` name bytes, so this steps to the
                // next record in the same read.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    platform::UniqueFd fd_;
    bool watching_;
};

// Keyboards, mice and other devices are told apart by sysfs alone: a search
// that walks every class opens only the nodes with the IDs searched for,
// each once, and none when nothing matches.
TEST_F(DeviceSearchTest, OpensOnlyTheNodesWithTheSearchedIds) {
    // Adds a node under another vendor ID with its own PID. The search must rule these nodes out
    // without opening them.
    const auto stranger = [&](int number, std::vector<std::uint8_t> descriptor, std::uint16_t pid) {
        FakeHidrawNode node(number, std::move(descriptor));
        node.Vid = 0x046D;
        node.Pid = pid;
        sysfs_.Add(node);
    };
    // The first two descriptors are a top-level keyboard and a top-level mouse collection with no
    // feature report. The third is a feature report on the vendor page.
    stranger(0, {0x05, kGenericDesktop, 0x09, kKeyboard, 0xA1, 0x01, 0xC0}, 0xC31C);
    stranger(1, {0x05, kGenericDesktop, 0x09, kMouse, 0xA1, 0x01, 0xC0}, 0xC077);
    stranger(2, FeatureDescriptor(kVendorPage, 0x01, 8), 0xC52B);
    auto keyboard = Node(3);  // ours, found in the class searched last
    keyboard.Descriptor = FeatureDescriptor(kGenericDesktop, kKeyboard, 8);
    sysfs_.Add(keyboard);
    // The watch starts after every node is created, so only opens made by the searches below are
    // counted.
    FolderOpens opens(sysfs_.DevRoot().string());
    ASSERT_TRUE(opens.Watching());

    // PID 0x1234 matches nothing. The search walks every class and still opens no node, so vendor
    // and product IDs come from sysfs.
    EXPECT_FALSE(table_.OpenHidDevice(kVid, 0x1234));
    EXPECT_EQ(opens.Take(), (std::map<std::string, int>{}));

    ASSERT_TRUE(table_.OpenHidDevice(kVid, kPid));
    EXPECT_EQ(RecordPaths(), std::vector<std::string>{sysfs_.NodePath(3)});
    // The search reaches the Keyboard class after the other classes, yet hidraw3 is opened exactly
    // once.
    EXPECT_EQ(opens.Take(), (std::map<std::string, int>{{"hidraw3", 1}}));
}

// Both devices report the same Uniq. The serial text is Phys, a space, then Uniq, so the differing
// ports keep the texts apart.
TEST_F(DeviceSearchTest, IdenticalDevicesOnTwoPortsHaveDifferentSerialTexts) {
    auto left = Node(0);
    left.Phys = "usb-0000:00:14.0-3/input0";
    left.Uniq = "SN123";
    auto right = Node(1);
    right.Phys = "usb-0000:00:14.0-4/input0";
    right.Uniq = "SN123";
    sysfs_.Add(left);
    sysfs_.Add(right);
    ASSERT_TRUE(table_.OpenHidDevice(kVid, kPid));

    std::string first, second;
    ASSERT_TRUE(table_.GetDeviceSerial(0, first));
    ASSERT_TRUE(table_.GetDeviceSerial(1, second));
    EXPECT_EQ(first, "usb-0000:00:14.0-3/input0 SN123");
    EXPECT_EQ(second, "usb-0000:00:14.0-4/input0 SN123");

    // Indices 2 and -1 are outside the two records. GetDeviceSerial returns false and leaves the
    // output string as it was.
    std::string untouched = "keep";
    EXPECT_FALSE(table_.GetDeviceSerial(2, untouched));
    EXPECT_FALSE(table_.GetDeviceSerial(-1, untouched));
    EXPECT_EQ(untouched, "keep");
}

TEST_F(DeviceSearchTest, UnopenableInterfaceIsSkippedWithATraceLine) {
    testing::TraceCapture trace;
    auto missing = Node(0);
    // The sysfs entry stays but the /dev node is absent, so opening it fails with ENOENT.
    missing.NodeExists = false;
    sysfs_.Add(missing);
    sysfs_.Add(Node(1));

    ASSERT_TRUE(table_.OpenHidDevice(kVid, kPid));
    EXPECT_EQ(RecordPaths(), std::vector<std::string>{sysfs_.NodePath(1)});
    const auto lines = trace.Lines(TraceLevel::Debug);
    // The skip is logged at Debug level as the node path followed by the system error text.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "skipped " + sysfs_.NodePath(0) + ": No such file or directory"),
              lines.end());
    // Not a permission problem, so no hint about access rights.
    EXPECT_TRUE(table_.PermissionDeniedPaths().empty());
}

// Only interfaces with the searched IDs count, and only a refused permission
// is something the user can grant.
TEST(DevicePermissions, SearchListsTheMatchingInterfacesTheUserMayNotOpen) {
    testing::FakeHidBackend backend;
    // Every interface has 9-byte reports, matching the table's default block size.
    auto denied = testing::FakeHidBackend::Interface("/dev/hidraw0", kVid, kPid, 9);
    denied.OpenError = std::string(kPermissionDenied);
    // This interface is refused too, but its PID is not the searched one, so it must stay off the
    // list.
    auto other_ids = testing::FakeHidBackend::Interface("/dev/hidraw1", kVid, 0x1234, 9);
    other_ids.OpenError = std::string(kPermissionDenied);
    // A busy device fails to open for a reason other than permission, so it is not listed either.
    auto busy = testing::FakeHidBackend::Interface("/dev/hidraw2", kVid, kPid, 9);
    busy.OpenError = "device or resource busy";
    auto denied_keyboard =
        testing::FakeHidBackend::Interface("/dev/hidraw3", kVid, kPid, 9, InterfaceClass::Keyboard);
    denied_keyboard.OpenError = std::string(kPermissionDenied);
    for (auto* info : {&denied, &other_ids, &busy, &denied_keyboard})
        backend.AddInterface(*info);

    HidDeviceTable table(backend);
    // No interface opens, so the search fails and walks every class. That is how the denied
    // keyboard, in a class searched after Hid, still joins the list.
    EXPECT_FALSE(table.OpenHidDevice(kVid, kPid));
    EXPECT_EQ(table.PermissionDeniedPaths(),
              (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw3"}));

    // A new search starts a new list.
    EXPECT_FALSE(table.OpenHidDevice(kVid, 0x9999));
    // The search for PID 0x9999 matches nothing, and the list from the search before it is cleared
    // rather than kept.
    EXPECT_TRUE(table.PermissionDeniedPaths().empty());
}

}  // namespace
}  // namespace txisp::hid
