/*
 * Runs the info command: builds a search from the requested IDs, chip and selected units, finds
 * matching devices (waiting for one to be plugged in when asked), takes the numbered device from
 * the table and runs the device-information exchange on it. Each way it can stop goes through
 * ReportFailure: no match (NoDevice or Permission), a device number out of range (NoDevice), a
 * device found only in its boot loader, or no answer (both RunFailed). On success it prints the
 * revision the device reported, as text or as JSON.
 */
#include "cli/info_command.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "cli/device_wait.h"
#include "cli/id_text.h"
#include "cli/json_output.h"
#include "cli/permission_hint.h"
#include "hid/hid_device_table.h"
#include "hid/usb_port.h"
#include "isp/device_info.h"

namespace txisp::cli {
namespace {

// "VID 5E3A PID 3442 (8- and 64-byte reports)", "VID 5E3A PID 3442 or the
// boot loader's VID 5E3A PID 7300".
std::string IdentitiesSearched(const app::SearchRequest& request) {
    std::string text;
    if (request.Ids) {
        text = fmt::format("VID {} PID {}", FormatIdText(request.Ids->Vid),
                           FormatIdText(request.Ids->Pid));
        // A single report size adds nothing; sizes {8, 64} give " (8- and 64-byte reports)".
        if (request.ReportBlockSizes.size() > 1) {
            text +=
                fmt::format(" ({}-byte reports)", fmt::join(request.ReportBlockSizes, "- and "));
        }
    }
    if (request.BootLoader) {
        // " or " is only needed when application IDs were already written.
        text += fmt::format("{}the boot loader's VID {} PID {}", text.empty() ? "" : " or ",
                            FormatIdText(request.BootLoader->Vid),
                            FormatIdText(request.BootLoader->Pid));
    }
    if (!request.Selection.Empty()) {
        text += fmt::format("; selected: {}", app::SelectionText(request.Selection));
    }
    return text;
}

app::DeviceSearch FindDevice(const InfoRequest& request, const app::SearchRequest& search_request,
                             hid::HidBackend& backend, hid::HidDeviceTable& table,
                             platform::Clock& clock, Reporter& reporter) {
    const auto search = [&] { return app::SearchDevice(table, search_request); };
    app::DeviceSearch outcome = search();
    // One search is made at once; waiting happens only when it found nothing and --wait was given.
    if (outcome.Result == app::SearchResult::Found || !request.WaitSeconds) return outcome;
    reporter.Note(fmt::format("waiting up to {} s for a device ...", *request.WaitSeconds));
    // Seconds become whole milliseconds, truncated: 2.5 s waits 2500 ms, during which
    // WaitForDevice reruns the same search on the same table.
    const auto timeout_ms = static_cast<std::int64_t>(*request.WaitSeconds * 1000.0);
    return WaitForDevice(search, clock, timeout_ms, HotplugPause(backend));
}

void PrintInfo(const InfoRequest& request, const app::DeviceSearch& outcome,
               const hid::HidDeviceRecord& record, int count, std::uint16_t version,
               Reporter& reporter) {
    if (!request.Json) {
        // The window shows "0x" and its VID and PID boxes, which hold what
        // was searched for.
        reporter.Out() << "VID: 0x" << FormatIdText(request.Ids.Vid) << "\nPID: 0x"
                       << FormatIdText(request.Ids.Pid)
                       << "\nREV: " << isp::FormatDeviceRevision(version) << "\n";
        return;
    }
    // A device found under its boot loader's identity is refused before
    // this, so the IDs found are the ones searched for.
    PrintEndingJson(reporter, ExitCode::Success,
                    {
                        {"device", request.DeviceNumber},
                        {"device_count", count},
                        {"device_path", record.DevicePath},
                        {"physical_path", record.PhysicalPath},
                        {"port", TextOrNull(hid::UsbPortOf(record.PhysicalPath))},
                        {"usb_serial", TextOrNull(record.Serial)},
                        {"location", record.SerialText},
                        {"vid", FormatIdText(outcome.Vid)},
                        {"pid", FormatIdText(outcome.Pid)},
                        {"version", FormatIdText(version)},
                    });
}

}  // namespace

CliError NoDeviceError(const app::SearchRequest& request, const app::DeviceSearch& outcome) {
    // Nodes that matched but could not be opened turn the failure into a permission error carrying
    // the hint built from them.
    if (outcome.Result == app::SearchResult::NotAllowed) {
        return {ExitCode::Permission, PermissionHint(outcome.DeniedNodes)};
    }
    return {ExitCode::NoDevice,
            fmt::format("{} (searched for {})", app::kDeviceNotFound, IdentitiesSearched(request))};
}

ExitCode RunInfo(const InfoRequest& request, hid::HidBackend& backend, platform::Clock& clock,
                 Reporter& reporter) {
    hid::HidDeviceTable table(backend);
    const app::SearchRequest search =
        app::SearchRequestFor(request.Ids, request.Chip, request.Selection);
    const app::DeviceSearch outcome = FindDevice(request, search, backend, table, clock, reporter);
    if (outcome.Result != app::SearchResult::Found) {
        return ReportFailure(reporter, request.Json, NoDeviceError(search, outcome));
    }
    const int count = table.GetDeviceCount();
    // --device is 1-based; asking for device 3 when 2 were found gives "no device 3: 2 device(s)
    // found".
    if (request.DeviceNumber < 1 || request.DeviceNumber > count) {
        std::string message =
            fmt::format("no device {}: {} device(s) found", request.DeviceNumber, count);
        // Past the eighth a device has no number; its port or serial still
        // names it.
        if (!outcome.LeftOver.empty()) {
            message += fmt::format(" and {} more past the eighth, which --port or --serial picks",
                                   outcome.LeftOver.size());
        }
        return ReportFailure(reporter, request.Json, {ExitCode::NoDevice, message});
    }
    // The table is 0-based, so device N is index N - 1; selecting it makes it the one the
    // information request goes to.
    table.SelectDevice(request.DeviceNumber - 1);
    const hid::HidDeviceRecord record = *table.GetRecord(request.DeviceNumber - 1);
    // With several devices a note says which one answers: with no --port or --serial it names
    // --device; with a selection the total includes the units past the eighth.
    if (count > 1 && request.Selection.Empty()) {
        reporter.Note(fmt::format("{} devices found; device {} is {} (--device N for another)",
                                  count, request.DeviceNumber, record.SerialText));
    } else if (count > 1) {
        reporter.Note(fmt::format("{} devices selected ({}); the first, {}, is asked",
                                  count + outcome.LeftOver.size(),
                                  app::SelectionText(request.Selection), record.SerialText));
    }
    // The boot loader does not take the application's information request;
    // asking it anyway would read back whatever its last reply was.
    if (outcome.ViaBootLoader) {
        return ReportFailure(
            reporter, request.Json,
            {ExitCode::RunFailed,
             fmt::format("{} is in its boot loader (VID {} PID {}): no application firmware "
                         "runs to report a version; programming it brings the application back",
                         record.SerialText, FormatIdText(outcome.Vid), FormatIdText(outcome.Pid))});
    }
    // An empty result, no answer from the device, ends with RunFailed rather than printing a
    // revision.
    const std::optional<std::uint16_t> version = isp::QueryDeviceInfo(table, clock);
    if (!version) {
        return ReportFailure(
            reporter, request.Json,
            {ExitCode::RunFailed,
             fmt::format("{} did not answer the device-information request", record.SerialText)});
    }
    PrintInfo(request, outcome, record, count, *version, reporter);
    return ExitCode::Success;
}

}  // namespace txisp::cli
