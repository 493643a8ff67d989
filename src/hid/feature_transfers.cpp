#include "hid/feature_transfers.h"

#include <algorithm>

#include "platform/trace.h"

namespace txisp::hid {
namespace {

using platform::Trace;
using platform::TraceLevel;

// The report as hex with the secret bytes masked; the report carries the
// report-ID byte in front of the block.
std::string MaskedHex(std::span<const std::uint8_t> report, SecretBytes secret) {
    std::string text;
    text.reserve(report.size() * 3);
    for (std::size_t i = 0; i < report.size(); ++i) {
        if (i > 0) text += ' ';
        const bool masked = i >= 1 + secret.Offset && i < 1 + secret.Offset + secret.Length;
        text += masked ? std::string(kSecretByteMask) : platform::HexBytes(&report[i], 1);
    }
    return text;
}

}  // namespace

TransferResult SendBlockThrough(HidConnection& connection, const std::string& path,
                                std::span<std::uint8_t> report, std::span<const std::uint8_t> block,
                                SecretBytes secret) {
    report[0] = 0;
    std::copy_n(block.begin(), std::min(block.size(), report.size() - 1), report.begin() + 1);
    const TransferResult sent = connection.SetFeature(report);
    if (platform::TraceActive()) {
        Trace(TraceLevel::Raw,
              "send " + path + (sent ? ": " : " failed: ") + MaskedHex(report, secret));
    }
    return sent;
}

TransferResult ReceiveBlockThrough(HidConnection& connection, const std::string& path,
                                   std::span<std::uint8_t> report, std::span<std::uint8_t> block) {
    report[0] = 0;
    const TransferResult received = connection.GetFeature(report);
    if (!received) {
        Trace(TraceLevel::Raw, "receive " + path + " failed");
        return received;
    }
    if (platform::TraceActive()) {
        Trace(TraceLevel::Raw,
              "receive " + path + ": " + platform::HexBytes(report.data(), report.size()));
    }
    std::copy_n(report.begin() + 1, std::min(block.size(), report.size() - 1), block.begin());
    return received;
}

}  // namespace txisp::hid
