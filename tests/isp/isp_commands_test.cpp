// The command layer against a scripted device: the bytes of every request,
// the waits between request and reply, and how each reply is judged.

#include "isp/isp_commands.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>

#include "hid/hid_device_table.h"
#include "support/fake_hid_backend.h"
#include "timeline.h"

namespace txisp::isp {

// Google Test finds these printers by argument-dependent lookup in this namespace and uses them in
// failure messages. The code is printed as its integer, and the errno is added only when
// SystemError holds one, so two results that differ only in errno show the difference.
void PrintTo(const CommandResult& result, std::ostream* out) {
    *out << "code " << static_cast<int>(result.Code);
    if (result.SystemError) *out << ", errno " << *result.SystemError;
}

// Prints a bare code as its integer, so a failed EXPECT_EQ on codes shows the number and not raw
// bytes.
void PrintTo(ReturnCode code, std::ostream* out) {
    *out << "code " << static_cast<int>(code);
}

namespace {

using testing::Bytes;
using testing::FakeHidBackend;
using testing::Hex;
using testing::Timeline;
using testing::TimelineBackend;
using testing::TimelineClock;
using Steps = std::vector<std::string>;

// The fake backend finds the interface by this vendor and product ID when OpenHidDevice searches.
constexpr std::uint16_t kVid = 0x5E3A;
constexpr std::uint16_t kPid = 0x7300;
// Queued replies, scripted failures and the log are all keyed by this path.
const std::string kPath = "/dev/hidraw7";

// These four bytes land unchanged in request bytes 4 .. 7 of both password commands, for example
// "02 AA 55 00 40 17 29 58".
constexpr PasswordBytes kPassword = {0x40, 0x17, 0x29, 0x58};
// The 8-byte option writes split these across two requests: 11 .. 44 go with sub-index 00 and 55
// .. 88 with sub-index 01.
constexpr CodeOptions kOptions = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// Members are built in declaration order, and each is built from those above it: the timeline
// backend wraps the fake and records into the timeline, the table sends through that backend, and
// the clock records its waits into the same timeline. Reordering them would hand a constructor an
// unbuilt member.
class IspCommandTest : public ::testing::Test {
protected:
    // One device with reports of `length` bytes, found and selected.
    void Plug(int length) {
        // The interface's report length is one byte more than the block the table sends, so 9
        // gives an 8-byte block and 65 a 64-byte one.
        fake_.AddInterface(FakeHidBackend::Interface(kPath, kVid, kPid, length));
        table_.SetReportBlockSize(length - 1);
        ASSERT_TRUE(table_.OpenHidDevice(kVid, kPid));
        table_.SelectDevice(0);
        // The timeline shows 8 bytes of each report for the 9-byte device and 16 for the 65-byte
        // one, the same rule ExpectWire uses.
        backend_.SetShownBytes(length == 9 ? 8 : 16);
        // Clearing after the open leaves only the command's own sends, reads and waits in Wire().
        timeline_.Clear();
    }
    void Reply(std::string_view hex) { fake_.QueueReply(kPath, Hex(hex)); }
    void Replies(const std::vector<const char*>& replies) {
        for (const char* reply : replies)
            Reply(reply);
    }
    Steps Wire() const { return timeline_.Entries(); }
    // Counts entries equal to the whole step text, so Count("<") is the number of reads and
    // Count("delay 10") the number of 10 ms waits.
    long Count(std::string_view step) const {
        const Steps steps = Wire();
        return std::count(steps.begin(), steps.end(), step);
    }

