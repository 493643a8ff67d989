// Device presence: the search every command begins with, the device
// information boxes, and what a device coming or going changes.

#include <cstdio>

#include "app/device_search.h"
#include "app/station.h"
#include "firmware/chip_data.h"
#include "firmware/special_pid.h"
#include "firmware/tx5_file.h"
#include "isp/device_info.h"
#include "platform/ini_profile.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace txisp::app {

namespace {

// -1 for a character that is no hex digit.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The VID or PID box: hex digits worth at most FFFF, blanks around them
// aside. Anything else names no device, so nothing is searched for it rather
// than whatever number its first characters, or its last four digits, happen
// to make. A box the program filled may hold more than the four digits
// typing allows: "05E3A" is still 5E3A, "5E3A0" is no identity.
std::optional<std::uint16_t> BoxId(std::string_view text) {
    text = platform::TrimBlanks(text);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// A special entry's VID or PID: "0x" and hex digits, or decimal digits. A
// text without a number, or one beyond 16 bits, names no device.
std::optional<std::uint16_t> EntryId(std::string_view text) {
    const std::optional<std::int32_t> value = platform::ParseIntEx(text);
    if (!value || *value < 0 || *value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

std::string FourHexDigits(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

}  // namespace

void Station::SetReportBlockSizeFor(std::string_view chip_name) {
    const firmware::ChipFamily family = firmware::FindChipFamily(chip_name, 0);
    table_.SetReportBlockSize(static_cast<int>(firmware::ReportBlockSize(family)));
}

void Station::SetDeviceSelection(DeviceSelection selection) {
    selection_ = std::move(selection);
}

bool Station::Search(const SearchRequest& request, DeviceSearch& search) {
    if (!SearchDevice(table_, request, search)) return false;
    state_.DeviceVid = search.Vid;
    state_.DevicePid = search.Pid;
    return true;
}

DeviceSearch Station::DetectDevice() {
    DeviceSearch search;
    if (!state_.SpecialPidList.empty()) {
        SearchSpecialEntries(search);
    } else {
        Search(BoxRequest(), search);
    }
    return search;
}

// The boxes are searched with the report length the table was last given.
SearchRequest Station::BoxRequest() const {
    SearchRequest request;
    const std::optional<std::uint16_t> vid = BoxId(state_.VidText);
    const std::optional<std::uint16_t> pid = BoxId(state_.PidText);
    if (vid && pid) {
        request.Ids = UsbIds{*vid, *pid};
    } else {
        platform::Trace(platform::TraceLevel::Debug,
                        "VID or PID box holds no hex number: not searched");
    }
    request.BootLoader = BootLoaderIdsOf(state_.Config.ChipName);
    request.Selection = selection_;
    return request;
}

// A chip name that is not in the chip table has no boot-loader identity to
// try.
std::optional<UsbIds> Station::BootLoaderIdsOf(std::string_view chip_name) const {
    if (!state_.CheckBootLoaderID) return std::nullopt;
    return BootLoaderIds(firmware::FindChipFamily(chip_name, firmware::kNoFamily));
}

// The first entry whose device answers decides: its firmware is loaded, and
// a firmware that does not load ends the search without a device.
void Station::SearchSpecialEntries(DeviceSearch& search) {
    for (const firmware::SpecialPidEntry& entry : state_.SpecialPidList) {
        const firmware::ChipFamily family =
            firmware::FindChipFamily(entry.ChipName, firmware::kNoFamily);
        SearchRequest request;
        const std::optional<std::uint16_t> vid = EntryId(entry.Vid);
        const std::optional<std::uint16_t> pid = EntryId(entry.Pid);
        if (vid && pid) request.Ids = UsbIds{*vid, *pid};
        request.ReportBlockSizes = {static_cast<int>(firmware::ReportBlockSize(family))};
        request.BootLoader = BootLoaderIdsOf(entry.ChipName);
        request.Selection = selection_;
        if (!Search(request, search)) continue;
        const firmware::SpecialFirmwareLoad load = firmware::LoadSpecialFirmware(entry, *image_);
        state_.Config.ChipName = load.ChipName;
        if (load.CodeSecurity) state_.Config.CodeSecurity = *load.CodeSecurity;
        // A type that loads nothing leaves the image, and its name, as they were.
        if (load.Loaded && !load.FileSha256.empty()) {
            NoteFirmwareRead(std::filesystem::absolute(entry.FirmwarePath).string(),
                             load.FileSha256);
        }
        if (!load.Loaded) {
            search.Result = SearchResult::SpecialFirmwareRefused;
            search.SpecialEntry = entry;
            search.SpecialFailure = load.Failure;
            search.Cause = load.Cause;
        }
        return;
    }
}

bool Station::QueryDeviceInfo() {
    std::string vid_text = state_.VidText;
    std::string pid_text = state_.PidText;
    if (!state_.SpecialPidList.empty()) {
        vid_text = FourHexDigits(state_.DeviceVid);
        pid_text = FourHexDigits(state_.DevicePid);
    }
    state_.DeviceVidText = "0x" + vid_text;
    state_.DevicePidText = "0x" + pid_text;
    const std::optional<std::uint16_t> version = isp::QueryDeviceInfo(table_, clock_);
    if (!version) return false;
    state_.DeviceRevText = isp::FormatDeviceRevision(*version);
    ShowDeviceTexts();
    return true;
}

void Station::ShowDeviceTexts() {
    view_.SetText(ControlId::DeviceVidBox, state_.DeviceVidText);
    view_.SetText(ControlId::DevicePidBox, state_.DevicePidText);
    view_.SetText(ControlId::DeviceRevBox, state_.DeviceRevText);
}

std::optional<DeviceSearch> Station::RefreshDeviceInfo() {
    // The worker has the device table and the device during a run.
    if (!state_.Config.Embedded || state_.Busy) return std::nullopt;
    SetReportBlockSizeFor(state_.Config.ChipName);
    DeviceSearch search = DetectDevice();
    if (search.Result == SearchResult::Found && QueryDeviceInfo()) return search;
    state_.DeviceVidText.clear();
    state_.DevicePidText.clear();
    state_.DeviceRevText.clear();
    ShowDeviceTexts();
    return search;
}

DeviceChangeOutcome Station::OnDeviceChange(DeviceChangeEvent event) {
    DeviceChangeOutcome outcome;
    if (event == DeviceChangeEvent::Other) return outcome;
    if (state_.Busy) {
        // The device re-enumerates as it switches modes; the search waits
        // for the run's end.
        device_change_pending_ = true;
        outcome.Result = DeviceChangeResult::Deferred;
        return outcome;
    }
    SetReportBlockSizeFor(state_.Config.ChipName);
    outcome.Search = DetectDevice();
    if (outcome.Search->Result != SearchResult::Found) {
        state_.DeviceRevText.clear();
        view_.SetText(ControlId::DeviceRevBox, "");
        outcome.Result = DeviceChangeResult::NotFound;
        return outcome;
    }
    // The information command searches again; what it met is what counts.
    if (std::optional<DeviceSearch> again = RefreshDeviceInfo()) outcome.Search = std::move(again);
    ColourStartCaption();
    outcome.Result = DeviceChangeResult::Shown;
    return outcome;
}

// A version that cannot be read (no query in file mode, a failed query) is
// taken as not newer: there is nothing to warn about.
void Station::ColourStartCaption() {
    const std::optional<std::int32_t> device_version = platform::ParseIntEx(state_.DeviceRevText);
    state_.DeviceNotNewer = !device_version || state_.ToolFwVersion >= *device_version;
    view_.SetStartCaptionColour(state_.DeviceNotNewer ? kDeviceNotNewerColour : kDeviceNewerColour);
}

int Station::DeviceNotificationFd() const {
    return notifications_ ? notifications_->PollFd() : -1;
}

DeviceChangeOutcome Station::OnDeviceNotifications() {
    if (!notifications_) return {};
    const std::vector<hid::DeviceChange> changes = notifications_->ReadEvents();
    if (changes.empty()) return {};
    // A device brings several interfaces and a mode switch both a removal and
    // an arrival; one search covers them all.
    return OnDeviceChange(changes.back().Kind == hid::DeviceChangeKind::Arrival
                              ? DeviceChangeEvent::Arrival
                              : DeviceChangeEvent::RemoveComplete);
}

std::optional<DeviceSearch> Station::OnTestButton() {
    if (state_.Busy) return std::nullopt;
    DeviceSearch search = DetectDevice();
    if (search.Result != SearchResult::Found) TraceInaccessibleDevices(search);
    return search;
}

// On Linux a device the user may not open is as good as absent to the
// operator; the trace says which one it was, so that access can be granted.
void Station::TraceInaccessibleDevices(const DeviceSearch& search) const {
    for (const std::string& path : search.DeniedNodes) {
        platform::Trace(platform::TraceLevel::Info,
                        "found but not accessible (permission denied): " + path);
    }
}

}  // namespace txisp::app
