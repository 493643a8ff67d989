#pragma once

// An HID backend in front of another one (usually the simulated bus). Every
// call goes through; on the way a test may watch each transfer from the
// thread that makes it and act there: pull a device off the bus right after
// a given request, hold the programming worker until the test is ready, have
// the device answer garbage, or fail a chosen transfer with a chosen errno
// before it reaches the device. It also counts the searches (enumerations),
// so a test can tell whether the device table was searched.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hid/hid_backend.h"

namespace txisp::testing {

class FaultInjectingBackend final : public hid::HidBackend {
public:
    // Called with the whole report (report-ID byte first), before a
    // SET_REPORT goes through and after it did (with whether it went through).
    using BeforeSend = std::function<void(std::span<const std::uint8_t> report)>;
    using AfterSend = std::function<void(std::span<const std::uint8_t> report, bool ok)>;
    enum class Direction { Send, Receive };

    explicit FaultInjectingBackend(hid::HidBackend& inner) : inner_(inner) {}

    // Replace the hooks; an empty function removes one. Set them while no
    // transfer is going on.
    void OnBeforeSend(BeforeSend hook) {
        std::lock_guard lock(mutex_);
        before_send_ = std::make_shared<BeforeSend>(std::move(hook));
    }
    void OnAfterSend(AfterSend hook) {
        std::lock_guard lock(mutex_);
        after_send_ = std::make_shared<AfterSend>(std::move(hook));
    }

    // While on, every GET_REPORT that the device answers comes back with
    // pseudo-random bytes behind the report-ID byte (the same sequence for
    // the same seed).
    void AnswerGarbage(bool on, std::uint32_t seed = 0x2545F491u) {
        std::lock_guard lock(mutex_);
        garbage_ = on;
        state_ = seed == 0 ? 1 : seed;
    }
    bool AnsweringGarbage() const {
        std::lock_guard lock(mutex_);
        return garbage_;
    }

    // The n-th SET_REPORT (Send) or GET_REPORT (Receive) from now on, counted
    // from 1, fails with `system_error`; the device never sees it.
    void FailTransfer(Direction direction, int n, int system_error) {
        std::lock_guard lock(mutex_);
        Counter& counter = direction == Direction::Send ? sends_ : receives_;
        counter.Failing = counter.Seen + n;
        counter.SystemError = system_error;
    }

    // Enumerations since the last ClearSearches.
    int Searches() const { return searches_.load(); }
    void ClearSearches() { searches_.store(0); }

    std::vector<hid::HidInterfaceInfo> Enumerate(hid::InterfaceClass interface_class) override {
        ++searches_;
        return inner_.Enumerate(interface_class);
    }
    std::optional<std::string> ProbeOpen(const std::string& path) override {
        return inner_.ProbeOpen(path);
    }

    hid::TransferResult SetFeature(const std::string& path,
                                   std::span<const std::uint8_t> report) override {
        if (const auto hook = Hook(before_send_); hook && *hook) (*hook)(report);
        hid::TransferResult sent = Injected(sends_);
        if (sent) sent = inner_.SetFeature(path, report);
        if (const auto hook = Hook(after_send_); hook && *hook) (*hook)(report, sent.ok());
        return sent;
    }

    hid::TransferResult GetFeature(const std::string& path,
                                   std::span<std::uint8_t> report) override {
        if (const hid::TransferResult injected = Injected(receives_); !injected) return injected;
        const hid::TransferResult received = inner_.GetFeature(path, report);
        if (!received) return received;
        std::lock_guard lock(mutex_);
        if (garbage_) {
            for (std::size_t i = 1; i < report.size(); ++i)
                report[i] = NextGarbageByte();
        }
        return received;
    }

    std::unique_ptr<hid::DeviceNotifications> RegisterUsbNotification() override {
        return inner_.RegisterUsbNotification();
    }

private:
    struct Counter {
        int Seen = 0;
        int Failing = 0;  // 0: none
        int SystemError = 0;
    };

    // Counts the transfer; the failure injected for it, if any.
    hid::TransferResult Injected(Counter& counter) {
        std::lock_guard lock(mutex_);
        if (++counter.Seen != counter.Failing) return hid::TransferResult::Done();
        return hid::TransferResult::Failed(counter.SystemError);
    }

    template <typename Fn>
    std::shared_ptr<Fn> Hook(const std::shared_ptr<Fn>& hook) const {
        std::lock_guard lock(mutex_);
        return hook;
    }

    // xorshift32: cheap, and the same bytes on every run.
    std::uint8_t NextGarbageByte() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<std::uint8_t>(state_ >> 24);
    }

    hid::HidBackend& inner_;
    mutable std::mutex mutex_;
    std::shared_ptr<BeforeSend> before_send_;
    std::shared_ptr<AfterSend> after_send_;
    Counter sends_;
    Counter receives_;
    bool garbage_ = false;
    std::uint32_t state_ = 1;
    std::atomic<int> searches_{0};
};

}  // namespace txisp::testing