    FakeHidBackend fake_;
    Timeline timeline_;
    TimelineBackend backend_{fake_, timeline_};
    hid::HidDeviceTable table_{backend_};
    TimelineClock clock_{timeline_};
    IspCommands isp_{table_, clock_};
};

// In steps, "> ..." is a report sent, shown as its first shown bytes, "<" is a read and "delay N"
// a wait of N ms. The replies are queued before run is called and are read in order.
struct WireCase {
    const char* name;
    std::function<CommandResult(IspCommands&)> run;
    std::vector<const char*> replies;
    Steps steps;
};

// Runs the case's command on a fresh object and device with reports of
// `block_size` bytes (the timeline shows the first 16 of a 64-byte one).
void ExpectWire(const WireCase& c, int block_size) {
    SCOPED_TRACE(c.name);
    // Every case gets its own backend, table, clock and command object, so no reply or request
    // byte is left over from an earlier case. The 64-byte cases rely on this to see a block that
    // starts as zeros.
    FakeHidBackend fake;
    Timeline timeline;
    TimelineBackend backend(fake, timeline, block_size == 64 ? 16 : 8);
    hid::HidDeviceTable table(backend);
    // The 8-byte cases leave the table at its default block size and only set 64 explicitly.
    if (block_size == 64) table.SetReportBlockSize(64);
    TimelineClock clock(timeline);
    IspCommands isp(table, clock);
    // The interface length is the block size plus one, matching Plug.
    fake.AddInterface(FakeHidBackend::Interface(kPath, kVid, kPid, block_size + 1));
    ASSERT_TRUE(table.OpenHidDevice(kVid, kPid));
    for (const char* reply : c.replies)
        fake.QueueReply(kPath, Hex(reply));

    EXPECT_EQ(c.run(isp).Code, ReturnCode::Ok);
    EXPECT_EQ(timeline.Entries(), c.steps);
}

// Every command of the 8-byte and status-polled sets, given replies that
// acknowledge it: the request bytes, the waits and the reads, in order.
TEST_F(IspCommandTest, EightByteRequestsGoOutAsTheTablesLayThemOut) {
    // This is a local copy so that the [&] lambdas of the two option writes can capture it by
    // reference.
    const CodeOptions options = kOptions;
    // Plain commands wait 5 ms after the request and then read once. The 0x2x commands instead
    // send a 0x2A status request after 5 ms and read 10 ms after that. Send-only commands have no
    // read at all. Arguments go out little-endian: EnableProgram(8, 2046) puts 08 00 in bytes 4 ..
    // 5 and 0x07FE as FE 07 in bytes 6 .. 7. Checksums wait 150 ms, or 80 ms for command 0x26. The
    // first half of an option write has no wait, and the second half waits 50 ms.
    const WireCase kCases[] = {
        {"GetFirmwareVersion",
         [](IspCommands& c) {
             VersionBytes v;
             return c.GetFirmwareVersion(v);
         },
         {"01 AA 55 00 00 01 00 00"},
         {"> 01 AA 55 00 00 00 00 00", "delay 5", "<"}},
        {"CompareIspPassword",
         [](IspCommands& c) { return c.CompareIspPassword(kPassword); },
         {"02 AA 55 00 FA FA FA FA"},
         {"> 02 AA 55 00 40 17 29 58", "delay 5", "<"}},
        {"SetEncryptionAlgorithm",
         [](IspCommands& c) { return c.SetEncryptionAlgorithm(7); },
         {"03 AA 55 00 FA FA FA FA"},
         {"> 03 AA 55 00 00 00 00 07", "delay 5", "<"}},
        {"EnableErase",
         [](IspCommands& c) { return c.EnableErase(0x1234, 0x40); },
         {},
         {"> 04 AA 55 00 34 12 40 00"}},
        {"GetChipEraseResult",
         [](IspCommands& c) { return c.GetChipEraseResult(); },
         {"04 AA 55 00 FA FA FA FA"},
         {"<"}},
        {"EnableProgram",
         [](IspCommands& c) { return c.EnableProgram(8, 2046); },
         {"05 AA 55 00 FA FA FA FA"},
         {"> 05 AA 55 00 08 00 FE 07", "delay 5", "<"}},
        {"GetCheckSum",
         [](IspCommands& c) {
             std::uint16_t s;
             return c.GetCheckSum(0, s);
         },
         {"06 AA 55 00 FA FA B0 B0"},
         {"> 06 AA 55 00 00 00 00 00", "delay 150", "<"}},
        {"GetOptionAreaCheckSum",
         [](IspCommands& c) {
             std::uint16_t s;
             // 0x0F00 goes out as 00 0F in bytes 4 .. 5. Sub-index 01 is what sets this request
             // apart from GetCheckSum.
             return c.GetOptionAreaCheckSum(0x0F00, s);
         },
         {"06 AA 55 01 FA FA 00 FE"},
         {"> 06 AA 55 01 00 0F 00 00", "delay 150", "<"}},
        {"ReturnUserMode",
         [](IspCommands& c) { return c.ReturnUserMode(); },
         {},
         {"> 07 AA 55 00 00 00 00 00"}},
        {"SetCodeOption",
         [&](IspCommands& c) { return c.SetCodeOption(options); },
         {"08 AA 55 00 FA FA FA FA", "08 AA 55 01 FA FA FA FA"},
         {"> 08 AA 55 00 11 22 33 44", "<", "> 08 AA 55 01 55 66 77 88", "delay 50", "<"}},
        {"GetCodeOption",
         [](IspCommands& c) {
             CodeOptions o;
             return c.GetCodeOption(o);
         },
         {"09 AA 55 00 11 22 33 44", "09 AA 55 01 55 66 77 88"},
         {"> 09 AA 55 00 00 00 00 00", "<", "> 09 AA 55 01 00 00 00 00", "<"}},
        {"GetCodeOption4",
         [](IspCommands& c) {
             CodeOptions16 o;
             return c.GetCodeOption4(o);
         },
         {"09 AA 55 00 00 00 00 00", "09 AA 55 01 00 00 00 00", "09 AA 55 02 00 00 00 00",
          "09 AA 55 03 00 00 00 00"},
         {"> 09 AA 55 00 00 00 00 00", "<", "> 09 AA 55 01 00 00 00 00", "<",
          "> 09 AA 55 02 00 00 00 00", "<", "> 09 AA 55 03 00 00 00 00", "<"}},
        {"EnterIspMode20",
         [](IspCommands& c) { return c.EnterIspMode20(); },
         {"20 AA 55 00 FA FA FA FA"},
         {"> 20 AA 55 00 00 00 00 00", "delay 5", "> 2A AA 55 00 00 00 00 00", "delay 10", "<"}},
        {"GetFirmwareVersion21",
         [](IspCommands& c) {
             VersionBytes v;
             return c.GetFirmwareVersion21(v);
         },
         {"21 AA 55 00 00 07 00 00"},
         {"> 21 AA 55 00 00 00 00 00", "delay 5", "> 2A AA 55 00 00 00 00 00", "delay 10", "<"}},
        {"CompareIspPassword22",
         [](IspCommands& c) { return c.CompareIspPassword22(kPassword); },
         {"22 AA 55 00 FA FA FA FA"},
         {"> 22 AA 55 00 40 17 29 58", "delay 5", "> 2A AA 55 00 00 00 00 00", "delay 10", "<"}},
        {"SetEncryptionAlgorithm23",
         [](IspCommands& c) { return c.SetEncryptionAlgorithm23(0); },
         {"23 AA 55 00 FA FA FA FA"},
         {"> 23 AA 55 00 00 00 00 00", "delay 5", "> 2A AA 55 00 00 00 00 00", "delay 10", "<"}},
        {"EnableErase24",
         [](IspCommands& c) { return c.EnableErase24(0, 0x74); },
         {},
         {"> 24 AA 55 00 00 00 74 00"}},
        {"GetChipEraseResult24",
         [](IspCommands& c) { return c.GetChipEraseResult24(); },
         {"24 AA 55 00 FA FA FA FA"},
         {"> 2A AA 55 00 00 00 00 00", "delay 10", "<"}},
        {"EnableProgram25",
         [](IspCommands& c) { return c.EnableProgram25(4, 3711); },
         {"25 AA 55 00 FA FA FA FA"},
         {"> 25 AA 55 00 04 00 7F 0E", "delay 5", "> 2A AA 55 00 00 00 00 00", "delay 10", "<"}},
        {"GetCheckSum26",
         [](IspCommands& c) {
             std::uint16_t s;
             return c.GetCheckSum26(0, s);
         },
         {"26 AA 55 00 FA FA 42 85"},
         {"> 26 AA 55 00 00 00 00 00", "delay 80", "> 2A AA 55 00 00 00 00 00", "delay 10", "<"}},
        {"ReturnUserMode27",
         [](IspCommands& c) { return c.ReturnUserMode27(); },
         {},
         {"> 27 AA 55 00 00 00 00 00"}},
        {"SetCodeOption28",
         [&](IspCommands& c) { return c.SetCodeOption28(options); },
         {"28 AA 55 00 FA FA FA FA", "28 AA 55 01 FA FA FA FA"},
         {"> 28 AA 55 00 11 22 33 44", "delay 5", "> 2A AA 55 00 00 00 00 00", "delay 10", "<",
          "> 28 AA 55 01 55 66 77 88", "delay 50", "> 2A AA 55 00 00 00 00 00", "delay 10", "<"}},
        {"GetCodeOption29",
         [](IspCommands& c) {
             CodeOptions o;
             return c.GetCodeOption29(o);
         },
         {"29 AA 55 00 00 00 00 00", "29 AA 55 01 00 00 00 00"},
         {"> 29 AA 55 00 00 00 00 00", "delay 5", "> 2A AA 55 00 00 00 00 00", "delay 10", "<",
          "> 29 AA 55 01 00 00 00 00", "delay 5", "> 2A AA 55 00 00 00 00 00", "delay 10", "<"}},
    };
    // Each case runs on a device with 8-byte reports.
    for (const WireCase& c : kCases)
        ExpectWire(c, 8);
}

// The 64-byte set on a fresh object: the request block starts as zeros, and
// each command writes its own bytes only.
TEST_F(IspCommandTest, SixtyFourByteRequestsGoOutAsTheTablesLayThemOut) {
    // These bytes appear unchanged in bytes 4 .. 7 of the encryption request below.
    const SecurityBytes security = {0x01, 0x02, 0x5A, 0x5A};
    // Only the first 16 of the 64 bytes are shown. The program address takes bytes 4 .. 7 and the
    // length bytes 8 .. 9, so 1024 reads "00 04". The erase value goes in byte 8. The password and
    // encryption sends are each preceded by two 10 ms waits, and the erase send by one.
    const WireCase kCases[] = {
        {"GetFirmwareVersionBlock64",
         [](IspCommands& c) {
             VersionBytes v;
             SecurityBytes s;
             // The version comes from reply bytes 8 .. 11.
             return c.GetFirmwareVersionBlock64(v, s);
         },
         {"01 AA 55 00 FA FA FA FA 20 01 00 03 FF FF FF FF"},
         {"> 01 AA 55 00 00 00 00 00 00 00 00 00 00 00 00 00", "delay 10", "<"}},
        {"CompareIspPasswordBlock64",
         [](IspCommands& c) { return c.CompareIspPasswordBlock64(); },
         {},
         {"delay 10", "delay 10", "> 02 AA 55 00 00 00 00 00 00 00 00 00 00 00 00 00"}},
        {"SetEncryptionAlgorithmBlock64",
         [&](IspCommands& c) { return c.SetEncryptionAlgorithmBlock64(security); },
         {},
         {"delay 10", "delay 10", "> 03 AA 55 00 01 02 5A 5A 00 00 00 00 00 00 00 00"}},
        {"EnableEraseBlock64",
         [](IspCommands& c) { return c.EnableEraseBlock64(0, 0x40); },
         {},
         {"delay 10", "> 04 AA 55 00 00 00 00 00 40 00 00 00 00 00 00 00"}},
        {"EnableProgramBlock64",
         [](IspCommands& c) { return c.EnableProgramBlock64(0, 1024); },
         {"05 AA 55 00 FA FA FA FA"},
         {"> 05 AA 55 00 00 00 00 00 00 04 00 00 00 00 00 00", "delay 10", "<"}},
    };
    for (const WireCase& c : kCases)
        ExpectWire(c, 64);
}

TEST_F(IspCommandTest, SixtyFourByteRequestKeepsWhatEarlierCommandsLeft) {
    // One object and one device for all four commands, so the 64-byte request block carries over
    // from one command to the next.
    Plug(65);
    // Only EnableProgramBlock64 reads a reply; the other three commands are send-only, so one
    // queued reply is enough.
    Reply("05 AA 55 00 FA FA FA FA");
    // The address 0x00345678 goes out as 78 56 34 00 in bytes 4 .. 7, and the length 0x0400 as 00
    // 04 in bytes 8 .. 9.
    ASSERT_EQ(isp_.EnableProgramBlock64(0x00345678, 0x0400).Code, ReturnCode::Ok);
    ASSERT_EQ(isp_.CompareIspPasswordBlock64().Code, ReturnCode::Ok);
    ASSERT_EQ(isp_.SetEncryptionAlgorithmBlock64({0xA1, 0xA2, 0xA3, 0xA4}).Code, ReturnCode::Ok);
    ASSERT_EQ(isp_.EnableEraseBlock64(0x0102, 0x20).Code, ReturnCode::Ok);

    std::vector<Bytes> sent;
    // Only sends are kept, with byte 0 dropped, so each entry is the 64-byte block itself.
    for (const auto& transfer : fake_.Log()) {
        if (transfer.Kind == testing::TransferKind::Set)
            sent.emplace_back(transfer.Report.begin() + 1, transfer.Report.end());
    }
    ASSERT_EQ(sent.size(), 4u);
    // Pads the given leading bytes with zeros to the full 64, so every byte after the head must be
    // zero.
    const auto expect = [](std::string_view head) {
        Bytes block = Hex(head);
        block.resize(64, 0);
        return block;
    };
    EXPECT_EQ(sent[0], expect("05 AA 55 00 78 56 34 00 00 04"));
    // The erase start and value are not placed: bytes 4 and 5 are the
    // program address's, 6 .. 9 are cleared.
    EXPECT_EQ(sent[1], expect("02 AA 55 00 78 56 00 00 00 00"));
    // The encryption bytes overwrite 4 .. 7, and byte 9, which held 04 from the program length, is
    // now zero.
    EXPECT_EQ(sent[2], expect("03 AA 55 00 A1 A2 A3 A4 00 00 00 00 00"));
    // Erase start 0x0102 goes out as 02 01 in bytes 4 .. 5, and the value 0x20 in byte 8.
    EXPECT_EQ(sent[3], expect("04 AA 55 00 02 01 00 00 20 00 00 00 00"));
}

TEST_F(IspCommandTest, ValuesComeFromTheirReplyBytes) {
    Plug(65);
    // Bytes 8 .. 11 become the version and 12 .. 15 the security bytes. The reply's FA status
    // bytes are not copied into either.
    Reply("01 AA 55 00 FA FA FA FA 20 01 00 03 11 22 5A 5A");
    VersionBytes version{};
    SecurityBytes security{};
    ASSERT_EQ(isp_.GetFirmwareVersionBlock64(version, security).Code, ReturnCode::Ok);
    EXPECT_EQ(version, (VersionBytes{0x20, 0x01, 0x00, 0x03}));
    EXPECT_EQ(security, (SecurityBytes{0x11, 0x22, 0x5A, 0x5A}));

    // The four option blocks are read in sub-index order, and bytes 4 .. 7 of each fill the next
    // four entries.
    Reply("09 AA 55 00 C0 C1 C2 C3");
    Reply("09 AA 55 01 C4 C5 C6 C7");
    Reply("09 AA 55 02 C8 C9 CA CB");
    Reply("09 AA 55 03 CC CD CE CF");
    CodeOptions16 options{};
    ASSERT_EQ(isp_.GetCodeOption4(options).Code, ReturnCode::Ok);
    // For example, entry 5 is 0xC5, the second byte of block 01.
    for (std::size_t i = 0; i < options.size(); ++i)
        EXPECT_EQ(options[i], 0xC0 + i) << i;
}

// A reply is the request's when all of bytes 0 .. 3 agree; the sub-index
// counts as much as the command code.
TEST_F(IspCommandTest, HeaderDifferingOnlyInTheSubIndexIsRefused) {
    const struct {
        const char* name;
        int length;
        std::function<CommandResult(IspCommands&)> run;
        std::vector<const char*> replies;
    } kCases[] = {
        {"GetFirmwareVersion",
         9,
         [](IspCommands& c) {
             VersionBytes v;
             return c.GetFirmwareVersion(v);
         },
         {"01 AA 55 01 00 01 00 00"}},
        {"CompareIspPassword",
         9,
         [](IspCommands& c) { return c.CompareIspPassword(kPassword); },
         {"02 AA 55 01 FA FA FA FA"}},
        {"GetChipEraseResult",
         9,
         [](IspCommands& c) { return c.GetChipEraseResult(); },
         {"04 AA 55 01 FA FA FA FA"}},
        {"GetOptionAreaCheckSum",
         9,
         [](IspCommands& c) {
             std::uint16_t s;
             return c.GetOptionAreaCheckSum(0x0F00, s);
         },
         {"06 AA 55 00 FA FA 00 FE"}},
        {"GetCheckSum26",
         9,
         [](IspCommands& c) {
             std::uint16_t s;
             return c.GetCheckSum26(0, s);
         },
         {"26 AA 55 01 FA FA 00 00"}},
        {"GetFirmwareVersionBlock64",
         65,
         [](IspCommands& c) {
             VersionBytes v;
             SecurityBytes s;
             return c.GetFirmwareVersionBlock64(v, s);
         },
         {"01 AA 55 01 FA FA FA FA 20 01 00 03"}},
        {"EnableProgramBlock64",
         65,
         [](IspCommands& c) { return c.EnableProgramBlock64(0, 1); },
         {"05 AA 55 01 FA FA FA FA"}},
    };
    // A virtual clock stands in for the timeline here, because only the result code is checked.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeHidBackend fake;
        hid::HidDeviceTable table(fake);
        table.SetReportBlockSize(c.length - 1);
        platform::VirtualClock clock;
        IspCommands isp(table, clock);
        fake.AddInterface(FakeHidBackend::Interface(kPath, kVid, kPid, c.length));
        ASSERT_TRUE(table.OpenHidDevice(kVid, kPid));
        for (const char* reply : c.replies)
            fake.QueueReply(kPath, Hex(reply));
        // Each reply differs from its request only in byte 3. GetOptionAreaCheckSum sends
        // sub-index 01 and gets 00 back.
        EXPECT_EQ(c.run(isp).Code, ReturnCode::HeaderFailed);
    }
}

TEST_F(IspCommandTest, ChecksumIsAcknowledgedByBytesFourAndFiveAlone) {
    const struct {
        const char* reply;
        ReturnCode result;
        std::uint16_t checksum;
    } kCases[] = {
        {"06 AA 55 00 FA FA 34 12", ReturnCode::Ok, 0x1234},
        {"06 AA 55 00 FA FA FA FA", ReturnCode::Ok, 0xFAFA},
        {"06 AA 55 00 FA FA 00 00", ReturnCode::Ok, 0x0000},
        {"06 AA 55 00 FA F0 34 12", ReturnCode::AckFailed, 0x5555},
        {"06 AA 55 00 F0 FA 34 12", ReturnCode::AckFailed, 0x5555},
    };
    Plug(9);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.reply);
        Reply(c.reply);
        // The sentinel shows that a refused reply leaves the output untouched, as the two
        // AckFailed rows expect.
        std::uint16_t checksum = 0x5555;
        EXPECT_EQ(isp_.GetCheckSum(0, checksum).Code, c.result);
        EXPECT_EQ(checksum, c.checksum);
    }
}

