/*
 * Carries one device's feature-report transfers over a connection that is opened on first use and
 * then held. It can also move the link to another node found at the same USB port. Both transfer
 * methods cut the buffer to the record's report length, get or open the held connection, and hand
 * the exchange to SendBlockThrough or ReceiveBlockThrough. FollowToPort uses FindAtPort and
 * FollowedRecord, and drops the old connection so that the next transfer opens the new node.
 */
#include "hid/device_link.h"

#include <cerrno>

#include "hid/usb_port.h"
#include "platform/trace.h"

namespace txisp::hid {
namespace {

// The interface classes in the order FindAtPort enumerates them. The first acceptable match in
// this order wins.
constexpr InterfaceClass kSearchOrder[] = {
    InterfaceClass::Hid,
    InterfaceClass::Mouse,
    InterfaceClass::Keyboard,
};

}  // namespace

// own_buffer_ is declared before buffer_, so the array exists when buffer_ is bound to it.
DeviceLink::DeviceLink(HidBackend& backend, HidDeviceRecord record)
    : backend_(backend),
      record_(std::move(record)),
      own_buffer_(std::make_unique<std::array<std::uint8_t, HidDeviceTable::kReportBufferSize>>()),
      buffer_(*own_buffer_) {}

DeviceLink::DeviceLink(HidBackend& backend, HidDeviceRecord record,
                       std::span<std::uint8_t> report_buffer)
    : backend_(backend), record_(std::move(record)), buffer_(report_buffer) {}

std::span<std::uint8_t> DeviceLink::Report() {
    const int length = record_.FeatureReportByteLength;
    // A length that is zero, negative or larger than the buffer gives an empty span. The transfers
    // turn that into EINVAL without opening the node.
    if (length < 1 || static_cast<std::size_t>(length) > buffer_.size()) return {};
    return buffer_.first(static_cast<std::size_t>(length));
}

HidConnection* DeviceLink::Connection(int& system_error) {
    // A failed open leaves connection_ empty, so every later transfer tries to open the node
    // again.
    if (connection_) return connection_.get();
    OpenedConnection opened = backend_.Open(record_.DevicePath);
    system_error = opened.SystemError;
    connection_ = std::move(opened.Connection);
    return connection_.get();
}

TransferResult DeviceLink::SendFeatureBlock(std::span<const std::uint8_t> block,
                                            SecretBytes secret) {
    const std::span<std::uint8_t> report = Report();
    if (report.empty()) return TransferResult::Failed(EINVAL);
    int system_error = 0;
    HidConnection* connection = Connection(system_error);
    if (connection == nullptr) return TransferResult::Failed(system_error);
    return SendBlockThrough(*connection, record_.DevicePath, report, block, secret);
}

TransferResult DeviceLink::ReceiveFeatureBlock(std::span<std::uint8_t> block) {
    const std::span<std::uint8_t> report = Report();
    if (report.empty()) return TransferResult::Failed(EINVAL);
    int system_error = 0;
    HidConnection* connection = Connection(system_error);
    if (connection == nullptr) return TransferResult::Failed(system_error);
    return ReceiveBlockThrough(*connection, record_.DevicePath, report, block);
}

bool DeviceLink::FollowToPort(std::uint16_t vid, std::uint16_t pid) {
    const std::optional<HidInterfaceInfo> found = FindAtPort(backend_, record_, vid, pid);
    if (!found) return false;
    // The held connection is dropped before the record changes, so no later transfer reaches the
    // previous node.
    connection_.reset();
    record_ = FollowedRecord(std::move(record_), *found);
    followed_ = true;
    return true;
}

std::optional<HidInterfaceInfo> FindAtPort(HidBackend& backend, const HidDeviceRecord& record,
                                           std::uint16_t vid, std::uint16_t pid) {
    // A record without a physical path has no port to compare. A record already under vid and pid
    // has nothing to follow.
    if (record.PhysicalPath.empty() || (record.Vid == vid && record.Pid == pid))
        return std::nullopt;
    const std::string port = UsbPortOf(record.PhysicalPath);
    for (InterfaceClass interface_class : kSearchOrder) {
        for (HidInterfaceInfo& info : backend.Enumerate(interface_class)) {
            if (info.Vid != vid || info.Pid != pid) continue;
            if (info.PhysicalPath.empty() || UsbPortOf(info.PhysicalPath) != port) continue;
            // Example: a record with 65-byte reports skips an interface with 64-byte reports, and
            // also one whose report ID is 1.
            if (info.FeatureReportByteLength != record.FeatureReportByteLength ||
                info.FeatureReportId != 0) {
                continue;
            }
            // Its permissions may not be in place yet; a later look may find
            // it open.
            if (info.OpenError) {
                platform::Trace(platform::TraceLevel::Debug,
                                "skipped " + info.Path + ": " + *info.OpenError);
                continue;
            }
            return std::move(info);
        }
    }
    return std::nullopt;
}

HidDeviceRecord FollowedRecord(HidDeviceRecord record, const HidInterfaceInfo& info) {
    record.DevicePath = info.Path;
    record.Vid = info.Vid;
    record.Pid = info.Pid;
    record.VersionNumber = info.Version;
    record.PhysicalPath = info.PhysicalPath;
    return record;
}

}  // namespace txisp::hid
