// The host's cost of one feature-report round trip (send + receive) through
// a real hidraw node, txisp's transfer paths against the least a program can
// do. Runs where the device is a real kernel HID device: in the kernel-hid
// VM with txisp-uhid presenting a simulated one (bench/hidraw-in-vm.sh).
//
// For each device found (VID 5E3A, PID 3442; one 9-byte and one 65-byte
// report length are expected), batches of the device-information request +
// its reply are timed, the ways in turn:
//   bare          HIDIOCSFEATURE + HIDIOCGFEATURE on a node opened once per
//                 batch
//   bare-reopen   the same, opening and closing the node around each ioctl,
//                 as the device table's transfers do
//   txisp         HidDeviceTable::SendFeatureBlock + ReceiveFeatureBlock over
//                 HidrawBackend, without a trace sink
//   txisp-traced  the same with a sink that drops every line, so the hex
//                 dumps are formatted, as during `txisp program`
//   link          a run's path: hid::DeviceLink, which opens the node at its
//                 first transfer and holds it, one link per batch, without a
//                 trace sink
//   link-traced   the same with the dropping sink
//   reopen-held, txisp-held
//                 bare-reopen and txisp while another descriptor holds the
//                 node open, so that their opens do not reach the device's
//                 driver (with uhid: no open and close events for
//                 txisp-uhid to handle on the same CPU)
// In the reopening ways nothing else holds the node open, so each open is
// the first one and reaches the driver.
// Prints the median per pair of each way and two ratios per device:
// link-traced to bare, the same system calls, so what txisp's own code adds
// to a transfer; and txisp-traced to bare-reopen, the same for the path that
// opens the node for each transfer. The last two lines are the largest of
// each over the devices:
//   hidraw_reopen_ratio <value>
//   hidraw_ratio <value>
//
// Usage: bench_hidraw_round_trip [batches] [pairs per batch]   (default 40 50)

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hid/device_link.h"
#include "hid/hid_device_table.h"
#include "hid/hidraw_backend.h"
#include "platform/trace.h"
#include "timing.h"