// Reads of values check the header only; everything else wants ACK.
TEST_F(IspCommandTest, StatusIsCheckedOnlyWhereTheCommandAsksForIt) {
    Plug(9);
    // F0 status bytes do not fail a value read; bytes 4 .. 7 become the version as they stand.
    Reply("01 AA 55 00 F0 F0 F0 F0");
    VersionBytes version{};
    EXPECT_EQ(isp_.GetFirmwareVersion(version).Code, ReturnCode::Ok);
    EXPECT_EQ(version, (VersionBytes{0xF0, 0xF0, 0xF0, 0xF0}));

    Reply("09 AA 55 00 FB FB FB FB");
    Reply("09 AA 55 01 00 00 00 00");
    CodeOptions options{};
    EXPECT_EQ(isp_.GetCodeOption(options).Code, ReturnCode::Ok);
    EXPECT_EQ(options, (CodeOptions{0xFB, 0xFB, 0xFB, 0xFB, 0, 0, 0, 0}));

    // For the password compare all four of bytes 4 .. 7 count: one FB in byte 7 fails the
    // acknowledgement.
    Reply("02 AA 55 00 FA FA FA FB");
    EXPECT_EQ(isp_.CompareIspPassword(kPassword).Code, ReturnCode::AckFailed);
    // The first half is acknowledged, and the second half's FB bytes fail the whole option write.
    Reply("08 AA 55 00 FA FA FA FA");
    Reply("08 AA 55 01 FB FB FB FB");
    EXPECT_EQ(isp_.SetCodeOption(kOptions).Code, ReturnCode::AckFailed);
}

