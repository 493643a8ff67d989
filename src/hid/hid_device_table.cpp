/*
 * Keeps the devices one search found and sends feature reports to the one selected among them.
 * OpenHidDevice and FindHidDevices set the class and call Search, which empties the table and
 * passes every enumerated interface of that class to Consider. Consider matches the IDs, probes
 * the open, checks the report length against expected_length_ (set by SetReportBlockSize), and
 * files the record in records_ or, past kMaxDevices, in left_over_. Every public member first
 * compares owner_ with the calling thread through CheckOwner. Transfers find the selected record
 * through CurrentRecord and go through report_ on a connection that opens the node for each
 * transfer.
 */
#include "hid/hid_device_table.h"

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "hid/device_link.h"
#include "hid/open_error.h"
#include "hid/usb_port.h"
#include "platform/trace.h"

namespace txisp::hid {

namespace {

using platform::Trace;
using platform::TraceLevel;

// Order matters: OpenHidDevice stops at the first class that yields a record, so a device that
// also presents a plain HID interface is taken there and not through its mouse or keyboard
// interface.
constexpr InterfaceClass kSearchOrder[] = {
    InterfaceClass::Hid,
    InterfaceClass::Mouse,
    InterfaceClass::Keyboard,
};

void Skipped(const std::string& path, const std::string& why) {
    Trace(TraceLevel::Debug, "skipped " + path + ": " + why);
}

}  // namespace

// Example: PhysicalPath "usb-0000:00:14.0-3/input1" with Serial "A1" gives
// "usb-0000:00:14.0-3/input1 A1"; with both empty the text is the node path alone, such as
// "/dev/hidraw3".
std::string SerialTextOf(const HidInterfaceInfo& info) {
    // Virtual devices may have no physical location; the node still tells
    // them apart.
    std::string text = info.PhysicalPath.empty() ? info.Path : info.PhysicalPath;
    if (!info.Serial.empty()) text += " " + info.Serial;
    return text;
}

HidDeviceTable::HidDeviceTable(HidBackend& backend)
    : backend_(backend), owner_(std::this_thread::get_id()) {}

// --- Ownership -----------------------------------------------------------

bool HidDeviceTable::OwnedByThisThread() const {
    // Acquire pairs with the acq_rel exchanges in Release and Claim, so a thread that finds itself
    // the owner also sees what the previous owner wrote to the table.
    return owner_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

bool HidDeviceTable::CheckOwner(const char* operation) const {
    if (OwnedByThisThread()) return true;
    // Traced before the assert so that release builds, where the assert does nothing, still record
    // the refusal; the caller then returns its failure value.
    Trace(TraceLevel::Debug,
          std::string("HID ") + operation + " refused: the device table belongs to another thread");
    assert(!"HID device table used by a thread that does not own it");
    return false;
}

bool HidDeviceTable::Release() {
    std::thread::id self = std::this_thread::get_id();
    // Succeeds only when the stored id is the caller's; on failure the exchange writes the real
    // owner into `self`, which is dropped, and owner_ is left unchanged.
    return owner_.compare_exchange_strong(self, std::thread::id(), std::memory_order_acq_rel);
}

bool HidDeviceTable::Claim() {
    std::thread::id nobody;
    if (owner_.compare_exchange_strong(nobody, std::this_thread::get_id(),
                                       std::memory_order_acq_rel)) {
        return true;
    }
    // A failed exchange writes the current owner into `nobody`, so a caller that owns the table
    // already still gets true without any change.
    return nobody == std::this_thread::get_id();
}

// --- Searching -----------------------------------------------------------

bool HidDeviceTable::OpenHidDevice(std::uint16_t vid, std::uint16_t pid,
                                   const InterfaceFilter& accept) {
    if (!CheckOwner("search")) return false;
    // Cleared here, not in Search, so that across the three classes of OpenHidDevice the denied
    // nodes of every class tried are collected.
    permission_denied_.clear();
    for (InterfaceClass interface_class : kSearchOrder) {
        // interface_class_ stays at the class that found devices, or at Keyboard when none did; a
        // later FindHidDevices searches that class.
        interface_class_ = interface_class;
        if (Search(vid, pid, accept)) return true;
    }
    return false;
}

bool HidDeviceTable::FindHidDevices(std::uint16_t vid, std::uint16_t pid) {
    if (!CheckOwner("search")) return false;
    permission_denied_.clear();
    // An empty filter takes everything: Search only calls `accept` when it holds a target.
    return Search(vid, pid, {});
}

void HidDeviceTable::SetInterfaceClass(InterfaceClass interface_class) {
    if (CheckOwner("search")) interface_class_ = interface_class;
}

InterfaceClass HidDeviceTable::CurrentInterfaceClass() const {
    return CheckOwner("query") ? interface_class_ : InterfaceClass::Hid;
}

bool HidDeviceTable::Search(std::uint16_t vid, std::uint16_t pid, const InterfaceFilter& accept) {
    records_.clear();
    left_over_.clear();
    // Reset because the old selection may point past the end of the new table.
    current_ = 0;
    for (const HidInterfaceInfo& info : backend_.Enumerate(interface_class_)) {
        // The filter runs before Consider, so an interface it refuses is never probed, counted or
        // named as denied.
        if (accept && !accept(info)) continue;
        Consider(info, vid, pid);
    }
    return !records_.empty();
}

void HidDeviceTable::Consider(const HidInterfaceInfo& info, std::uint16_t vid, std::uint16_t pid) {
    // Told apart by what the system says of them, so that other devices are
    // never opened. A node with the IDs is opened even when its report
    // length rules it out: the user who may not open it is told so.
    if (info.Vid != vid || info.Pid != pid) return;
    if (const std::optional<std::string> open_error = backend_.ProbeOpen(info.Path)) {
        Skipped(info.Path, *open_error);
        // Only the exact kPermissionDenied text counts; other open errors are traced and skipped
        // without being reported to the user.
        if (*open_error == kPermissionDenied) permission_denied_.push_back(info.Path);
        return;
    }
    // Example: after SetReportBlockSize(64) expected_length_ is 65; an interface of 65 bytes
    // without report IDs is taken, one of 64 bytes or one using report ID 2 is skipped. Byte 0 of
    // every transfer is report ID 0, so devices that use IDs cannot be driven.
    if (info.FeatureReportByteLength != expected_length_ || info.FeatureReportId != 0) {
        Skipped(info.Path, "feature report of " + std::to_string(info.FeatureReportByteLength) +
                               " bytes with ID " + std::to_string(info.FeatureReportId) +
                               ", looking for " + std::to_string(expected_length_) +
                               " bytes with ID 0");
        return;
    }
    // The device list offers at most eight devices; the first ones found
    // win, and the others are kept aside so that they can be named.
    const bool full = records_.size() == static_cast<std::size_t>(kMaxDevices);
    // `full` is decided before the push, so the ninth matching interface and every later one go to
    // left_over_.
    if (full) Skipped(info.Path, "already eight devices found");
    HidDeviceRecord record;
    // Counted over both lists, so numbering continues into the left-overs: with eight records the
    // first left-over gets Index 8.
    record.Index = static_cast<int>(records_.size() + left_over_.size());
    record.DevicePath = info.Path;
    record.SerialText = SerialTextOf(info);
    record.FeatureReportByteLength = info.FeatureReportByteLength;
    record.Vid = info.Vid;
    record.Pid = info.Pid;
    record.VersionNumber = info.Version;
    record.PhysicalPath = info.PhysicalPath;
    record.Serial = info.Serial;
    (full ? left_over_ : records_).push_back(std::move(record));
}

int HidDeviceTable::SetReportBlockSize(int block_size) {
    if (!CheckOwner("search")) return 0;
    constexpr int kLargestBlock = static_cast<int>(kReportBufferSize) - 1;
    // Example: block 8 gives 9; block 5000 is cut to 4095 and gives 4096, the whole buffer; a
    // negative block gives 1, which no interface with a feature report can match.
    expected_length_ = std::clamp(block_size, 0, kLargestBlock) + 1;
    return expected_length_;
}

int HidDeviceTable::ExpectedReportLength() const {
    return CheckOwner("query") ? expected_length_ : 0;
}

int HidDeviceTable::GetDeviceCount() const {
    if (!CheckOwner("query")) return 0;
    return static_cast<int>(records_.size());
}

void HidDeviceTable::SelectDevice(int index) {
    if (!CheckOwner("select")) return;
    // Any index out of range, including every index on an empty table, falls back to 0;
    // CurrentRecord then refuses transfers on an empty table with ENODEV.
    current_ = index >= 0 && index < static_cast<int>(records_.size()) ? index : 0;
}

int HidDeviceTable::CurrentIndex() const {
    return CheckOwner("query") ? current_ : 0;
}

bool HidDeviceTable::GetDeviceSerial(int index, std::string& text) const {
    auto record = GetRecord(index);
    if (!record) return false;
    text = record->SerialText;
    return true;
}

std::optional<HidDeviceRecord> HidDeviceTable::GetRecord(int index) const {
    if (!CheckOwner("query")) return std::nullopt;
    if (index < 0 || index >= static_cast<int>(records_.size())) return std::nullopt;
    // A copy: nothing the caller does with it changes the table.
    return records_[static_cast<std::size_t>(index)];
}

std::vector<std::string> HidDeviceTable::PermissionDeniedPaths() const {
    if (!CheckOwner("query")) return {};
    return permission_denied_;
}

std::vector<HidDeviceRecord> HidDeviceTable::DevicesLeftOver() const {
    if (!CheckOwner("query")) return {};
    return left_over_;
}

// --- A device that enumerated anew ------------------------------------------

bool HidDeviceTable::FollowToPort(int index, std::uint16_t vid, std::uint16_t pid) {
    if (!CheckOwner("search")) return false;
    if (index < 0 || index >= static_cast<int>(records_.size())) return false;
    HidDeviceRecord& record = records_[static_cast<std::size_t>(index)];
    // The table's records all have the length the search expected.
    const std::optional<HidInterfaceInfo> found = FindAtPort(backend_, record, vid, pid);
    if (!found) return false;
    // The record is replaced only when an interface was found; on false it is left exactly as it
    // was.
    record = FollowedRecord(std::move(record), *found);
    return true;
}

bool HidDeviceTable::UpdateRecord(int index, const HidDeviceRecord& followed) {
    if (!CheckOwner("update")) return false;
    if (index < 0 || index >= static_cast<int>(records_.size())) return false;
    // The worker's copy started as this record and was followed with
    // FollowedRecord: it differs only where the device enumerated anew.
    HidDeviceRecord& record = records_[static_cast<std::size_t>(index)];
    const int kept_index = record.Index;
    record = followed;
    // The old Index is restored so the record keeps its place in the list whatever Index the
    // worker's copy carries.
    record.Index = kept_index;
    return true;
}

std::span<std::uint8_t> HidDeviceTable::SharedReportBuffer() {
    if (!CheckOwner("buffer")) return {};
    return report_;
}

// --- Transfers -----------------------------------------------------------

const HidDeviceRecord* HidDeviceTable::CurrentRecord(const char* direction, int& refusal) const {
    // refusal is set before each check, so the caller fails with the code of whichever check
    // stopped it: EBUSY for ownership, ENODEV for no selection, EINVAL for the length.
    refusal = EBUSY;
    if (!CheckOwner(direction)) return nullptr;
    refusal = ENODEV;
    // current_ is never negative (SelectDevice and Search keep it at 0 or above), so only the
    // upper bound needs checking.
    if (current_ >= static_cast<int>(records_.size())) {
        Trace(TraceLevel::Debug, std::string(direction) + " refused: no device selected");
        return nullptr;
    }
    const HidDeviceRecord& record = records_[static_cast<std::size_t>(current_)];
    // Only lengths a search accepted get here, and SetReportBlockSize keeps
    // those inside the buffer; this guards the buffer should that change.
    refusal = EINVAL;
    if (record.FeatureReportByteLength < 1 ||
        record.FeatureReportByteLength > static_cast<int>(kReportBufferSize)) {
        Trace(TraceLevel::Debug, std::string(direction) + " refused: report length " +
                                     std::to_string(record.FeatureReportByteLength));
        return nullptr;
    }
    return &record;
}

TransferResult HidDeviceTable::SendFeatureBlock(std::span<const std::uint8_t> block,
                                                SecretBytes secret) {
    int refusal = 0;
    const HidDeviceRecord* record = CurrentRecord("send", refusal);
    if (record == nullptr) return TransferResult::Failed(refusal);
    // The connection lives for this one call, and the buffer is cut to the record's L bytes, so
    // the report sent is exactly the length the device declared.
    PerTransferConnection connection(backend_, record->DevicePath);
    const auto length = static_cast<std::size_t>(record->FeatureReportByteLength);
    return SendBlockThrough(connection, record->DevicePath, std::span(report_).first(length), block,
                            secret);
}

TransferResult HidDeviceTable::ReceiveFeatureBlock(std::span<std::uint8_t> block) {
    int refusal = 0;
    const HidDeviceRecord* record = CurrentRecord("receive", refusal);
    if (record == nullptr) return TransferResult::Failed(refusal);
    PerTransferConnection connection(backend_, record->DevicePath);
    const auto length = static_cast<std::size_t>(record->FeatureReportByteLength);
    return ReceiveBlockThrough(connection, record->DevicePath, std::span(report_).first(length),
                               block);
}

}  // namespace txisp::hid
