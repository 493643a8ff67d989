/*
 * Implements the scripted HID bus declared in the matching header: a mutex-guarded list of
 * interfaces, per-path reply queues, an optional responder and a transfer counter decide how each
 * SetFeature and GetFeature ends, and each transfer that reaches an interface is logged. Reach is
 * the shared gate for both transfers: it refuses unknown or unopenable paths and numbers the rest
 * so FailTransfer can target one. AddInterface, Unplug and Announce pass a DeviceChange through
 * Notify to each Channel still held by a FakeNotifications from RegisterUsbNotification. The
 * backend keeps only weak references, so dropping that object unregisters it.
 */
#include "support/fake_hid_backend.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/files.h"

namespace txisp::testing {

using hid::DeviceChange;
using hid::DeviceChangeKind;
using hid::HidInterfaceInfo;
using hid::InterfaceClass;

// The queue behind one registration; an eventfd makes it pollable.
class FakeHidBackend::Channel {
public:
    // Nonblocking, so Drain's read returns at once when the counter is already zero instead of
    // blocking; the counter only signals readiness, and the events live in pending_.
    Channel() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

    int fd() const { return fd_.get(); }

    // Adds one to the eventfd counter so a poll on fd() reports readable; three pushes before a
    // drain leave it at 3, and the single read in Drain resets it to 0.
    void Push(const DeviceChange& change) {
        std::lock_guard lock(mutex_);
        pending_.push_back(change);
        const std::uint64_t one = 1;
        (void)!::write(fd_.get(), &one, sizeof one);
    }

    // Reading the counter and swapping out the queue happen under the same lock as Push, so the
    // counter stays nonzero exactly while changes are pending.
    std::vector<DeviceChange> Drain() {
        std::lock_guard lock(mutex_);
        std::uint64_t count = 0;
        (void)!::read(fd_.get(), &count, sizeof count);
        return std::exchange(pending_, {});
    }

private:
    platform::UniqueFd fd_;
    std::mutex mutex_;
    std::vector<DeviceChange> pending_;
};

namespace {

class FakeNotifications final : public hid::DeviceNotifications {
public:
    explicit FakeNotifications(std::shared_ptr<FakeHidBackend::Channel> channel)
        : channel_(std::move(channel)) {}
    int PollFd() const override { return channel_->fd(); }
    std::vector<DeviceChange> ReadEvents() override { return channel_->Drain(); }

private:
    std::shared_ptr<FakeHidBackend::Channel> channel_;
};

}  // namespace

// No OpenError is set, so the interface opens. PhysicalPath is built before path is moved into
// Path, since a moved-from string may be empty; path "a" gives "fake-a".
HidInterfaceInfo FakeHidBackend::Interface(std::string path, std::uint16_t vid, std::uint16_t pid,
                                           int report_length, InterfaceClass interface_class) {
    HidInterfaceInfo info;
    info.PhysicalPath = "fake-" + path;
    info.Path = std::move(path);
    info.Class = interface_class;
    info.Vid = vid;
    info.Pid = pid;
    info.FeatureReportByteLength = report_length;
    return info;
}

// The change copies the path before info is moved; Notify runs after the lock is released because
// it takes mutex_ itself.
void FakeHidBackend::AddInterface(HidInterfaceInfo info) {
    const DeviceChange change{DeviceChangeKind::Arrival, info.Path};
    {
        std::lock_guard lock(mutex_);
        interfaces_.push_back(std::move(info));
    }
    Notify(change);
}

void FakeHidBackend::Unplug(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(interfaces_, [&](const HidInterfaceInfo& info) { return info.Path == path; });
    }
    Notify({DeviceChangeKind::Removal, path});
}

void FakeHidBackend::Announce(DeviceChange change) {
    Notify(change);
}

void FakeHidBackend::SetNotificationsAvailable(bool available) {
    std::lock_guard lock(mutex_);
    notifications_available_ = available;
}

void FakeHidBackend::QueueReply(const std::string& path, std::vector<std::uint8_t> payload) {
    std::lock_guard lock(mutex_);
    replies_[path].push_back(std::move(payload));
}

void FakeHidBackend::SetResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void FakeHidBackend::FailTransfer(int n, int system_error) {
    std::lock_guard lock(mutex_);
    failing_[n] = system_error;
}

std::vector<LoggedTransfer> FakeHidBackend::Log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

int FakeHidBackend::RefusedTransfers() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

// Copies in the order added, clearing OpenError only on the copies; the stored entries keep it for
// ProbeOpen and Reach.
std::vector<HidInterfaceInfo> FakeHidBackend::Enumerate(InterfaceClass interface_class) {
    std::lock_guard lock(mutex_);
    std::vector<HidInterfaceInfo> listed;
    for (const HidInterfaceInfo& info : interfaces_) {
        if (info.Class != interface_class) continue;
        listed.push_back(info);
        listed.back().OpenError.reset();
    }
    return listed;
}

