#pragma once

// The production record: one line per programmed device appended to
// <state folder>/production.jsonl, so that a production line can tell for
// each unit when it was programmed, with what, under which serial number,
// and why it failed. One JSON object per line; lines are only ever
// appended, one write each, so that two tools on one machine never
// interleave within a line.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/device_failure.h"
#include "isp/isp_result.h"
#include "platform/result.h"

namespace txisp::engine {

inline constexpr std::string_view kProductionRecordFile = "production.jsonl";

struct ProductionRecord {
    std::chrono::system_clock::time_point Time;
    std::string Host;
    std::string Station;
    std::string ToolVersion;
    int DeviceNumber = 0;
    std::string DevicePath;
    std::string Port;       // the USB port (hid::UsbPortOf); empty when unknown
    std::string Location;   // physical location and USB serial
    std::string UsbSerial;  // empty when the device has none
    std::string Chip;
    int Family = 0;
    std::string FirmwareFile;
    std::string FirmwareSha256;                      // empty when unknown
    std::optional<isp::VersionBytes> DeviceVersion;  // the boot loader's d0 .. d3
    // The checksum the chip's was compared with: ByteSum16 or WordSum16 of
    // the image as programmed, rolling value included.
    std::optional<std::uint16_t> ImageChecksum;
    std::optional<std::string> RollingValue;
    bool Success = false;
    std::optional<DeviceFailure> Failure;  // the first failure of a failed device
    std::int64_t DurationMs = 0;           // the device's part of the run
    std::optional<std::filesystem::path> TraceLog;
};

// The record as one line of JSON with its line end. Keys, in this order:
// time (string, UTC, ISO 8601 with milliseconds), host, station,
// txisp_version (strings), device (number, from 1), device_path, port,
// location, usb_serial, chip (strings), family (number), firmware_file,
// firmware_sha256 (64 lower-case hex digits), device_version
// ("00 01 00 00"), image_checksum ("0x1A2B"), rolling_value (strings),
// result ("success" or "failure"), failure (the failure's trace text),
// failure_step (FailureStepName), failure_block (number, the data block
// from 0), failure_errno (number), duration_ms (number), trace_log
// (string). Unknown values and the failure keys of a device that succeeded
// are null; so are port, usb_serial and firmware_sha256 when empty. Readers
// keep working when keys are added; none is ever renamed or retyped.
std::string ProductionRecordLine(const ProductionRecord& record);

// Appends the record's line to <state_folder>/production.jsonl, creating the
// file with mode 0600.
Status AppendProductionRecord(const std::filesystem::path& state_folder,
                              const ProductionRecord& record);

}  // namespace txisp::engine
