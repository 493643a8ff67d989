#pragma once

// The seam between the HID layer and the operating system: enumerate HID
// interfaces, see whether one can be opened, exchange one feature report with
// one interface, and watch for devices coming and going. Two implementations
// exist: hidraw (the real one) and the simulator's bus, chosen once at
// start-up. Only the HID layer calls a backend; only the hidraw backend
// touches hidraw nodes.
//
// Enumerating opens nothing: a search tells its devices by what the system
// says of every interface without opening it (IDs, class, report lengths)
// and opens only those it would take, so that the keyboards and mice of
// other makers on the machine are never opened by it.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace txisp::hid {

// The three interface classes a device search tries, in this order: a device
// to be updated may present itself as a plain HID device or as an input
// device.
enum class InterfaceClass {
    Hid,       // top-level collection neither a Generic Desktop mouse nor keyboard
    Mouse,     // Generic Desktop / Mouse
    Keyboard,  // Generic Desktop / Keyboard
};

// What a search needs to know of one HID interface.
struct HidInterfaceInfo {
    std::string Path;  // opens the interface: "/dev/hidraw3", or a simulated path
    InterfaceClass Class = InterfaceClass::Hid;
    std::uint16_t Vid = 0;
    std::uint16_t Pid = 0;
    std::uint16_t Version = 0;
    // The longest feature report in bytes plus one for the report-ID byte,
    // counted the way the Windows HID parser counts it: 9 for an 8-byte
    // report without report IDs. 0 when the interface has no feature report.
    int FeatureReportByteLength = 0;
    // The report ID of the first feature item; 0 when the descriptor uses no
    // report IDs.
    int FeatureReportId = 0;
    std::string PhysicalPath;  // e.g. "usb-0000:00:14.0-3/input1"
    std::string Serial;        // the USB serial number, often empty
    // Why the interface cannot be opened for transfers ("permission
    // denied"); nullopt when it can, or when nobody has tried: Enumerate
    // leaves it empty, and a search fills it from ProbeOpen for the
    // interfaces it would take.
    std::optional<std::string> OpenError;
};

// The outcome of one feature-report transfer: done, or the system error
// (an errno value, never 0) that stopped it, so that a failed run can say
// why the device did not answer and not only that it did not.
class TransferResult {
public:
    static TransferResult Done() { return TransferResult(0); }
    // A failure without a usable code is reported as EIO.
    static TransferResult Failed(int system_error) {
        return TransferResult(system_error != 0 ? system_error : EIO);
    }

    bool ok() const { return system_error_ == 0; }
    explicit operator bool() const { return ok(); }
    // The errno of the failure; 0 when the transfer was done.
    int SystemError() const { return system_error_; }

private:
    explicit TransferResult(int system_error) : system_error_(system_error) {}

    int system_error_;
};

enum class DeviceChangeKind { Arrival, Removal };

struct DeviceChange {
    DeviceChangeKind Kind;
    std::string Path;  // the interface that came or went, when known
};

// A registration for device notifications. Events queue up until read; the
// descriptor becomes readable while any are pending, so a window's event
// loop (or poll()) can wait for them on its own thread.
class DeviceNotifications {
public:
    virtual ~DeviceNotifications() = default;
    virtual int PollFd() const = 0;
    // The pending events, oldest first; never blocks.
    virtual std::vector<DeviceChange> ReadEvents() = 0;
};

// An interface held open for the transfers of one device's run: opening a
// node costs more than a transfer, and a node held open stays bound to the
// device it was opened on, so another device that takes the node's number
// later is never written to through it. Transfers after the device went away
// fail (ENODEV on hidraw).
class HidConnection {
public:
    virtual ~HidConnection() = default;
    // As HidBackend's, on the held interface.
    virtual TransferResult SetFeature(std::span<const std::uint8_t> report) = 0;
    virtual TransferResult GetFeature(std::span<std::uint8_t> report) = 0;
};

// An open connection, or the errno the open failed with (never 0).
struct OpenedConnection {
    std::unique_ptr<HidConnection> Connection;
    int SystemError = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;

    // The interfaces of one class present now, in a stable enumeration order,
    // as the system describes them: none is opened, and OpenError is empty.
    virtual std::vector<HidInterfaceInfo> Enumerate(InterfaceClass interface_class) = 0;

    // Opens the interface the way a transfer does and closes it again:
    // nullopt when that worked, else why not (kPermissionDenied when the user
    // may not open it, otherwise the system's error text).
    virtual std::optional<std::string> ProbeOpen(const std::string& path) = 0;

    // One transfer on an interface opened for it and closed after it (read
    // and write, else read-only: the feature requests work through either).
    // report[0] is the report ID. Fails with the open's errno when the
    // interface cannot be opened (nothing is sent), otherwise with the
    // transfer's; GetFeature then leaves `report` as it was.
    virtual TransferResult SetFeature(const std::string& path,
                                      std::span<const std::uint8_t> report) = 0;
    virtual TransferResult GetFeature(const std::string& path, std::span<std::uint8_t> report) = 0;

    // Opens the interface the way a transfer does and keeps it open until the
    // connection is destroyed. A backend that cannot hold an interface open
    // gives a connection that makes each transfer through SetFeature and
    // GetFeature: the open then happens, and may fail, with each transfer.
    virtual OpenedConnection Open(const std::string& path);

    // nullptr when notifications are not available; the program then works
    // without them.
    virtual std::unique_ptr<DeviceNotifications> RegisterUsbNotification() = 0;
};

// Each transfer through the backend's own SetFeature and GetFeature.
class PerTransferConnection final : public HidConnection {
public:
    PerTransferConnection(HidBackend& backend, std::string path)
        : backend_(backend), path_(std::move(path)) {}

    TransferResult SetFeature(std::span<const std::uint8_t> report) override {
        return backend_.SetFeature(path_, report);
    }
    TransferResult GetFeature(std::span<std::uint8_t> report) override {
        return backend_.GetFeature(path_, report);
    }

private:
    HidBackend& backend_;
    std::string path_;
};

inline OpenedConnection HidBackend::Open(const std::string& path) {
    return {std::make_unique<PerTransferConnection>(*this, path), 0};
}

}  // namespace txisp::hid
