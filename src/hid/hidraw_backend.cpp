/*
 * Implements the HID backend over Linux hidraw. Enumerate lists the hidrawN entries of the sysfs
 * class folder in numeric order, reads each device's uevent for its IDs, physical path and serial,
 * and parses its report descriptor for feature length, report ID and top-level usage, keeping the
 * interfaces of the class asked for without opening any node. ProbeOpen, the path-based transfers
 * and Open share OpenNode, which tries read-write before read-only. Transfers are HIDIOCSFEATURE
 * and HIDIOCGFEATURE ioctls bounded by the 14-bit length field; the path-based calls open and
 * close the node around one transfer, while HidrawConnection keeps its descriptor for many.
 */
#include "hid/hidraw_backend.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "hid/open_error.h"
#include "hid/report_descriptor.h"
#include "hid/udev_notifications.h"
#include "platform/files.h"
#include "platform/trace.h"

namespace txisp::hid {

namespace fs = std::filesystem;

namespace {

using platform::Trace;
using platform::TraceLevel;
using platform::UniqueFd;

// Upper bound on each uevent or report_descriptor read from sysfs.
constexpr std::uintmax_t kMaxSysfsFileBytes = 64 * 1024;
// The ioctl encodes the length in 14 bits.
constexpr std::size_t kMaxFeatureReportBytes = (1u << 14) - 1;

// HID usage-table values: the Generic Desktop page and its Mouse and Keyboard usages, which
// ClassOfUsage maps to interface classes.
constexpr std::uint16_t kGenericDesktopPage = 0x01;
constexpr std::uint16_t kMouseUsage = 0x02;
constexpr std::uint16_t kKeyboardUsage = 0x06;

struct Node {
    unsigned long Number = 0;
    std::string Name;  // "hidraw3"
};

// hidrawN numbering follows creation order and is not stable across plugs;
// sorting by N at least keeps one search's order repeatable.
std::vector<Node> ListNodes(const fs::path& class_folder) {
    std::vector<Node> nodes;
    std::error_code error;
    // The error_code overload makes a missing or unreadable class folder yield no nodes instead of
    // throwing.
    for (const auto& entry : fs::directory_iterator(class_folder, error)) {
        const std::string name = entry.path().filename().string();
        constexpr std::string_view kPrefix = "hidraw";
        // The name must be longer than "hidraw" itself, so a bare "hidraw" entry is skipped.
        if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) {
            continue;
        }
        const char* first = name.data() + kPrefix.size();
        const char* last = name.data() + name.size();
        Node node{0, name};
        const auto [end, parsed] = std::from_chars(first, last, node.Number);
        // Only names that are "hidraw" followed by digits alone are kept: "hidraw12" becomes 12,
        // while "hidraw1x" fails because parsing stops before the end.
        if (parsed == std::errc() && end == last) nodes.push_back(std::move(node));
    }
    // Numeric rather than string order: hidraw10 sorts after hidraw9, which string comparison
    // would put before hidraw2.
    std::sort(nodes.begin(), nodes.end(),
              [](const Node& a, const Node& b) { return a.Number < b.Number; });
    return nodes;
}

struct Uevent {
    std::optional<std::string> Id;  // HID_ID
    std::string Phys;               // HID_PHYS
    std::string Uniq;               // HID_UNIQ
};

Uevent ParseUevent(std::string_view text) {
    Uevent uevent;
    while (!text.empty()) {
        // find gives npos for a last line without a newline; min turns that into the end of the
        // text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        // Drops the line and its newline; the clamp keeps the last line from removing past the
        // end.
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t equals = line.find('=');
        // Lines without '=' carry no key and are skipped; a key seen twice keeps its last value.
        if (equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        const std::string value(line.substr(equals + 1));
        if (key == "HID_ID") uevent.Id = value;
        if (key == "HID_PHYS") uevent.Phys = value;
        if (key == "HID_UNIQ") uevent.Uniq = value;
    }
    return uevent;
}

std::optional<std::uint32_t> ParseHex(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // Rejects empty fields, values too large for 32 bits, and trailing characters such as "5E3Ax";
    // no "0x" prefix is accepted.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// "0003:00005E3A:00007300": bus, vendor and product in hex.
bool ParseHidId(std::string_view text, HidInterfaceInfo& info) {
    const std::size_t first = text.find(':');
    // When the first colon is missing the second search starts at 0; both are checked together
    // just below.
    const std::size_t second = text.find(':', first == std::string_view::npos ? 0 : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return false;
    const auto bus = ParseHex(text.substr(0, first));
    const auto vendor = ParseHex(text.substr(first + 1, second - first - 1));
    const auto product = ParseHex(text.substr(second + 1));
    // The bus is parsed only to check the format. Values above 0xFFFF are refused instead of being
    // cut to 16 bits.
    if (!bus || !vendor || !product || *vendor > 0xFFFF || *product > 0xFFFF) return false;
    info.Vid = static_cast<std::uint16_t>(*vendor);
    info.Pid = static_cast<std::uint16_t>(*product);
    return true;
}

// O_NONBLOCK only keeps a stray FIFO from hanging the open; the feature
// requests do not block on it.
UniqueFd OpenNode(const std::string& path, int& error) {
    // O_CLOEXEC keeps the descriptor from leaking into child processes started by the program.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    // Read access is enough for feature requests, and a udev rule may grant
    // no more than that.
    if (!fd.valid()) fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // errno is read right after the last open, so when both fail the error reported is that of the
    // read-only attempt.
    error = fd.valid() ? 0 : errno;
    return fd;
}

std::string OpenErrorText(int error) {
    // EACCES and EPERM both become the kPermissionDenied text, which the device table compares
    // exactly to list denied nodes.
    if (error == EACCES || error == EPERM) return std::string(kPermissionDenied);
    return platform::ErrnoText(error);
}

void ReadDescriptor(const fs::path& device_folder, const std::string& node,
                    HidInterfaceInfo& info) {
    // On a failed read or parse the info keeps its defaults: FeatureReportByteLength 0 and class
    // Hid. The node still enumerates as Hid, but no search accepts it, since the smallest expected
    // length is 1.
    auto bytes = platform::ReadFileBytes(device_folder / "report_descriptor", kMaxSysfsFileBytes);
    if (!bytes) {
        Trace(TraceLevel::Debug, node + ": " + bytes.error());
        return;
    }
    auto parsed = ParseReportDescriptor(*bytes);
    if (!parsed) {
        // Left without a feature report, so no search accepts it.
        Trace(TraceLevel::Debug, node + ": report descriptor: " + parsed.error());
        return;
    }
    info.FeatureReportByteLength = parsed->FeatureReportByteLength;
    info.FeatureReportId = parsed->FeatureReportId;
    info.Class = ClassOfUsage(parsed->UsagePage, parsed->Usage);
}

std::optional<HidInterfaceInfo> Describe(const fs::path& class_folder, const fs::path& dev_root,
                                         const Node& node) {
    // Sysfs layout: class/hidraw/hidrawN/device holds the HID device's uevent and
    // report_descriptor.
    const fs::path device_folder = class_folder / node.Name / "device";
    auto uevent_bytes = platform::ReadFileBytes(device_folder / "uevent", kMaxSysfsFileBytes);
    if (!uevent_bytes) {
        Trace(TraceLevel::Debug, "skipped " + node.Name + ": " + uevent_bytes.error());
        return std::nullopt;
    }
    const Uevent uevent = ParseUevent(std::string_view(
        reinterpret_cast<const char*>(uevent_bytes->data()), uevent_bytes->size()));
    HidInterfaceInfo info;
    // A node without a parsable HID_ID is left out of the enumeration entirely, whatever its
    // class.
    if (!uevent.Id || !ParseHidId(*uevent.Id, info)) {
        Trace(TraceLevel::Debug, "skipped " + node.Name + ": no usable HID_ID");
        return std::nullopt;
    }
    // The open path joins the device root with the node name, such as "/dev" and "hidraw3".
    info.Path = (dev_root / node.Name).string();
    info.PhysicalPath = uevent.Phys;
    info.Serial = uevent.Uniq;
    ReadDescriptor(device_folder, node.Name, info);
    return info;
}

bool Ioctl(int fd, unsigned long request, void* data, int& result) {
    do {
        // Restarted on EINTR; on any other failure errno still holds the ioctl's error for the
        // caller to read.
        result = ::ioctl(fd, request, data);
    } while (result < 0 && errno == EINTR);
    return result >= 0;
}

}  // namespace

InterfaceClass ClassOfUsage(std::uint16_t usage_page, std::uint16_t usage) {
    // Any page other than Generic Desktop, and any Generic Desktop usage other than mouse or
    // keyboard, counts as a plain HID interface.
    if (usage_page != kGenericDesktopPage) return InterfaceClass::Hid;
    if (usage == kMouseUsage) return InterfaceClass::Mouse;
    if (usage == kKeyboardUsage) return InterfaceClass::Keyboard;
    return InterfaceClass::Hid;
}

HidrawBackend::HidrawBackend(fs::path sysfs_root, fs::path dev_root)
    : sysfs_root_(std::move(sysfs_root)), dev_root_(std::move(dev_root)) {}

std::vector<HidInterfaceInfo> HidrawBackend::Enumerate(InterfaceClass interface_class) {
    const fs::path class_folder = sysfs_root_ / "class" / "hidraw";
    std::vector<HidInterfaceInfo> found;
    // Every call rereads sysfs and describes every node, then drops those of other classes.
    for (const Node& node : ListNodes(class_folder)) {
        auto info = Describe(class_folder, dev_root_, node);
        if (info && info->Class == interface_class) found.push_back(std::move(*info));
    }
    return found;
}

std::optional<std::string> HidrawBackend::ProbeOpen(const std::string& path) {
    int error = 0;
    // The descriptor belongs to a temporary and is closed again at the end of this statement.
    if (OpenNode(path, error).valid()) return std::nullopt;
    return OpenErrorText(error);
}

namespace {

bool FitsFeatureRequest(std::size_t size) {
    // An empty report has no room for the report-ID byte; anything past 16383 bytes cannot be
    // encoded in the request.
    return size > 0 && size <= kMaxFeatureReportBytes;
}

TransferResult SetFeatureOn(int fd, const std::string& path, std::span<const std::uint8_t> report) {
    int sent = 0;
    // The kernel only reads the buffer of a set request.
    void* data = const_cast<std::uint8_t*>(report.data());
    // Only success matters: the byte count the kernel returns in `sent` is not checked against the
    // report size.
    if (!Ioctl(fd, HIDIOCSFEATURE(report.size()), data, sent)) {
        const int error = errno;
        Trace(TraceLevel::Debug, "set feature on " + path + ": " + platform::ErrnoText(error));
        return TransferResult::Failed(error);
    }
    return TransferResult::Done();
}

TransferResult GetFeatureOn(int fd, const std::string& path, std::span<std::uint8_t> report) {
    // The kernel copies the reply out only when the request succeeded, so a
    // failure leaves `report` as it was.
    int got = 0;
    if (!Ioctl(fd, HIDIOCGFEATURE(report.size()), report.data(), got)) {
        const int error = errno;
        Trace(TraceLevel::Debug, "get feature on " + path + ": " + platform::ErrnoText(error));
        return TransferResult::Failed(error);
    }
    // A reply of zero bytes counts as a failure with ENODATA, so callers never take an untouched
    // buffer for an answer.
    if (got == 0) {
        Trace(TraceLevel::Debug, "get feature on " + path + ": empty reply");
        return TransferResult::Failed(ENODATA);
    }
    // Bytes behind a short reply keep their content, as they would on the
    // system the protocol was written for; the trace shows it happened.
    if (static_cast<std::size_t>(got) < report.size()) {
        Trace(TraceLevel::Debug, "get feature on " + path + ": short reply of " +
                                     std::to_string(got) + " of " + std::to_string(report.size()) +
                                     " bytes");
    }
    return TransferResult::Done();
}

UniqueFd OpenForTransfer(const std::string& path, int& error) {
    UniqueFd fd = OpenNode(path, error);
    if (!fd.valid()) Trace(TraceLevel::Debug, "open " + path + ": " + OpenErrorText(error));
    return fd;
}

class HidrawConnection final : public HidConnection {
public:
    HidrawConnection(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    TransferResult SetFeature(std::span<const std::uint8_t> report) override {
        if (!FitsFeatureRequest(report.size())) return TransferResult::Failed(EINVAL);
        return SetFeatureOn(fd_.get(), path_, report);
    }
    TransferResult GetFeature(std::span<std::uint8_t> report) override {
        if (!FitsFeatureRequest(report.size())) return TransferResult::Failed(EINVAL);
        return GetFeatureOn(fd_.get(), path_, report);
    }

private:
    std::string path_;
    UniqueFd fd_;
};

}  // namespace

TransferResult HidrawBackend::SetFeature(const std::string& path,
                                         std::span<const std::uint8_t> report) {
    // The size is checked before opening, so a report that cannot be sent never opens the node.
    if (!FitsFeatureRequest(report.size())) return TransferResult::Failed(EINVAL);
    int error = 0;
    const UniqueFd fd = OpenForTransfer(path, error);
    if (!fd.valid()) return TransferResult::Failed(error);
    return SetFeatureOn(fd.get(), path, report);
}

TransferResult HidrawBackend::GetFeature(const std::string& path, std::span<std::uint8_t> report) {
    if (!FitsFeatureRequest(report.size())) return TransferResult::Failed(EINVAL);
    int error = 0;
    const UniqueFd fd = OpenForTransfer(path, error);
    if (!fd.valid()) return TransferResult::Failed(error);
    return GetFeatureOn(fd.get(), path, report);
}

OpenedConnection HidrawBackend::Open(const std::string& path) {
    int error = 0;
    UniqueFd fd = OpenForTransfer(path, error);
    // The errno is forced non-zero, as OpenedConnection requires of a failed open.
    if (!fd.valid()) return {nullptr, error != 0 ? error : EIO};
    return {std::make_unique<HidrawConnection>(path, std::move(fd)), 0};
}

std::unique_ptr<DeviceNotifications> HidrawBackend::RegisterUsbNotification() {
    return OpenUdevNotifications(dev_root_);
}

}  // namespace txisp::hid
