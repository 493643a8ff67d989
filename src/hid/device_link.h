#pragma once

// One device's transfers for a run. The link opens the device's node at its
// first transfer and holds it until the device has ended (Close or the
// link's end), so a run opens each node once instead of once per transfer.
// A node held open stays bound to the device it was opened on: when the
// device leaves, its transfers fail, and a stranger that takes the freed node
// or port later is never written to through it.
//
// Each link of a parallel run has a report buffer of its own, so that the
// bytes a short block leaves untouched carry that device's own previous
// transfer. A run that programs its devices one after another passes the
// device table's buffer instead, keeping the table's carry-over.
//
// A link belongs to the one thread that programs its device.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "hid/feature_transfers.h"
#include "hid/hid_backend.h"
#include "hid/hid_device_table.h"

namespace txisp::hid {

class DeviceLink final : public FeatureTransfers {
public:
    // With a report buffer of its own.
    DeviceLink(HidBackend& backend, HidDeviceRecord record);
    // Through `report_buffer` (at least HidDeviceTable::kReportBufferSize
    // bytes), which must outlive the link.
    DeviceLink(HidBackend& backend, HidDeviceRecord record, std::span<std::uint8_t> report_buffer);
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    TransferResult SendFeatureBlock(std::span<const std::uint8_t> block,
                                    SecretBytes secret = {}) override;
    TransferResult ReceiveFeatureBlock(std::span<std::uint8_t> block) override;

    // The device as the link knows it now: its node changes when it is
    // followed to a new one.
    const HidDeviceRecord& Record() const { return record_; }
    // True once FollowToPort moved the link to another node.
    bool Followed() const { return followed_; }

    // Looks at the bus for the device under `vid` and `pid` at the record's
    // USB port, as HidDeviceTable::FollowToPort does; when it is there, the
    // link drops the node it held and names the new one.
    bool FollowToPort(std::uint16_t vid, std::uint16_t pid);

    // Lets the node go; the next transfer opens it again.
    void Close() { connection_.reset(); }

private:
    // The held connection, opened on first use; nullptr with the open's errno
    // when it cannot be opened.
    HidConnection* Connection(int& system_error);
    std::span<std::uint8_t> Report();

    HidBackend& backend_;
    HidDeviceRecord record_;
    std::unique_ptr<std::array<std::uint8_t, HidDeviceTable::kReportBufferSize>> own_buffer_;
    std::span<std::uint8_t> buffer_;
    std::unique_ptr<HidConnection> connection_;
    bool followed_ = false;
};

// The interface at `record`'s USB port under `vid` and `pid` that a search
// would accept (the record's report length, no report ID) and that can be
// opened; nullopt when there is none, for a record without a physical path,
// and for a record under `vid` and `pid` already.
std::optional<HidInterfaceInfo> FindAtPort(HidBackend& backend, const HidDeviceRecord& record,
                                           std::uint16_t vid, std::uint16_t pid);

// The record naming `info`'s node, identity, version and physical path; it
// keeps its place and serial text.
HidDeviceRecord FollowedRecord(HidDeviceRecord record, const HidInterfaceInfo& info);

}  // namespace txisp::hid