std::optional<std::string> FakeHidBackend::ProbeOpen(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(interfaces_.begin(), interfaces_.end(),
                     [&](const HidInterfaceInfo& info) { return info.Path == path; });
    if (found == interfaces_.end()) return platform::ErrnoText(ENODEV);
    return found->OpenError;
}

// Caller holds mutex_. Refused transfers do not advance transfers_, so they never shift
// FailTransfer's numbering; after FailTransfer(2, EIO) the second reaching transfer returns Done
// here with failure set to EIO.
hid::TransferResult FakeHidBackend::Reach(const std::string& path, int& failure) {
    const auto found =
        std::find_if(interfaces_.begin(), interfaces_.end(),
                     [&](const HidInterfaceInfo& info) { return info.Path == path; });
    if (found == interfaces_.end() || found->OpenError) {
        ++refused_;
        return hid::TransferResult::Failed(found == interfaces_.end() ? ENODEV : EACCES);
    }
    const auto failing = failing_.find(++transfers_);
    failure = failing == failing_.end() ? 0 : failing->second;
    return hid::TransferResult::Done();
}

hid::TransferResult FakeHidBackend::SetFeature(const std::string& path,
                                               std::span<const std::uint8_t> report) {
    std::lock_guard lock(mutex_);
    int failure = 0;
    if (const hid::TransferResult reached = Reach(path, failure); !reached) return reached;
    // Logged even when a failure is injected, with Ok false; only a successful set stores the
    // bytes after the report ID for the responder.
    log_.push_back({TransferKind::Set, path, {report.begin(), report.end()}, failure == 0});
    if (failure != 0) return hid::TransferResult::Failed(failure);
    if (!report.empty()) last_sent_[path].assign(report.begin() + 1, report.end());
    return hid::TransferResult::Done();
}

hid::TransferResult FakeHidBackend::GetFeature(const std::string& path,
                                               std::span<std::uint8_t> report) {
    std::optional<std::vector<std::uint8_t>> payload;
    Responder responder;
    std::vector<std::uint8_t> last_sent;
    {
        std::lock_guard lock(mutex_);
        int failure = 0;
        if (const hid::TransferResult reached = Reach(path, failure); !reached) return reached;
        // Returns before a queued reply is taken, so that reply still answers the next get.
        if (failure != 0) {
            log_.push_back({TransferKind::Get, path, {report.begin(), report.end()}, false});
            return hid::TransferResult::Failed(failure);
        }
        // A queued reply wins over the responder; the responder and last payload are copied so the
        // call outside the lock uses a stable snapshot.
        auto& queue = replies_[path];
        if (!queue.empty()) {
            payload = std::move(queue.front());
            queue.pop_front();
        } else if (responder_) {
            responder = responder_;
            last_sent = last_sent_[path];
        }
    }
    // Outside the lock, so a responder may look at the backend.
    if (responder) payload = responder(path, last_sent);

    std::lock_guard lock(mutex_);
    // Byte 0, the report ID, keeps the caller's value; an 8-byte report with a 3-byte payload gets
    // bytes 1-3 from it and 4-7 zeroed, and a 10-byte payload keeps only its first 7 bytes.
    if (payload && !report.empty()) {
        std::fill(report.begin() + 1, report.end(), std::uint8_t{0});
        const std::size_t n = std::min(payload->size(), report.size() - 1);
        std::copy_n(payload->begin(), n, report.begin() + 1);
    }
    log_.push_back({TransferKind::Get, path, {report.begin(), report.end()}, payload.has_value()});
    // Nothing to answer with: the device stalls the request.
    return payload ? hid::TransferResult::Done() : hid::TransferResult::Failed(EPIPE);
}

std::unique_ptr<hid::DeviceNotifications> FakeHidBackend::RegisterUsbNotification() {
    std::lock_guard lock(mutex_);
    if (!notifications_available_) return nullptr;
    auto channel = std::make_shared<Channel>();
    channels_.push_back(channel);
    return std::make_unique<FakeNotifications>(std::move(channel));
}

// Strong references are taken under mutex_ and pushed to with it released, so a channel's mutex is
// never taken inside the backend's.
void FakeHidBackend::Notify(const DeviceChange& change) {
    std::vector<std::shared_ptr<Channel>> live;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(channels_, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : channels_) {
            if (auto channel = weak.lock()) live.push_back(std::move(channel));
        }
    }
    for (const auto& channel : live)
        channel->Push(change);
}

}  // namespace txisp::testing
