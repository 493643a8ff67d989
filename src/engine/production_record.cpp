/*
 * Builds the production record's JSON line and appends it to production.jsonl.
 * ProductionRecordLine fills an ordered_json key by key, so keys come out in insertion order, and
 * turns empty strings and absent optionals into null through TextOrNull and OrNull. AddFailure
 * sets the four failure keys. AppendProductionRecord opens the file for appending and writes the
 * finished line with a single WriteAll call.
 */
#include "engine/production_record.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <span>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/trace.h"

namespace txisp::engine {
namespace {

// A checksum of 0x1a2b gives "0x1A2B": always four upper-case digits, seven characters plus the
// terminator in eight bytes.
std::string ChecksumText(std::uint16_t checksum) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(checksum));
    return text;
}

// The converter lets each optional type choose its JSON form; an absent value becomes a null key
// rather than a missing one.
template <typename T, typename F>
nlohmann::json OrNull(const std::optional<T>& value, F convert) {
    return value ? nlohmann::json(convert(*value)) : nlohmann::json(nullptr);
}

nlohmann::json TextOrNull(const std::string& text) {
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

void AddFailure(nlohmann::ordered_json& line, const ProductionRecord& record) {
    // A successful device still gets the four keys, as null, so every line carries the same keys
    // in the same order.
    if (record.Success) {
        for (const char* key : {"failure", "failure_step", "failure_block", "failure_errno"})
            line[key] = nullptr;
        return;
    }
    // A failed device whose failure was not kept still says that it failed,
    // with an empty text.
    const DeviceFailure failure = record.Failure.value_or(DeviceFailure{});
    line["failure"] = failure.Text;
    // failure_step is taken from record.Failure itself, so it is null when no failure was kept
    // while failure is the empty text. Block and errno come from the default DeviceFailure, whose
    // optionals are empty, so they are null too.
    line["failure_step"] = OrNull(record.Failure, [](const DeviceFailure& f) {
        return std::string(FailureStepName(f.Step));
    });
    // An identity converter, because the int values go into the JSON unchanged.
    const auto number = [](int value) { return value; };
    line["failure_block"] = OrNull(failure.Block, number);
    line["failure_errno"] = OrNull(failure.SystemError, number);
}

}  // namespace

std::string ProductionRecordLine(const ProductionRecord& record) {
    nlohmann::ordered_json line;
    line["time"] = platform::UtcTimeText(record.Time);
    line["host"] = record.Host;
    line["station"] = record.Station;
    line["txisp_version"] = record.ToolVersion;
    line["device"] = record.DeviceNumber;
    line["device_path"] = record.DevicePath;
    line["port"] = TextOrNull(record.Port);
    line["location"] = record.Location;
    line["usb_serial"] = TextOrNull(record.UsbSerial);
    line["chip"] = record.Chip;
    line["family"] = record.Family;
    line["firmware_file"] = record.FirmwareFile;
    line["firmware_sha256"] = TextOrNull(record.FirmwareSha256);
    line["device_version"] = OrNull(record.DeviceVersion, [](const isp::VersionBytes& v) {
        return platform::HexBytes(v.data(), v.size());
    });
    line["image_checksum"] = OrNull(record.ImageChecksum, ChecksumText);
    line["rolling_value"] = OrNull(record.RollingValue, [](const std::string& v) { return v; });
    line["result"] = record.Success ? "success" : "failure";
    AddFailure(line, record);
    line["duration_ms"] = record.DurationMs;
    line["trace_log"] =
        OrNull(record.TraceLog, [](const std::filesystem::path& p) { return p.string(); });
    // Text from devices and settings may not be valid UTF-8; it is replaced
    // rather than failing the record.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Status AppendProductionRecord(const std::filesystem::path& state_folder,
                              const ProductionRecord& record) {
    const std::filesystem::path file = state_folder / kProductionRecordFile;
    // O_APPEND places each write at the file's end at the moment it happens. Mode 0600 applies
    // only when the call creates the file.
    platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd.valid()) return Status::Fail(file.string() + ": " + platform::ErrnoText(errno));
    const std::string line = ProductionRecordLine(record);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    // WriteAll gives an errno value, with 0 meaning every byte was written.
    if (const int error = platform::WriteAll(fd.get(), bytes); error != 0)
        return Status::Fail(file.string() + ": " + platform::ErrnoText(error));
    // A failing close is reported as a failure of the append, with errno's text.
    if (!fd.Close()) return Status::Fail(file.string() + ": " + platform::ErrnoText(errno));
    return Status::Ok();
}

}  // namespace txisp::engine
