#include "sim/uhid/dev_uhid.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace txisp::sim::uhid {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kBusUsb = 0x03;
constexpr std::size_t kNameFieldBytes = sizeof(uhid_create2_req::name);

template <std::size_t N>
void CopyText(std::uint8_t (&field)[N], const std::string& text) {
    const std::size_t size = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), size);
    field[size] = 0;
}

Status Write(int fd, const uhid_event& event) {
    ssize_t written = 0;
    do {
        written = ::write(fd, &event, sizeof event);
    } while (written < 0 && errno == EINTR);
    if (written < 0) return Status::Fail("write to uhid: " + platform::ErrnoText(errno));
    if (static_cast<std::size_t>(written) != sizeof event) {
        return Status::Fail("short write to uhid");
    }
    return Status::Ok();
}

UhidEvent::Kind KindOf(std::uint32_t type) {
    switch (type) {
        case UHID_START:
            return UhidEvent::Kind::Start;
        case UHID_STOP:
            return UhidEvent::Kind::Stop;
        case UHID_OPEN:
            return UhidEvent::Kind::Open;
        case UHID_CLOSE:
            return UhidEvent::Kind::Close;
        case UHID_OUTPUT:
            return UhidEvent::Kind::Output;
        case UHID_GET_REPORT:
            return UhidEvent::Kind::GetReport;
        case UHID_SET_REPORT:
            return UhidEvent::Kind::SetReport;
        default:
            return UhidEvent::Kind::Other;
    }
}

UhidEvent Decode(const uhid_event& raw) {
    UhidEvent event;
    event.Type = KindOf(raw.type);
    switch (raw.type) {
        case UHID_GET_REPORT:
            event.Id = raw.u.get_report.id;
            event.ReportNumber = raw.u.get_report.rnum;
            event.ReportType = static_cast<UhidReportType>(raw.u.get_report.rtype);
            break;
        case UHID_SET_REPORT: {
            event.Id = raw.u.set_report.id;
            event.ReportNumber = raw.u.set_report.rnum;
            event.ReportType = static_cast<UhidReportType>(raw.u.set_report.rtype);
            const std::size_t size = std::min<std::size_t>(raw.u.set_report.size, UHID_DATA_MAX);
            event.Data.assign(raw.u.set_report.data, raw.u.set_report.data + size);
            break;
        }
        case UHID_OUTPUT: {
            event.ReportType = static_cast<UhidReportType>(raw.u.output.rtype);
            const std::size_t size = std::min<std::size_t>(raw.u.output.size, UHID_DATA_MAX);
            event.Data.assign(raw.u.output.data, raw.u.output.data + size);
            break;
        }
        default:
            break;
    }
    return event;
}

// Takes a device out of the kernel; returns once the kernel has let it go.
void Leave(platform::UniqueFd fd) {
    // Closing the descriptor destroys the device too; saying so first lets
    // the kernel fail the host's pending requests at once.
    auto event = std::make_unique<uhid_event>();
    std::memset(event.get(), 0, sizeof *event);
    event->type = UHID_DESTROY;
    (void)Write(fd.get(), *event);
}

std::string ReadSmallFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

DevUhid::DevUhid(fs::path node) : node_(std::move(node)) {}

DevUhid::~DevUhid() {
    while (!devices_.empty())
        Destroy(devices_.begin()->first);
    leaving_.clear();
}

