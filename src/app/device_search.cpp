/*
 * Searches a HID device table for a request's identities. SearchIds tries the given VID and PID
 * once per report block size, setting the table's size before each try. SearchDevice then falls
 * back to the boot loader's identity, which is opened with whatever size the table was left at.
 * Open merges the table's permission-denied paths into the search on every attempt. After a find,
 * the table's left-over records are copied out with their USB ports.
 */
#include "app/device_search.h"

#include <algorithm>
#include <string>

#include "hid/usb_port.h"

namespace txisp::app {
namespace {

// The TX5 kind's 8-byte blocks, then the TX64 kind's 64-byte ones.
const std::vector<int> kEveryReportBlockSize = {8, 64};

bool Open(hid::HidDeviceTable& table, UsbIds ids, const DeviceSelection& selection,
          DeviceSearch& search) {
    const bool found = table.OpenHidDevice(ids.Vid, ids.Pid, FilterOf(selection));
    // Collected before `found` is checked, so even a successful open records the nodes it could
    // not open.
    for (const std::string& path : table.PermissionDeniedPaths()) {
        if (std::ranges::find(search.DeniedNodes, path) == search.DeniedNodes.end()) {
            search.DeniedNodes.push_back(path);
        }
    }
    if (!found) return false;
    search.Vid = ids.Vid;
    search.Pid = ids.Pid;
    return true;
}

bool SearchIds(hid::HidDeviceTable& table, const SearchRequest& request, DeviceSearch& search) {
    if (request.ReportBlockSizes.empty()) {
        // An empty size list tries the IDs once at the table's current size; absent IDs return
        // false without opening anything.
        return request.Ids && Open(table, *request.Ids, request.Selection, search);
    }
    for (const int block_size : request.ReportBlockSizes) {
        // The size stays set after the loop, so for sizes {8, 64} the boot-loader attempt runs
        // with 64.
        table.SetReportBlockSize(block_size);
        if (request.Ids && Open(table, *request.Ids, request.Selection, search)) return true;
    }
    return false;
}

std::vector<DeviceLeftOver> LeftOverOf(const hid::HidDeviceTable& table) {
    std::vector<DeviceLeftOver> left_over;
    for (const hid::HidDeviceRecord& record : table.DevicesLeftOver()) {
        // A record without a physical path gets an empty port instead of being passed to
        // UsbPortOf.
        const std::string port =
            record.PhysicalPath.empty() ? std::string() : hid::UsbPortOf(record.PhysicalPath);
        left_over.push_back({record.SerialText, port, record.DevicePath});
    }
    return left_over;
}

}  // namespace

std::optional<UsbIds> BootLoaderIds(firmware::ChipFamily family) {
    const firmware::FamilyDescriptor* descriptor = firmware::FindFamilyDescriptor(family);
    if (descriptor == nullptr) return std::nullopt;
    return UsbIds{descriptor->Vid, descriptor->BootPid};
}

std::vector<firmware::ChipFamily> BootLoaderFamilies(UsbIds ids) {
    std::vector<firmware::ChipFamily> families;
    for (const firmware::FamilyDescriptor& row : firmware::FamilyDescriptorTable) {
        if (row.Vid == ids.Vid && row.BootPid == ids.Pid) families.push_back(row.Family);
    }
    return families;
}

SearchRequest SearchRequestFor(UsbIds ids, std::optional<firmware::ChipFamily> chip,
                               DeviceSelection selection) {
    SearchRequest request;
    request.Ids = ids;
    request.Selection = std::move(selection);
    if (!chip) {
        request.ReportBlockSizes = kEveryReportBlockSize;
        return request;
    }
    request.ReportBlockSizes = {static_cast<int>(firmware::ReportBlockSize(*chip))};
    request.BootLoader = BootLoaderIds(*chip);
    return request;
}

bool SearchDevice(hid::HidDeviceTable& table, const SearchRequest& request, DeviceSearch& search) {
    // Vid, Pid and DeniedNodes are not reset, so a failed search keeps the values from an earlier
    // one.
    search.ViaBootLoader = false;
    search.LeftOver.clear();
    bool found = SearchIds(table, request, search);
    if (!found && request.BootLoader) {
        found = Open(table, *request.BootLoader, request.Selection, search);
        search.ViaBootLoader = found;
    }
    if (found) {
        search.Result = SearchResult::Found;
        search.LeftOver = LeftOverOf(table);
    } else {
        // Denied nodes from earlier searches on the same object also turn this into NotAllowed.
        search.Result =
            search.DeniedNodes.empty() ? SearchResult::NotFound : SearchResult::NotAllowed;
    }
    return found;
}

DeviceSearch SearchDevice(hid::HidDeviceTable& table, const SearchRequest& request) {
    DeviceSearch search;
    SearchDevice(table, request, search);
    return search;
}

}  // namespace txisp::app
