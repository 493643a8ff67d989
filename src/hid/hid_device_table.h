#pragma once

// The devices a search found and the feature-report transfers to the one
// selected among them.
//
// One table exists per program, created by the application and shared by the
// window thread (searches, the device check) and the programming worker (a
// run's transfers). It belongs to one thread at a time: the thread that
// created it, until that thread lets go with Release so the worker can Claim
// it for a run; the window thread takes it back with Claim once the worker
// has finished (after joining it). A call from any other thread is refused:
// an assertion failure in debug builds, a failure result in release builds,
// never a data race.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hid/feature_transfers.h"
#include "hid/hid_backend.h"

namespace txisp::hid {

// One accepted interface.
struct HidDeviceRecord {
    int Index = 0;           // order of acceptance, from 0
    std::string DevicePath;  // what the backend opens for each transfer
    // Shown in the device list: the physical location and, when the device
    // has one, its USB serial number, so that two identical devices on
    // different ports differ.
    std::string SerialText;
    int FeatureReportByteLength = 0;  // L of every transfer to this device
    std::uint16_t Vid = 0;
    std::uint16_t Pid = 0;
    std::uint16_t VersionNumber = 0;
    std::string PhysicalPath;  // empty when the interface has none
    std::string Serial;        // the USB serial number; empty when it has none
};

// The serial text of an interface as the device list shows it.
std::string SerialTextOf(const HidInterfaceInfo& info);

// Which interfaces a search may take at all; an empty filter takes every one.
using InterfaceFilter = std::function<bool(const HidInterfaceInfo&)>;

class HidDeviceTable final : public FeatureTransfers {
public:
    static constexpr int kMaxDevices = 8;
    static constexpr std::size_t kReportBufferSize = 4096;
    static constexpr int kInitialReportLength = 9;

    // The calling thread owns the new table.
    explicit HidDeviceTable(HidBackend& backend);
    HidDeviceTable(const HidDeviceTable&) = delete;
    HidDeviceTable& operator=(const HidDeviceTable&) = delete;

    // --- Searching -------------------------------------------------------

    // Searches the HID, mouse and keyboard classes in that order and keeps
    // the devices of the first class that has any. True when one was found.
    // Only interfaces with the IDs are opened (to see whether they can be),
    // each once; the rest are told apart without opening them. Interfaces
    // `accept` refuses are passed over before that: never opened, never
    // counted, never named as denied, so the eight places go to the
    // interfaces it takes.
    bool OpenHidDevice(std::uint16_t vid, std::uint16_t pid, const InterfaceFilter& accept = {});
    // Searches the current interface class only, after emptying the table.
    // True when a device was found.
    bool FindHidDevices(std::uint16_t vid, std::uint16_t pid);
    void SetInterfaceClass(InterfaceClass interface_class);
    InterfaceClass CurrentInterfaceClass() const;

    // Only devices whose feature report is one report-ID byte plus one block
    // are accepted. Returns the expected report length (block size + 1); a
    // block size beyond the report buffer is cut to fit it. 0 when refused.
    int SetReportBlockSize(int block_size);
    int ExpectedReportLength() const;

    int GetDeviceCount() const;
    // An index outside the table selects record 0.
    void SelectDevice(int index);
    int CurrentIndex() const;
    // False, with `text` unchanged, for an index outside the table.
    bool GetDeviceSerial(int index, std::string& text) const;
    std::optional<HidDeviceRecord> GetRecord(int index) const;

    // Interfaces with the searched IDs that the last search had to skip
    // because the user may not open them.
    std::vector<std::string> PermissionDeniedPaths() const;

    // Devices the last search would have taken past the eighth, in the order
    // found. They are no records: nothing can select or program them.
    std::vector<HidDeviceRecord> DevicesLeftOver() const;

    // --- A device that enumerated anew -------------------------------------

