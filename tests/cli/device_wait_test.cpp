// --wait: searching again until a device is plugged in, on a simulated bus
// and a virtual clock so that no test waits for real.

#include "cli/device_wait.h"

#include <gtest/gtest.h>

#include "app/device_search.h"
#include "hid/hid_device_table.h"
#include "platform/clock.h"
#include "sim/sim_bus.h"

namespace txisp::cli {
namespace {

class DeviceWait : public ::testing::Test {
protected:
    DeviceWait() {
        sim::SimDeviceConfig config;
        config.Chip = "TX5K3317";
        device_ = *bus_.Plug(config);
    }

    app::DeviceSearch Search() {
        return app::SearchDevice(table_, app::SearchRequestFor({0x5E3A, 0x3442}, std::nullopt));
    }

    // Pauses advance the virtual clock; the device comes back in the
    // `replug_at`-th pause (never when 0).
    SearchPause PauseReplugging(int replug_at) {
        return [this, replug_at](int ms) {
            pauses_.push_back(ms);
            clock_.Advance(ms);
            if (static_cast<int>(pauses_.size()) == replug_at) bus_.Replug(device_);
        };
    }

    platform::VirtualClock clock_;
    sim::SimBus bus_{clock_};
    hid::HidDeviceTable table_{bus_};
    int device_ = 0;
    std::vector<int> pauses_;
};

TEST_F(DeviceWait, FindsADevicePluggedInWhileWaiting) {
    bus_.Unplug(device_);
    const app::DeviceSearch outcome =
        WaitForDevice([this] { return Search(); }, clock_, 5000, PauseReplugging(3));
    EXPECT_EQ(outcome.Result, app::SearchResult::Found);
    EXPECT_EQ(pauses_.size(), 3u);
    EXPECT_EQ(table_.GetDeviceCount(), 1);
}

TEST_F(DeviceWait, GivesUpAtTheDeadlineWithoutOvershooting) {
    bus_.Unplug(device_);
    const std::int64_t start = clock_.NowMs();
    const app::DeviceSearch outcome =
        WaitForDevice([this] { return Search(); }, clock_, 1100, PauseReplugging(0));
    EXPECT_EQ(outcome.Result, app::SearchResult::NotFound);
    EXPECT_EQ(clock_.NowMs() - start, 1100);
    EXPECT_EQ(pauses_, (std::vector<int>{250, 250, 250, 250, 100}));
}

TEST_F(DeviceWait, PresentDeviceNeedsNoPause) {
    const app::DeviceSearch outcome =
        WaitForDevice([this] { return Search(); }, clock_, 1000, PauseReplugging(0));
    EXPECT_EQ(outcome.Result, app::SearchResult::Found);
    EXPECT_TRUE(pauses_.empty());
}

}  // namespace
}  // namespace txisp::cli
