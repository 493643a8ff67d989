#include "hid/feature_transfers.h"

#include <algorithm>

#include "platform/trace.h"

namespace txisp::hid {
namespace {

using platform::Trace;
using platform::TraceLevel;

// "send PATH: 00 AA 55 ..", with the secret bytes masked; the report carries
// the report-ID byte in front of the block. Every transfer of a run is traced
// this way, so the line is written into one buffer per thread that keeps its
// capacity from one transfer to the next: no allocation and no temporary
// string per transfer or per byte.
std::string_view ReportLine(std::string_view what, const std::string& path, bool ok,
                            std::span<const std::uint8_t> report, SecretBytes secret) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    thread_local std::string line;
    line.clear();
    line.reserve(what.size() + path.size() + 10 + report.size() * 3);
    line.append(what).append(" ").append(path).append(ok ? ": " : " failed: ");
    for (std::size_t i = 0; i < report.size(); ++i) {
        if (i > 0) line.push_back(' ');
        if (i >= 1 + secret.Offset && i < 1 + secret.Offset + secret.Length) {
            line.append(kSecretByteMask);
        } else {
            line.push_back(kDigits[report[i] >> 4]);
            line.push_back(kDigits[report[i] & 0x0F]);
        }
    }
    return line;
}

}  // namespace

TransferResult SendBlockThrough(HidConnection& connection, const std::string& path,
                                std::span<std::uint8_t> report, std::span<const std::uint8_t> block,
                                SecretBytes secret) {
    report[0] = 0;
    std::copy_n(block.begin(), std::min(block.size(), report.size() - 1), report.begin() + 1);
    const TransferResult sent = connection.SetFeature(report);
    if (platform::TraceActive())
        Trace(TraceLevel::Raw, ReportLine("send", path, sent.ok(), report, secret));
    return sent;
}

TransferResult ReceiveBlockThrough(HidConnection& connection, const std::string& path,
                                   std::span<std::uint8_t> report, std::span<std::uint8_t> block) {
    report[0] = 0;
    const TransferResult received = connection.GetFeature(report);
    if (!received) {
        if (platform::TraceActive()) Trace(TraceLevel::Raw, "receive " + path + " failed");
        return received;
    }
    if (platform::TraceActive())
        Trace(TraceLevel::Raw, ReportLine("receive", path, true, report, {}));
    std::copy_n(report.begin() + 1, std::min(block.size(), report.size() - 1), block.begin());
    return received;
}

}  // namespace txisp::hid
