/*
 * Runs the list command: gathers the HID interfaces matching the filter, prints them as text
 * unless --json asked for JSON, then lets ListingProblem decide whether the result is fit to work
 * with. An empty listing, no openable interface, or only permission-denied ones set a failing exit
 * code; permission problems are gathered into one hint while other open errors are warned about
 * one by one. With --json a single ending document holds the listing and, on failure, the error.
 */
#include "cli/list_command.h"

#include <fmt/core.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/id_text.h"
#include "cli/json_output.h"
#include "cli/permission_hint.h"
#include "hid/open_error.h"

namespace txisp::cli {

namespace {

// Why the listing does not let a run go ahead, when it does not; warnings
// about the interfaces that cannot be opened are given on the way.
std::optional<CliError> ListingProblem(const ListRequest& request,
                                       const std::vector<ListedInterface>& listing,
                                       Reporter& reporter) {
    if (listing.empty()) {
        std::string message =
            fmt::format("no device with VID {} PID {} or a boot-loader identity",
                        FormatIdText(request.Filter.Vid), FormatIdText(request.Filter.Pid));
        if (!request.Filter.Selection.Empty())
            message += "; selected: " + app::SelectionText(request.Filter.Selection);
        return CliError{ExitCode::NoDevice, std::move(message)};
    }
    std::vector<std::string> denied;
    std::size_t accessible = 0;
    for (const ListedInterface& item : listing) {
        if (item.Accessible()) {
            ++accessible;
        } else if (*item.Info.OpenError == hid::kPermissionDenied) {
            denied.push_back(item.Info.Path);
        } else {
            reporter.Warning(
                fmt::format("cannot open {}: {}", item.Info.Path, *item.Info.OpenError));
        }
    }
    // One usable interface is enough to work with; the others still deserve
    // the hint.
    if (accessible > 0) {
        if (!denied.empty()) reporter.Warning(PermissionHint(denied));
        return std::nullopt;
    }
    // Nothing openable and nothing refused means every failure had another cause, so it is a run
    // failure rather than a permission one.
    if (denied.empty()) {
        return CliError{ExitCode::RunFailed, "none of the matching interfaces can be opened"};
    }
    return CliError{ExitCode::Permission, PermissionHint(denied)};
}

}  // namespace

ExitCode RunList(const ListRequest& request, hid::HidBackend& backend, Reporter& reporter) {
    const std::vector<ListedInterface> listing = ListMatchingInterfaces(backend, request.Filter);
    // The text listing is printed before the problem is judged, so the rows are there even when
    // the exit code is a failure.
    if (!request.Json && !listing.empty()) PrintListing(reporter.Out(), listing);
    const std::optional<CliError> problem = ListingProblem(request, listing, reporter);
    const ExitCode code = problem ? problem->Code : ExitCode::Success;
    if (problem) reporter.Error(problem->Message);
    if (request.Json) {
        nlohmann::ordered_json body;
        // "error" comes before "devices", and the devices array is included even on failure, empty
        // when nothing matched.
        if (problem) body["error"] = problem->Message;
        body["devices"] = ListingToJson(listing);
        PrintEndingJson(reporter, code, body);
    }
    return code;
}

}  // namespace txisp::cli