TEST_F(IspCommandTest, TransferFailuresGiveTheirCodesAndErrnoAndLeaveResultsAlone) {
    const struct {
        const char* name;
        // Transfers are counted from 1 across the fake's life. Here transfer 1 is the request send
        // and transfer 2 the reply read.
        int failing_transfer;
        CommandResult result;
    } kCases[] = {
        {"request not sent", 1, {ReturnCode::OutFailed, ETIMEDOUT}},
        {"reply not read", 2, {ReturnCode::InFailed, ETIMEDOUT}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeHidBackend fake;
        hid::HidDeviceTable table(fake);
        platform::VirtualClock clock;
        IspCommands isp(table, clock);
        fake.AddInterface(FakeHidBackend::Interface(kPath, kVid, kPid, 9));
        ASSERT_TRUE(table.OpenHidDevice(kVid, kPid));
        fake.QueueReply(kPath, Hex("01 AA 55 00 00 01 00 00"));
        fake.FailTransfer(c.failing_transfer, ETIMEDOUT);
        // The sentinel checks that a failed transfer writes nothing into the output.
        VersionBytes version = {9, 9, 9, 9};
        // The whole result is compared, so the backend's errno must reach CommandResult alongside
        // the code.
        EXPECT_EQ(isp.GetFirmwareVersion(version), c.result);
        EXPECT_EQ(version, (VersionBytes{9, 9, 9, 9}));
    }
}

TEST_F(IspCommandTest, MultiBlockReadKeepsTheWordsReadBeforeAFailure) {
    Plug(9);
    Reply("09 AA 55 00 C0 C1 C2 C3");
    Reply("09 AA 55 01 C4 C5 C6 C7");
    Reply("09 AA 55 01 C8 C9 CA CB");  // block 3 answered with block 2's header
    CodeOptions16 options{};
    EXPECT_EQ(isp_.GetCodeOption4(options).Code, ReturnCode::HeaderFailed);
    // The first two blocks' words are kept; the last eight entries stay zero as initialised.
    EXPECT_EQ(options, (CodeOptions16{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7}));
    // Three reads and no fourth, because the read stops at the first wrong header.
    EXPECT_EQ(Count("<"), 3);
}

// A send-only command is done once its report is accepted; nothing is read,
// whatever the device does next.
TEST_F(IspCommandTest, SendOnlyCommandsSucceedWhenTheReportIsAccepted) {
    const struct {
        const char* name;
        int length;
        std::function<CommandResult(IspCommands&)> run;
    } kCases[] = {
        {"EnableErase", 9, [](IspCommands& c) { return c.EnableErase(0, 0x40); }},
        {"ReturnUserMode", 9, [](IspCommands& c) { return c.ReturnUserMode(); }},
        {"EnableErase24", 9, [](IspCommands& c) { return c.EnableErase24(0, 0x74); }},
        {"ReturnUserMode27", 9, [](IspCommands& c) { return c.ReturnUserMode27(); }},
        {"CompareIspPasswordBlock64", 65,
         [](IspCommands& c) { return c.CompareIspPasswordBlock64(); }},
        {"SetEncryptionAlgorithmBlock64", 65,
         [](IspCommands& c) {
             return c.SetEncryptionAlgorithmBlock64({0, 0, 0xFF, 0xFF});
         }},
        {"EnableEraseBlock64", 65, [](IspCommands& c) { return c.EnableEraseBlock64(0, 0x40); }},
    };
    for (const auto& c : kCases) {
        for (const bool refused : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (refused ? ", refused" : ""));
            FakeHidBackend fake;  // no replies: any read would fail
            hid::HidDeviceTable table(fake);
            table.SetReportBlockSize(c.length - 1);
            platform::VirtualClock clock;
            IspCommands isp(table, clock);
            fake.AddInterface(FakeHidBackend::Interface(kPath, kVid, kPid, c.length));
            ASSERT_TRUE(table.OpenHidDevice(kVid, kPid));
            // Transfer 1 is the command's only send.
            if (refused) fake.FailTransfer(1, EPIPE);
            // A default-built result is what an accepted send must equal: no error code and no
            // errno.
            const CommandResult expected =
                refused ? CommandResult{ReturnCode::OutFailed, EPIPE} : CommandResult{};
            EXPECT_EQ(c.run(isp), expected);
            // Whether accepted or refused, exactly one transfer happens, and it is a send.
            ASSERT_EQ(fake.Log().size(), 1u);
            EXPECT_EQ(fake.Log()[0].Kind, testing::TransferKind::Set);
        }
    }
}