Result<int> DevUhid::Create(const UhidDeviceSetup& setup) {
    if (setup.ReportDescriptor.size() > HID_MAX_DESCRIPTOR_SIZE) {
        return Result<int>::Fail("report descriptor of " +
                                 std::to_string(setup.ReportDescriptor.size()) + " bytes");
    }
    // Non-blocking, so that draining a device's events stops when it has no
    // more; poll() says when to read.
    platform::UniqueFd fd(::open(node_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        return Result<int>::Fail("cannot open " + node_.string() + ": " +
                                 platform::ErrnoText(errno));
    }
    auto event = std::make_unique<uhid_event>();
    std::memset(event.get(), 0, sizeof *event);
    event->type = UHID_CREATE2;
    uhid_create2_req& create = event->u.create2;
    CopyText(create.name, setup.Name);
    CopyText(create.phys, setup.Phys);
    CopyText(create.uniq, setup.Uniq);
    create.rd_size = static_cast<std::uint16_t>(setup.ReportDescriptor.size());
    std::copy(setup.ReportDescriptor.begin(), setup.ReportDescriptor.end(), create.rd_data);
    create.bus = kBusUsb;
    create.vendor = setup.Vid;
    create.product = setup.Pid;
    create.version = setup.Version;
    create.country = 0;
    if (Status written = Write(fd.get(), *event); !written) return written;
    const int handle = next_handle_++;
    devices_.emplace(handle, std::move(fd));
    return handle;
}

void DevUhid::Destroy(int handle) {
    const auto it = devices_.find(handle);
    if (it == devices_.end()) return;
    platform::UniqueFd fd = std::move(it->second);
    devices_.erase(it);
    std::erase_if(leaving_, [](const std::future<void>& left) {
        return left.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    // The kernel takes a hidraw node away under a lock that every request
    // to any hidraw node holds until its device answers: the destroy waits
    // for the requests in flight on all the other devices. They have to go
    // on being answered meanwhile, or each fails with EIO after the 5 s the
    // kernel gives a uhid device, so the device leaves on a thread of its
    // own. Its descriptor is no longer read: what it still had pending
    // fails in the kernel.
    auto leave = [fd = std::move(fd)]() mutable { Leave(std::move(fd)); };
    try {
        leaving_.push_back(std::async(std::launch::async, std::move(leave)));
    } catch (const std::system_error&) {
        // No thread to be had: the descriptor is closed here instead, on the
        // way out of this call, which takes the device away all the same,
        // only the others' requests may time out meanwhile.
    }
}

std::vector<std::pair<int, int>> DevUhid::PollFds() const {
    std::vector<std::pair<int, int>> fds;
    for (const auto& [handle, fd] : devices_)
        fds.emplace_back(handle, fd.get());
    return fds;
}

Result<std::optional<UhidEvent>> DevUhid::Read(int handle) {
    using Outcome = Result<std::optional<UhidEvent>>;
    const auto it = devices_.find(handle);
    if (it == devices_.end()) return Outcome(std::optional<UhidEvent>());
    auto raw = std::make_unique<uhid_event>();
    std::memset(raw.get(), 0, sizeof *raw);
    ssize_t got = 0;
    do {
        got = ::read(it->second.get(), raw.get(), sizeof *raw);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return Outcome(std::optional<UhidEvent>());
    }
    if (got < 0) return Outcome::Fail("read from uhid: " + platform::ErrnoText(errno));
    if (static_cast<std::size_t>(got) < sizeof raw->type) {
        return Outcome(std::optional<UhidEvent>(UhidEvent{}));
    }
    return Outcome(std::optional<UhidEvent>(Decode(*raw)));
}

Status DevUhid::ReplyGetReport(int handle, std::uint32_t id, int error,
                               std::span<const std::uint8_t> data) {
    const auto it = devices_.find(handle);
    if (it == devices_.end()) return Status::Fail("no device " + std::to_string(handle));
    auto event = std::make_unique<uhid_event>();
    std::memset(event.get(), 0, sizeof *event);
    event->type = UHID_GET_REPORT_REPLY;
    uhid_get_report_reply_req& reply = event->u.get_report_reply;
    reply.id = id;
    reply.err = static_cast<std::uint16_t>(error);
    const std::size_t size = error == 0 ? std::min<std::size_t>(data.size(), UHID_DATA_MAX) : 0;
    reply.size = static_cast<std::uint16_t>(size);
    std::copy_n(data.begin(), size, reply.data);
    return Write(it->second.get(), *event);
}

Status DevUhid::ReplySetReport(int handle, std::uint32_t id, int error) {
    const auto it = devices_.find(handle);
    if (it == devices_.end()) return Status::Fail("no device " + std::to_string(handle));
    auto event = std::make_unique<uhid_event>();
    std::memset(event.get(), 0, sizeof *event);
    event->type = UHID_SET_REPORT_REPLY;
    event->u.set_report_reply.id = id;
    event->u.set_report_reply.err = static_cast<std::uint16_t>(error);
    return Write(it->second.get(), *event);
}

std::optional<std::string> FindHidrawNode(const fs::path& sysfs_root, const fs::path& dev_root,
                                          const std::string& name) {
    std::error_code error;
    // The kernel keeps as much of the name as its field holds.
    const std::string wanted = "\nHID_NAME=" + name.substr(0, kNameFieldBytes - 1) + "\n";
    for (const auto& entry : fs::directory_iterator(sysfs_root / "class" / "hidraw", error)) {
        const std::string uevent = "\n" + ReadSmallFile(entry.path() / "device" / "uevent");
        if (uevent.find(wanted) == std::string::npos) continue;
        const fs::path node = dev_root / entry.path().filename();
        if (fs::exists(node, error)) return node.string();
    }
    return std::nullopt;
}

}  // namespace txisp::sim::uhid