    // Looks at the bus (every interface class) for an interface under `vid`
    // and `pid` at the USB port of record `index` (UsbPortOf) that the search
    // would accept (the expected report length, no report ID) and that can be
    // opened. It may have the record's node: the kernel hands a freed node
    // out again. When there is one, the record names it from now on: its
    // node, identity, version and physical path; the record keeps its place
    // and serial text. False when there is none, for an index outside the
    // table, for a record under `vid` and `pid` already (it has nowhere to
    // go), and for a record without a physical path: its node is all that
    // tells it apart, and that is gone. The port alone decides, whatever
    // filter the search had: a boot loader need not report the serial
    // number its application did.
    bool FollowToPort(int index, std::uint16_t vid, std::uint16_t pid);

    // --- Transfers to the current device -----------------------------------
    //
    // Each is one feature report of the current device's length L through the
    // shared report buffer, whose byte 0 is the report ID 0. At most L - 1
    // block bytes travel; report bytes behind a shorter block go out as the
    // previous transfer, send or receive, left them. Nothing stays open
    // between transfers.
    //
    // A failure carries the backend's errno. A transfer the table refuses
    // fails with EBUSY (another thread owns the table), ENODEV (no device
    // selected) or EINVAL (a report length outside the buffer).

    TransferResult SendFeatureBlock(std::span<const std::uint8_t> block,
                                    SecretBytes secret = {}) override;
    // On failure `block` keeps its content.
    TransferResult ReceiveFeatureBlock(std::span<std::uint8_t> block) override;

    // The report buffer the table's transfers go through, for a run that
    // programs its devices one after another through DeviceLinks and keeps
    // the buffer's carry-over from one transfer to the next as the table's
    // own transfers do. Empty for a thread that does not own the table.
    std::span<std::uint8_t> SharedReportBuffer();
    // A run's link followed its device to a new node: the record names it
    // from now on (node, identity, version, physical path), as FollowToPort
    // leaves it. False for an index outside the table.
    bool UpdateRecord(int index, const HidDeviceRecord& followed);

    // The backend the table searches and transfers through; a run opens its
    // devices' links on it.
    HidBackend& Backend() { return backend_; }

    // --- Ownership -------------------------------------------------------

    // True when the calling thread may use the table. The window thread reads
    // false during a run: the worker has it, so searches and device checks
    // wait until the run has ended.
    bool OwnedByThisThread() const;
    // The owner lets go; the table then belongs to no thread until a Claim.
    // False (and nothing changes) when the caller is not the owner.
    bool Release();
    // The calling thread takes a table that no thread owns. True also when it
    // owns it already; false while another thread does.
    bool Claim();

private:
    bool CheckOwner(const char* operation) const;
    bool Search(std::uint16_t vid, std::uint16_t pid, const InterfaceFilter& accept);
    void Consider(const HidInterfaceInfo& info, std::uint16_t vid, std::uint16_t pid);
    // The record a transfer goes to, or the errno it is refused with.
    const HidDeviceRecord* CurrentRecord(const char* direction, int& refusal) const;

    HidBackend& backend_;
    std::atomic<std::thread::id> owner_;

    std::vector<HidDeviceRecord> records_;
    int current_ = 0;
    int expected_length_ = kInitialReportLength;
    InterfaceClass interface_class_ = InterfaceClass::Hid;
    std::vector<std::string> permission_denied_;
    std::vector<HidDeviceRecord> left_over_;

    // Never cleared: bytes a short block does not cover keep what the last
    // transfer left. Zero before the first one.
    std::array<std::uint8_t, kReportBufferSize> report_{};
};

// Holds a claim on the table for a scope, typically the worker's whole run.
// A thread that owned the table before keeps owning it afterwards.
class HidTableClaim {
public:
    explicit HidTableClaim(HidDeviceTable& table)
        : table_(table),
          owned_before_(table.OwnedByThisThread()),
          claimed_(owned_before_ || table.Claim()) {}
    ~HidTableClaim() {
        if (claimed_ && !owned_before_) table_.Release();
    }
    HidTableClaim(const HidTableClaim&) = delete;
    HidTableClaim& operator=(const HidTableClaim&) = delete;

    explicit operator bool() const { return claimed_; }

private:
    HidDeviceTable& table_;
    bool owned_before_;
    bool claimed_;
};

}  // namespace txisp::hid