// The status request goes out once; the reads repeat 10 ms apart while the
// chip is busy, 50 at most, and the busy word is then the command's reply.
TEST_F(IspCommandTest, BusyDeviceIsReadExactlyFiftyTimes) {
    Plug(9);
    // The reply depends on the last report sent. After the 0x2A status request every read gets the
    // busy word F0, so the chip never stops being busy.
    fake_.SetResponder([](const std::string&, std::span<const std::uint8_t> last) {
        return std::optional<Bytes>(last[0] == 0x2A ? Hex("22 AA 55 00 F0 F0 F0 F0")
                                                    : Hex("00 00 00 00 00 00 00 00"));
    });
    // After 50 busy reads the busy reply itself is judged: its header matches, but F0 is no
    // acknowledgement.
    EXPECT_EQ(isp_.CompareIspPassword22(kPassword).Code, ReturnCode::AckFailed);
    EXPECT_EQ(Count("<"), 50);
    EXPECT_EQ(Count("> 2A AA 55 00 00 00 00 00"), 1);
    EXPECT_EQ(Count("delay 10"), 50);
    EXPECT_EQ(isp_.PollCount(), 50);

    timeline_.Clear();
    // This responder ignores the request and always answers with a 0x21 header and F0 data.
    fake_.SetResponder([](const std::string&, std::span<const std::uint8_t>) {
        return std::optional<Bytes>(Hex("21 AA 55 00 F0 F0 F0 F0"));
    });
    VersionBytes version{};
    // The 50th busy reply is taken as the result, and since a version read checks only the header,
    // F0 F0 F0 F0 becomes the version.
    EXPECT_EQ(isp_.GetFirmwareVersion21(version).Code, ReturnCode::Ok);
    EXPECT_EQ(version, (VersionBytes{0xF0, 0xF0, 0xF0, 0xF0}));
    EXPECT_EQ(Count("<"), 50);
}