namespace {

using namespace txisp;
using bench::Median;
using bench::NowUs;

constexpr std::uint16_t kVid = 0x5E3A;
constexpr std::uint16_t kPid = 0x3442;
constexpr std::array<std::uint8_t, 8> kInfoRequest = {0xAA, 0x55, 0xA5, 0x5A,
                                                      0xFF, 0x00, 0x33, 0x01};

class DropSink final : public platform::TraceSink {
public:
    void Write(platform::TraceLevel, std::string_view) override {}
};

// One way of making a round trip; false when it failed.
using RoundTrip = std::function<bool()>;

struct Way {
    const char* Name;
    RoundTrip Pair;
    std::vector<double> BatchUs = {};  // mean per pair of each batch
    std::function<bool()> Begin = [] { return true; };
    std::function<void()> End = [] {};
};

bool Ioctl(int fd, unsigned long request, std::uint8_t* data) {
    int result = 0;
    do {
        result = ::ioctl(fd, request, data);
    } while (result < 0 && errno == EINTR);
    return result >= 0;
}

bool BarePair(int fd, std::vector<std::uint8_t>& send, std::vector<std::uint8_t>& receive) {
    receive[0] = 0;
    return Ioctl(fd, HIDIOCSFEATURE(send.size()), send.data()) &&
           Ioctl(fd, HIDIOCGFEATURE(receive.size()), receive.data());
}

bool ReopeningPair(const std::string& node, std::vector<std::uint8_t>& send,
                   std::vector<std::uint8_t>& receive) {
    const int out = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    const bool sent = out >= 0 && Ioctl(out, HIDIOCSFEATURE(send.size()), send.data());
    if (out >= 0) ::close(out);
    const int in = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    receive[0] = 0;
    const bool received = in >= 0 && Ioctl(in, HIDIOCGFEATURE(receive.size()), receive.data());
    if (in >= 0) ::close(in);
    return sent && received;
}

struct Ratios {
    double Held = 0;    // link-traced / bare
    double Reopen = 0;  // txisp-traced / bare-reopen
};

// The way's run with the dropping sink installed.
RoundTrip Traced(platform::TraceSink& sink, RoundTrip pair) {
    return [&sink, pair = std::move(pair)] {
        platform::SetTraceSink(&sink);
        const bool ok = pair();
        platform::SetTraceSink(nullptr);
        return ok;
    };
}

int Measure(const hid::HidInterfaceInfo& info, int batches, int pairs, Ratios& ratios) {
    const int length = info.FeatureReportByteLength;
    if (length < 9 || length > 4096) {
        std::fprintf(stderr, "%s: a %d-byte report is no block of 8 or 64\n", info.Path.c_str(),
                     length);
        return 1;
    }
    const int block = length - 1;
    std::vector<std::uint8_t> send(static_cast<std::size_t>(length), 0);
    std::copy(kInfoRequest.begin(), kInfoRequest.end(), send.begin() + 1);
    std::vector<std::uint8_t> receive(send.size(), 0);

    int fd = -1;
    auto open_node = [&] {
        fd = ::open(info.Path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) std::fprintf(stderr, "cannot open %s\n", info.Path.c_str());
        return fd >= 0;
    };
    auto close_node = [&] {
        ::close(fd);
        fd = -1;
    };
    hid::HidrawBackend backend;
    hid::HidDeviceTable table(backend);
    table.SetReportBlockSize(block);
    if (!table.OpenHidDevice(kVid, kPid)) {
        std::fprintf(stderr, "the table found no %d-byte device\n", length);
        return 1;
    }
    table.SelectDevice(0);
    std::vector<std::uint8_t> request(static_cast<std::size_t>(block), 0);
    std::copy(kInfoRequest.begin(), kInfoRequest.end(), request.begin());
    std::vector<std::uint8_t> reply(request.size(), 0);
    auto txisp_pair = [&] {
        return table.SendFeatureBlock(request) && table.ReceiveFeatureBlock(reply);
    };
    const hid::HidDeviceRecord record = *table.GetRecord(0);
    std::unique_ptr<hid::DeviceLink> link;
    auto open_link = [&] {
        link = std::make_unique<hid::DeviceLink>(backend, record);
        return true;
    };
    auto close_link = [&] { link.reset(); };
    auto link_pair = [&] {
        return link->SendFeatureBlock(request) && link->ReceiveFeatureBlock(reply);
    };
    DropSink sink;
    std::vector<Way> ways = {
        {"bare", [&] { return BarePair(fd, send, receive); }, {}, open_node, close_node},
        {"bare-reopen", [&] { return ReopeningPair(info.Path, send, receive); }},
        {"txisp", txisp_pair},
        {"txisp-traced", Traced(sink, txisp_pair)},
        {"link", link_pair, {}, open_link, close_link},
        {"link-traced", Traced(sink, link_pair), {}, open_link, close_link},
        {"reopen-held",
         [&] { return ReopeningPair(info.Path, send, receive); },
         {},
         open_node,
         close_node},
        {"txisp-held", txisp_pair, {}, open_node, close_node},
    };

    // Both paths must read the application's reply: version 0x0100.
    const bool bare_ok = open_node() && BarePair(fd, send, receive);
    if (fd >= 0) close_node();
    if (!bare_ok || receive[0] != 0 || receive[1] != 0x00 || receive[2] != 0x01 || !txisp_pair() ||
        reply[0] != 0x00 || reply[1] != 0x01) {
        std::fprintf(stderr, "%s: wrong reply to the device-information request\n",
                     info.Path.c_str());
        return 1;
    }
    // Batches of each way in turn, starting with another way each time, so
    // a slow phase of the machine hits all of them alike.
    for (int batch = 0; batch < batches; ++batch) {
        for (std::size_t k = 0; k < ways.size(); ++k) {
            Way& way = ways[(k + static_cast<std::size_t>(batch)) % ways.size()];
            if (!way.Begin()) return 1;
            const double start = NowUs();
            for (int i = 0; i < pairs; ++i) {
                if (!way.Pair()) {
                    std::fprintf(stderr, "%s: a %s round trip failed\n", info.Path.c_str(),
                                 way.Name);
                    return 1;
                }
            }
            way.BatchUs.push_back((NowUs() - start) / pairs);
            way.End();
        }
    }

    const double bare = Median(ways[0].BatchUs);
    const double reopen = Median(ways[1].BatchUs);
    const double traced = Median(ways[3].BatchUs);
    const double link_traced = Median(ways[5].BatchUs);
    std::printf("%s (%d-byte reports), %d batches x %d pairs:\n", info.Path.c_str(), length,
                batches, pairs);
    for (const Way& way : ways) {
        std::printf("  %-13s pair_us %8.1f  (x %.2f)\n", way.Name, Median(way.BatchUs),
                    Median(way.BatchUs) / bare);
    }
    std::printf("  link-traced / bare         %.3f\n", link_traced / bare);
    std::printf("  txisp-traced / bare-reopen %.3f\n", traced / reopen);
    std::printf("  txisp-traced / bare        %.3f\n", traced / bare);
    ratios = {link_traced / bare, traced / reopen};
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int batches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    hid::HidrawBackend backend;
    Ratios worst;
    int measured = 0;
    for (const hid::HidInterfaceInfo& info : backend.Enumerate(hid::InterfaceClass::Hid)) {
        if (info.Vid != kVid || info.Pid != kPid) continue;
        Ratios ratios;
        if (const int code = Measure(info, batches, pairs, ratios); code != 0) return code;
        worst.Held = std::max(worst.Held, ratios.Held);
        worst.Reopen = std::max(worst.Reopen, ratios.Reopen);
        ++measured;
    }
    if (measured == 0) {
        std::fprintf(stderr, "no %04X:%04X hidraw device\n", kVid, kPid);
        return 1;
    }
    std::printf("hidraw_reopen_ratio %.3f\n", worst.Reopen);
    std::printf("hidraw_ratio %.3f\n", worst.Held);
    return 0;
}
