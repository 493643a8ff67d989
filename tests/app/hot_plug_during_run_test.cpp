// Devices coming and going while a run is going: the window must leave the
// device table to the worker (no search until the run has ended), the run
// must end with the outcome of the device it programs, and the window must
// see the bus as it is afterwards.
//
// The worker is held at chosen points of the programming phase, so that the
// test's plugging happens while the run is going, on every machine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "station_harness.h"
#include "support/fault_injecting_backend.h"

namespace txisp::app::testing {
namespace {

using ::testing::IsEmpty;

// Holds the thread that reaches it until the test opens it.
class Gate {
public:
    void HoldHere() {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    bool WaitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
};

// The embedded sample product with one device, its transfers through a tap
// that holds the worker after 10 % and after 60 % of the data blocks.
class HotPlugDuringRunTest : public StationTest {
protected:
    void SetUp() override {
        device_ = Plug(SampleProductDevice());
        resources_ = SampleProductBundle();
        dialog_ = std::make_unique<Station>(StationDeps{
            view_, prompts_, tap_, clock_, resources_, TempFolder(), StateFolder(), ProgramPath()});
        dialog_->Initialize();
        ASSERT_EQ(view_.Text(ControlId::DeviceRevBox), "0x100");

        auto blocks = std::make_shared<int>(0);
        auto announced = std::make_shared<int>(0);
        tap_.OnAfterSend([this, blocks, announced](std::span<const std::uint8_t> report, bool) {
            // Enable Program (05 AA 55 00 address count) announces the blocks;
            // the 8-byte reports after it are the data.
            if (*announced == 0) {
                if (report[1] == 0x05 && report[2] == 0xAA && report[3] == 0x55)
                    *announced = report[7] | report[8] << 8;
                return;
            }
            ++*blocks;
            if (*blocks == *announced / 10) at_10_percent_.HoldHere();
            if (*blocks == *announced * 6 / 10) at_60_percent_.HoldHere();
        });
    }

    void TearDown() override {
        // A failed assertion must not leave the worker held: the window's end
        // waits for it.
        at_10_percent_.Open();
        at_60_percent_.Open();
        dialog_.reset();
        view_.RunQueued();
    }

    // Hands the notifications that are pending to the window, as its event
    // loop does when the descriptor becomes readable.
    void DeliverNotifications() {
        pollfd ready{Dialog().DeviceNotificationFd(), POLLIN, 0};
        if (::poll(&ready, 1, 0) == 1) DeviceNotifications();
    }

    txisp::testing::FaultInjectingBackend tap_{bus_};
    Gate at_10_percent_;
    Gate at_60_percent_;
    int device_ = -1;
};

TEST_F(HotPlugDuringRunTest, DeviceRepluggedWhileProgrammedFailsTheRunAndIsProgrammedNextTime) {
    Start();
    ASSERT_TRUE(at_10_percent_.WaitUntilHeld());
    tap_.ClearSearches();

    // The cable is pulled and put back: the device powers up in its boot
    // loader (its application is half erased), under new paths.
    bus_.Unplug(device_);
    bus_.Replug(device_);
    DeliverNotifications();
    EXPECT_EQ(tap_.Searches(), 0) << "the window searched while the worker had the table";
    at_10_percent_.Open();
    at_60_percent_.Open();
    FinishRun();

    EXPECT_EQ(view_.Log().back(), "Program fail");
    EXPECT_EQ(view_.Text(ControlId::FailCount), "1");
    EXPECT_EQ(view_.Text(ControlId::StatusText), "Programming");
    EXPECT_EQ(Dialog().LastRunReport()->Devices.at(0).FailureText(), "Program Failed!!");
    EXPECT_GT(tap_.Searches(), 0) << "the change during the run is handled after it";
    EXPECT_THAT(Prompts(), IsEmpty());

    // The boot loader is found under its own identity and takes the image.
    StartAndFinish();
    EXPECT_EQ(view_.Log().back(), "Program successfully");
    EXPECT_EQ(view_.Text(ControlId::SuccessCount), "1");
    EXPECT_EQ(view_.Text(ControlId::FailCount), "1");
    // Back in its application under the product's identity.
    DeliverNotifications();
    EXPECT_EQ(view_.Text(ControlId::DeviceRevBox), "0x101");
}

// A hundred arrivals and removals (another device of the same product going
// in and out) from another thread while the worker transfers: the window
// reads every notification and searches nothing until the run has ended,
// then once.
TEST_F(HotPlugDuringRunTest, StormOfNotificationsLeavesTheRunAlone) {
    constexpr int kPlugs = 50;
    const auto watch = bus_.RegisterUsbNotification();
    Start();
    ASSERT_TRUE(at_10_percent_.WaitUntilHeld());
    tap_.ClearSearches();
    view_.ClearCalls();

    std::atomic<bool> storm_over{false};
    std::thread storm([&] {
        for (int i = 0; i < kPlugs; ++i) {
            Result<int> plugged = bus_.Plug(SampleProductDevice());
            if (plugged.ok()) bus_.Unplug(*plugged);
            std::this_thread::yield();
        }
        storm_over = true;
    });
    at_10_percent_.Open();
    while (!storm_over) {
        pollfd ready{Dialog().DeviceNotificationFd(), POLLIN, 1};
        if (::poll(&ready, 1, 1) == 1) DeviceNotifications();
        view_.RunQueued();
    }
    storm.join();
    DeliverNotifications();
    EXPECT_EQ(watch->ReadEvents().size(), 2u * kPlugs);
    EXPECT_EQ(tap_.Searches(), 0) << "the window searched while the worker had the table";
    EXPECT_TRUE(State().Busy) << "the run ended before the storm did";

    at_60_percent_.Open();
    FinishRun();

    EXPECT_EQ(view_.Log().back(), "Program successfully");
    EXPECT_EQ(view_.Text(ControlId::SuccessCount), "1");
    EXPECT_EQ(view_.CountCalls("text 1049"), 1) << "one search after the run for them all";
    EXPECT_EQ(view_.Text(ControlId::DeviceRevBox), "0x101");
    EXPECT_THAT(Prompts(), IsEmpty());

    // The table holds the one device left: no device list, and it programs.
    StartAndFinish();
    EXPECT_EQ(view_.Log().back(), "Program successfully");
    EXPECT_EQ(view_.Text(ControlId::SuccessCount), "2");
    EXPECT_THAT(view_.DeviceLists(), IsEmpty());
}

}  // namespace
}  // namespace txisp::app::testing