TEST_F(IspCommandTest, BusyRepliesAreReadUntilTheResultArrives) {
    Plug(9);
    // Two busy replies and then an acknowledgement: three reads, each after a 10 ms wait, with the
    // status request sent only once.
    Replies({"25 AA 55 00 F0 F0 F0 F0", "25 AA 55 00 F0 F0 F0 F0", "25 AA 55 00 FA FA FA FA"});
    EXPECT_EQ(isp_.EnableProgram25(4, 3711).Code, ReturnCode::Ok);
    EXPECT_EQ(Wire(), (Steps{"> 25 AA 55 00 04 00 7F 0E", "delay 5", "> 2A AA 55 00 00 00 00 00",
                             "delay 10", "<", "delay 10", "<", "delay 10", "<"}));
    // Here PollCount equals the two busy replies read before the result arrived.
    EXPECT_EQ(isp_.PollCount(), 2);
}

TEST_F(IspCommandTest, EnterIspModeResendsOnceOnAWrongHeader) {
    const struct {
        const char* name;
        std::vector<const char*> replies;
        ReturnCode result;
    } kCases[] = {
        {"second reply right",
         {"2A AA 55 00 FA FA FA FA", "20 AA 55 00 FA FA FA FA"},
         ReturnCode::Ok},
        {"both wrong",
         {"2A AA 55 00 FA FA FA FA", "20 AA 55 01 FA FA FA FA"},
         ReturnCode::HeaderFailed},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeHidBackend fake;
        Timeline timeline;
        TimelineBackend backend(fake, timeline);
        hid::HidDeviceTable table(backend);
        TimelineClock clock(timeline);
        IspCommands isp(table, clock);
        fake.AddInterface(FakeHidBackend::Interface(kPath, kVid, kPid, 9));
        ASSERT_TRUE(table.OpenHidDevice(kVid, kPid));
        for (const char* reply : c.replies)
            fake.QueueReply(kPath, Hex(reply));

        EXPECT_EQ(isp.EnterIspMode20().Code, c.result);
        const Steps once = {"> 20 AA 55 00 00 00 00 00", "delay 5", "> 2A AA 55 00 00 00 00 00",
                            "delay 10", "<"};
        Steps twice = once;
        twice.insert(twice.end(), once.begin(), once.end());
        EXPECT_EQ(timeline.Entries(), twice);
    }
}

