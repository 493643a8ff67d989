// Feature-report transfers through the device table, against the scripted
// backend.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <latch>
#include <numeric>
#include <thread>

#include "hid/hid_device_table.h"
#include "support/fake_hid_backend.h"
#include "trace_capture.h"

namespace txisp::hid {
namespace {

using testing::FakeHidBackend;
using testing::LoggedTransfer;
using testing::TransferKind;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kVid = 0x5E3A;
constexpr std::uint16_t kPid = 0x7300;
// The single interface path used by the scripted backend in these tests.
const std::string kPath = "/dev/hidraw4";

// Bytes first, first + 1, ... (wrapping).
Bytes Ramp(std::size_t n, std::uint8_t first) {
    // Values wrap as uint8_t: Ramp(3, 0xFE) is FE FF 00.
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

class FeatureExchangeTest : public ::testing::Test {
protected:
    // One device with reports of `length` bytes, found and selected.
    void Plug(int length) {
        backend_.AddInterface(FakeHidBackend::Interface(kPath, kVid, kPid, length));
        // A report of `length` bytes is one report-ID byte plus length - 1 payload bytes. The
        // search accepts a device only when its report length is the block size plus 1.
        table_.SetReportBlockSize(length - 1);
        ASSERT_TRUE(table_.OpenHidDevice(kVid, kPid));
        // Select the single record explicitly so the fixture's transfers always target index 0.
        table_.SelectDevice(0);
    }
    TransferResult Send(const Bytes& block) { return table_.SendFeatureBlock(block); }
    TransferResult Receive(Bytes& block) { return table_.ReceiveFeatureBlock(block); }
    // Returns a default LoggedTransfer when nothing was logged, so a test can read it without
    // checking the log first.
    LoggedTransfer LastTransfer() const {
        const auto log = backend_.Log();
        return log.empty() ? LoggedTransfer{} : log.back();
    }

    // backend_ is declared before table_, so the backend exists when the table is built from it.
    FakeHidBackend backend_;
    HidDeviceTable table_{backend_};
};

TEST_F(FeatureExchangeTest, LongBlocksAreCutToTheReportBothWays) {
    const struct {
        int length;
        std::size_t block;
    } kCases[] = {{9, 9}, {9, 64}, {65, 65}, {65, 100}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "L " << c.length << ", n " << c.block);
        FakeHidBackend backend;
        backend.AddInterface(FakeHidBackend::Interface(kPath, kVid, kPid, c.length));
        HidDeviceTable table(backend);
        // Each case uses a fresh backend and table and sets the block size so that this report
        // length is accepted.
        table.SetReportBlockSize(c.length - 1);
        ASSERT_TRUE(table.OpenHidDevice(kVid, kPid));
        // The payload is L - 1 bytes. With L 9 and n 64, the report sent is 00 10 11 12 13 14 15
        // 16 17 and bytes 8 to 63 of the block are dropped.
        const auto payload = static_cast<std::size_t>(c.length - 1);

        const Bytes out = Ramp(c.block, 0x10);
        ASSERT_TRUE(table.SendFeatureBlock(out));
        // The report starts with ID 0, followed by the payload.
        Bytes expected_report = {0x00};
        expected_report.insert(expected_report.end(), out.begin(), out.begin() + payload);
        EXPECT_EQ(backend.Log().back().Report, expected_report);

        // The queued reply is the payload the next get returns. The block receives those L - 1
        // bytes and no more.
        backend.QueueReply(kPath, Ramp(payload, 0x80));
        Bytes in(c.block, 0xEE);
        ASSERT_TRUE(table.ReceiveFeatureBlock(in));
        Bytes expected_block = Ramp(payload, 0x80);
        expected_block.resize(c.block, 0xEE);  // nothing written past L - 1 bytes
        EXPECT_EQ(in, expected_block);
    }
}

// The 8-byte commands go to 65-byte devices too; the 56 bytes behind them
// carry what the previous transfer left, whichever way it went.
TEST_F(FeatureExchangeTest, ShortBlockSendsTheRestAsThePreviousTransferLeftIt) {
    // The 64 bytes fill every payload byte of the 65-byte report, so the leftovers are easy to
    // recognise.
    const Bytes previous_payload = Ramp(64, 0x40);
    const struct {
        const char* name;
        bool previous_was_receive;
    } kCases[] = {{"after a send", false}, {"after a receive", true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeHidBackend backend;
        backend.AddInterface(FakeHidBackend::Interface(kPath, kVid, kPid, 65));
        HidDeviceTable table(backend);
        table.SetReportBlockSize(64);
        ASSERT_TRUE(table.OpenHidDevice(kVid, kPid));
        // Either a reply or a sent block leaves the table's report buffer holding bytes 40 to 7F.
        if (c.previous_was_receive) {
            backend.QueueReply(kPath, previous_payload);
            Bytes in(64);
            ASSERT_TRUE(table.ReceiveFeatureBlock(in));
        } else {
            ASSERT_TRUE(table.SendFeatureBlock(previous_payload));
        }

        const Bytes command = {0x01, 0xAA, 0x55, 0x00, 0x10, 0x20, 0x30, 0x40};
        ASSERT_TRUE(table.SendFeatureBlock(command));
        const Bytes sent = backend.Log().back().Report;
        // The report keeps its full 65 bytes: ID 0, the 8 command bytes, then payload bytes 8 to
        // 63 of the previous transfer, that is 48 to 7F.
        ASSERT_EQ(sent.size(), 65u);
        EXPECT_EQ(sent[0], 0x00);
        EXPECT_EQ(Bytes(sent.begin() + 1, sent.begin() + 9), command);
        EXPECT_EQ(Bytes(sent.begin() + 9, sent.end()),
                  Bytes(previous_payload.begin() + 8, previous_payload.end()));
    }
}

TEST_F(FeatureExchangeTest, ReportBufferStartsZeroed) {
    Plug(65);
    ASSERT_TRUE(Send(Bytes(8, 0xFF)));
    const Bytes sent = LastTransfer().Report;
    // With no transfer before this one, report bytes 9 to 64, 56 bytes, are all zero.
    EXPECT_EQ(Bytes(sent.begin() + 9, sent.end()), Bytes(56, 0x00));
}

TEST_F(FeatureExchangeTest, FailedReceiveLeavesTheBlockUntouched) {
    Plug(9);
    backend_.QueueReply(kPath, Ramp(8, 1));
    // Transfers are counted from 1, so the next transfer, the receive below, fails.
    backend_.FailTransfer(1);
    const Bytes before = Ramp(8, 0xA0);
    Bytes block = before;
    // The failure neither writes the block nor uses up the queued reply.
    EXPECT_FALSE(Receive(block));
    EXPECT_EQ(block, before);

    // The reply is still waiting; once it is read, nothing is queued and
    // nobody answers: also a failure.
    ASSERT_TRUE(Receive(block));
    EXPECT_FALSE(Receive(block));
    EXPECT_EQ(block, Ramp(8, 1));
}

// Counting from 1, only the second send fails; the third succeeds again.
TEST_F(FeatureExchangeTest, InjectedFailureFailsThatTransferOnly) {
    Plug(9);
    backend_.FailTransfer(2);
    EXPECT_TRUE(Send(Ramp(8, 0)));
    EXPECT_FALSE(Send(Ramp(8, 0)));
    EXPECT_TRUE(Send(Ramp(8, 0)));
}

// The errno of a failure reaches the caller unchanged, whether the backend
// or the table itself refused the transfer.
TEST_F(FeatureExchangeTest, FailureCarriesItsSystemError) {
    const struct {
        const char* name;
        // Runs after the search and after a reply is queued, so each case breaks one part of an
        // otherwise working setup.
        std::function<void(FakeHidBackend&, HidDeviceTable&)> arrange;
        bool receive;
        int system_error;
    } kCases[] = {
        {"send failed by the device", [](auto& b, auto&) { b.FailTransfer(1, ETIMEDOUT); }, false,
         ETIMEDOUT},
        {"receive failed by the device", [](auto& b, auto&) { b.FailTransfer(1, EPROTO); }, true,
         EPROTO},
        {"device unplugged", [](auto& b, auto&) { b.Unplug(kPath); }, false, ENODEV},
        {"interface not open to the user",
         [](auto& b, auto&) {
             // The same path comes back as an interface the user may not open, and a receive from
             // it reports EACCES.
             b.Unplug(kPath);
             auto denied = FakeHidBackend::Interface(kPath, kVid, kPid, 9);
             denied.OpenError = "permission denied";
             b.AddInterface(denied);
         },
         true, EACCES},
        {"no device found", [](auto&, auto& t) { t.OpenHidDevice(kVid, 0x1234); }, false, ENODEV},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh backend and table per case keep injected failures and unplugs from reaching the
        // next case.
        FakeHidBackend backend;
        backend.AddInterface(FakeHidBackend::Interface(kPath, kVid, kPid, 9));
        HidDeviceTable table(backend);
        ASSERT_TRUE(table.OpenHidDevice(kVid, kPid));
        backend.QueueReply(kPath, Ramp(8, 1));
        c.arrange(backend, table);
        Bytes block(8);
        const TransferResult result =
            c.receive ? table.ReceiveFeatureBlock(block) : table.SendFeatureBlock(block);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.SystemError(), c.system_error);
    }
}

TEST_F(FeatureExchangeTest, UnpluggedDeviceFailsWithoutATransfer) {
    Plug(9);
    backend_.Unplug(kPath);
    Bytes block = Ramp(8, 0x30);
    EXPECT_FALSE(Send(block));
    EXPECT_FALSE(Receive(block));
    EXPECT_EQ(block, Ramp(8, 0x30));
    // Neither transfer reaches the log, but the backend counts both as refused. The block keeps
    // its bytes.
    EXPECT_TRUE(backend_.Log().empty());
    EXPECT_EQ(backend_.RefusedTransfers(), 2);
}

TEST_F(FeatureExchangeTest, NothingFoundMeansNothingSent) {
    EXPECT_FALSE(table_.OpenHidDevice(kVid, kPid));
    Bytes block(8);
    EXPECT_FALSE(Send(block));
    EXPECT_FALSE(Receive(block));
    EXPECT_TRUE(backend_.Log().empty());
    // Unlike the unplugged case, the table refuses by itself and the backend sees no attempt at
    // all.
    EXPECT_EQ(backend_.RefusedTransfers(), 0);
}

TEST_F(FeatureExchangeTest, SelectedDeviceGetsTheTransfer) {
    backend_.AddInterface(FakeHidBackend::Interface("/dev/hidraw1", kVid, kPid, 9));
    backend_.AddInterface(FakeHidBackend::Interface("/dev/hidraw2", kVid, kPid, 9));
    ASSERT_TRUE(table_.OpenHidDevice(kVid, kPid));
    // Records follow the order the interfaces were added. Index 5 is out of range and falls back
    // to record 0, /dev/hidraw1.
    for (int index : {1, 0, 5}) {
        SCOPED_TRACE(index);
        table_.SelectDevice(index);
        ASSERT_TRUE(Send(Bytes(8)));
        EXPECT_EQ(LastTransfer().Path, index == 1 ? "/dev/hidraw2" : "/dev/hidraw1");
    }
}

TEST_F(FeatureExchangeTest, EveryTransferIsTracedAsHex) {
    testing::TraceCapture trace;
    Plug(9);
    ASSERT_TRUE(Send({0x01, 0xAA, 0x55, 0x00, 0xFA, 0xFA, 0xFA, 0xFA}));
    // The 6 queued bytes are traced as a full 9-byte report, padded with zeros.
    backend_.QueueReply(kPath, {0x01, 0xAA, 0x55, 0x00, 0x12, 0x34});
    Bytes block(8);
    ASSERT_TRUE(Receive(block));
    // Counting from 1, the send, the receive and this send, the third transfer is the one that
    // fails.
    backend_.FailTransfer(3);
    EXPECT_FALSE(Send(Bytes(8, 0x11)));
    // A password's bytes go out, but the trace masks them.
    ASSERT_TRUE(table_.SendFeatureBlock(Bytes{0x02, 0xAA, 0x55, 0x40, 0x17, 0x29, 0x58, 0x00},
                                        SecretBytes{3, 4}));
    EXPECT_EQ(LastTransfer().Report, (Bytes{0x00, 0x02, 0xAA, 0x55, 0x40, 0x17, 0x29, 0x58, 0x00}));
    EXPECT_EQ(trace.Lines(platform::TraceLevel::Raw),
              (std::vector<std::string>{
                  "send /dev/hidraw4: 00 01 AA 55 00 FA FA FA FA",
                  "receive /dev/hidraw4: 00 01 AA 55 00 12 34 00 00",
                  "send /dev/hidraw4 failed: 00 11 11 11 11 11 11 11 11",
                  "send /dev/hidraw4: 00 02 AA 55 ** ** ** ** 00",
              }));
}

// --- Which thread may use the table ---------------------------------------

TEST_F(FeatureExchangeTest, WorkerUsesTheTableForARunAndHandsItBack) {
    Plug(9);
    // The responder answers every request with the bytes that were sent, so the worker expects to
    // read its own block back.
    backend_.SetResponder([](const std::string&, std::span<const std::uint8_t> sent) {
        return std::optional<Bytes>(Bytes(sent.begin(), sent.end()));
    });
    // The creating thread gives the table up so that the worker can claim it.
    ASSERT_TRUE(table_.Release());

    // worker_holds_it makes this thread check only after the claim. window_has_looked keeps the
    // worker holding the table while the checks run.
    std::latch worker_holds_it(1), window_has_looked(1);
    bool worker_ok = false;
    std::thread worker([&] {
        HidTableClaim claim(table_);
        // A claim converts to true only when it obtained the table.
        worker_ok = static_cast<bool>(claim);
        worker_holds_it.count_down();
        window_has_looked.wait();
        Bytes echo(8);
        worker_ok = worker_ok && table_.SendFeatureBlock(Ramp(8, 5)) &&
                    table_.ReceiveFeatureBlock(echo) && echo == Ramp(8, 5);
    });
    worker_holds_it.wait();
    EXPECT_FALSE(table_.OwnedByThisThread());
    // Claim fails while another thread holds the table.
    EXPECT_FALSE(table_.Claim());
    window_has_looked.count_down();
    worker.join();

    EXPECT_TRUE(worker_ok);
    // The worker's claim ended with its scope, so the table is free to claim again.
    ASSERT_TRUE(table_.Claim());
    EXPECT_TRUE(table_.OwnedByThisThread());
    EXPECT_TRUE(Send(Bytes(8)));
}

TEST_F(FeatureExchangeTest, OwnerKeepsTheTableThroughItsOwnClaim) {
    {
        HidTableClaim claim(table_);
        // The creating thread already owns the table, so its own claim succeeds. Ending the claim
        // does not take ownership away.
        EXPECT_TRUE(static_cast<bool>(claim));
    }
    EXPECT_TRUE(table_.OwnedByThisThread());
}

TEST_F(FeatureExchangeTest, OnlyTheOwnerReleases) {
    // Starts as true, so a false result shows the other thread's Release ran and was refused.
    bool released = true;
    std::thread([&] { released = table_.Release(); }).join();
    EXPECT_FALSE(released);
    EXPECT_TRUE(table_.OwnedByThisThread());
}

// Debug builds stop at the first misuse; release builds refuse it.
TEST_F(FeatureExchangeTest, TransfersAndSearchesFromAnotherThreadAreRefused) {
    // The threadsafe style re-runs the test in the child process, which matters here because the
    // test creates threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Plug(9);
    // Runs the operation on a new thread and waits for it. In builds where the misuse does not
    // stop the program, the inner check requires the refusal.
    const auto from_other_thread = [this](auto operation) {
        bool result = true;
        std::thread([&] { result = operation(); }).join();
        return result;
    };
    const auto send = [this] { return table_.SendFeatureBlock(Bytes(8)).ok(); };
    const auto receive = [this] {
        Bytes block(8);
        return table_.ReceiveFeatureBlock(block).ok();
    };
    const auto search = [this] { return table_.OpenHidDevice(kVid, kPid); };
    EXPECT_DEBUG_DEATH(EXPECT_FALSE(from_other_thread(send)), "does not own");
    EXPECT_DEBUG_DEATH(EXPECT_FALSE(from_other_thread(receive)), "does not own");
    EXPECT_DEBUG_DEATH(EXPECT_FALSE(from_other_thread(search)), "does not own");
    // None of the refused calls reached the backend, and the refused search left the single record
    // in place.
    EXPECT_TRUE(backend_.Log().empty());
    EXPECT_EQ(table_.GetDeviceCount(), 1);
}

}  // namespace
}  // namespace txisp::hid