TEST_F(IspCommandTest, PolledCommandPassesOnTheStatusRequestsFailure) {
    Plug(9);
    // Transfer 1 is the 0x22 request; failing transfer 2 means nothing is read.
    fake_.FailTransfer(2, EPIPE);  // the 0x2A request
    EXPECT_EQ(isp_.CompareIspPassword22(kPassword), (CommandResult{ReturnCode::OutFailed, EPIPE}));
    // The count carries on from the first call: 3 is the next 0x22 request, 4 its 0x2A request and
    // 5 the first read.
    fake_.FailTransfer(5, EIO);  // the first read after the next 0x2A
    EXPECT_EQ(isp_.CompareIspPassword22(kPassword), (CommandResult{ReturnCode::InFailed, EIO}));
}

// The command's own waits: sleep then spin for 5 ms and more, spin only
// below that.
TEST_F(IspCommandTest, DelayTakesTwiceItsValueFromFiveMilliseconds) {
    Plug(9);
    // With this clock, from 5 ms on the sleep and the spin each advance NowMs by the full value,
    // so 5 takes 10 and 150 takes 300. Below 5 there is only the spin, so 4 takes 4.
    for (const auto& [ms, took] : {std::pair{4u, 4}, {5u, 10}, {150u, 300}}) {
        SCOPED_TRACE(ms);
        const std::int64_t before = clock_.NowMs();
        isp_.DelayMs(ms);
        EXPECT_EQ(clock_.NowMs() - before, took);
    }
}

}  // namespace
}  // namespace txisp::isp
